// One catalogue entry as the firmware server sends it, and the same entry as
// the UI is shown it (local release time, version as text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commons/datetime/date_time.hpp"
#include "commons/json/record.hpp"
#include "commons/modules/model/module_id.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/version/version.hpp"

namespace commons::firmware {

namespace mdata {

struct Metadata {
    std::string filename;
    commons::datetime::DateTime rel_date;  // UTC; the sender's offset is not kept
    commons::modules::model::ModuleType component = commons::modules::model::ModuleType::QHub;
    commons::version::Version version;

    // Read only: {"filename", "rel_date", "component", "version"} or the
    // array of these four in this order.
    static const commons::json::Record<Metadata>& json_record();
};

// A catalogue body: a JSON array of entries; one bad entry fails it all.
commons::error::Result<std::vector<Metadata>> read_catalogue(std::string_view json);

}  // namespace mdata

// An instant with the local zone's offset that applied at that instant.
struct LocalDateTime {
    commons::datetime::DateTime utc;
    std::int32_t offset_seconds = 0;  // east of UTC

    // Through localtime_r, so TZ is honoured.
    static LocalDateTime from_utc(commons::datetime::DateTime utc);
    // 2024-03-01T09:00:00+01:00, 2024-03-01T08:00:00.500Z
    std::string rfc3339() const;
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct FirmwareInfo {
    std::string filename;
    std::string version;       // "1.4.0"
    std::string version_hash;  // lower-case hex without leading zeros
    LocalDateTime rel_date;
    commons::modules::model::ModuleType component = commons::modules::model::ModuleType::QHub;
    std::uint64_t ver_num = 0;  // packed anew, so bits 37 to 39 are clear

    static FirmwareInfo from(const mdata::Metadata& m);
    // Written only, keys in this order.
    static const commons::json::Record<FirmwareInfo>& json_record();
};

// The reply of the list command: a JSON array, [] when empty.
commons::json::Value write_list(const std::vector<FirmwareInfo>& list);

}  // namespace commons::firmware

namespace commons::json {

template <>
struct Writer<commons::firmware::LocalDateTime> {
    static Value write(const commons::firmware::LocalDateTime& t) { return Value::from_string(t.rfc3339()); }
};
template <>
struct Debug<commons::firmware::LocalDateTime> {
    static void append(std::string& out, const commons::firmware::LocalDateTime& t) { out += t.rfc3339(); }
};

}  // namespace commons::json
