// Field tables of the telemetry records; each table reads, writes and shows.
#include "commons/qhub/telemetry/telemetry.hpp"

namespace commons::qhub {

namespace json = commons::json;
using json::field;

// Binds JSON keys to struct members, one table per telemetry type, and reads and writes the whole
// Telemetry tree through them. The macro defines a type's json_record() around a function-local
// static, so the table is built once, on first call, and later calls return the same object.
// Nested structs have tables of their own, so a key is changed in the table of the struct that
// holds it.
#define QNLY_RECORD(Type, ...)                                               \
    const json::Record<Type>& Type::json_record() {                          \
        static const auto record = json::Record<Type>(#Type, {__VA_ARGS__}); \
        return record;                                                       \
    }

// A key needs its own entry here, as nothing ties a struct member to JSON by itself; a member
// added to the struct alone would still count in operator==. Fields marked null_when_absent keep
// their key when empty: an absent "c" in the timestamps is written as "c":null, while the unmarked
// optional "n" of CloudTelemetry drops out.
QNLY_RECORD(CloudTelemetryTrafficDirection, field("m", &CloudTelemetryTrafficDirection::m),
            field("b", &CloudTelemetryTrafficDirection::b))
QNLY_RECORD(CloudTelemetryTraffic, field("i", &CloudTelemetryTraffic::i),
            field("o", &CloudTelemetryTraffic::o))
QNLY_RECORD(CloudTelemetryThroughput, field("i", &CloudTelemetryThroughput::i),
            field("o", &CloudTelemetryThroughput::o))
QNLY_RECORD(CloudTelemetryTimestamps, field("c", &CloudTelemetryTimestamps::c).null_when_absent(),
            field("cc", &CloudTelemetryTimestamps::cc).null_when_absent(),
            field("e", &CloudTelemetryTimestamps::e).null_when_absent(),
            field("s", &CloudTelemetryTimestamps::s).null_when_absent(),
            field("r", &CloudTelemetryTimestamps::r).null_when_absent(),
            field("ns", &CloudTelemetryTimestamps::ns).null_when_absent())
QNLY_RECORD(LocalTelemetryTimestamps, field("c", &LocalTelemetryTimestamps::c).null_when_absent(),
            field("s", &LocalTelemetryTimestamps::s).null_when_absent(),
            field("r", &LocalTelemetryTimestamps::r).null_when_absent())
QNLY_RECORD(CloudTelemetryNodeHistory, field("f", &CloudTelemetryNodeHistory::f),
            field("l", &CloudTelemetryNodeHistory::l))
QNLY_RECORD(CloudTelemetryError, field("t", &CloudTelemetryError::t), field("e", &CloudTelemetryError::e),
            field("st", &CloudTelemetryError::st).null_when_absent())
QNLY_RECORD(CloudTelemetry, field("s", &CloudTelemetry::s), field("c", &CloudTelemetry::c),
            field("cc", &CloudTelemetry::cc), field("wsd", &CloudTelemetry::wsd),
            field("n", &CloudTelemetry::n), field("ns", &CloudTelemetry::ns),
            field("ct", &CloudTelemetry::ct), field("r", &CloudTelemetry::r), field("w", &CloudTelemetry::w),
            field("tp", &CloudTelemetry::tp), field("ts", &CloudTelemetry::ts),
            field("nd", &CloudTelemetry::nd), field("er", &CloudTelemetry::er))
QNLY_RECORD(LocalTelemetry, field("cc", &LocalTelemetry::cc), field("r", &LocalTelemetry::r),
            field("w", &LocalTelemetry::w), field("tp", &LocalTelemetry::tp),
            field("ts", &LocalTelemetry::ts))
QNLY_RECORD(Telemetry, field("cloud", &Telemetry::cloud), field("local", &Telemetry::local))

#undef QNLY_RECORD

commons::error::Result<Telemetry> read_telemetry(std::string_view body) {
    // The record owns its strings and map keys, so it doesn't point into body once this returns.
    return json::read_text<Telemetry>(body);
}

// The text can differ from the body it came from: timestamps without "e" gain "e":null.
std::string write_telemetry(const Telemetry& telemetry) { return json::write_text(telemetry); }

}  // namespace commons::qhub
