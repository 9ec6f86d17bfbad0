// How a register or configuration value is to be read and shown, as a
// number 0-9 on the wire; shared by the descriptors and the configuration
// write.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commons/json/record.hpp"

namespace qnly::modules::descriptors {

enum class ValueFormat : std::uint8_t {
    Bool = 0,
    Integer = 1,
    UnsignedInteger = 2,
    Hex = 3,
    UnsignedHex = 4,
    Decimal = 5,  // thousandths of the unit
    IPv4 = 6,
    TimeZone = 7,
    Date = 8,  // milliseconds since the Unix epoch
    Enum = 9,  // index into enum_values
};

// "invalid value: 10, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9"
inline constexpr std::string_view kValueFormatExpected = "expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9";

// The variant name: "Bool", ..., "IPv4", ..., "Enum".
std::string_view value_format_name(ValueFormat format);

}  // namespace qnly::modules::descriptors

namespace commons::json {

// A JSON integer 0-9; any other integer names itself and the ten numbers.
template <>
struct Reader<qnly::modules::descriptors::ValueFormat> {
    static Result<qnly::modules::descriptors::ValueFormat> read(const Value& v, const Context& c);
};
template <>
struct Writer<qnly::modules::descriptors::ValueFormat> {
    static Value write(const qnly::modules::descriptors::ValueFormat& f) {
        return Value::from_u64(static_cast<std::uint64_t>(f));
    }
};
template <>
struct Debug<qnly::modules::descriptors::ValueFormat> {
    static void append(std::string& out, const qnly::modules::descriptors::ValueFormat& f) {
        out += qnly::modules::descriptors::value_format_name(f);
    }
};

}  // namespace commons::json
