/*
 * Turns a catalogue body into entries and an entry into what the UI shows. Entries are read
 * through a field table that unpacks the version number; FirmwareInfo::from then derives the
 * version texts, the local release time and a newly packed number. The zone offset is looked up
 * once, in from_utc, and the time text is made from that stored offset when the record is written.
 */
#include "commons/firmware/metadata.hpp"

#include <ctime>

#include <fmt/format.h>

namespace commons::firmware {

namespace mdata {

namespace {

// Only the number can be refused here; unpacking reports no failure.
commons::json::Result<commons::version::Version> read_packed(const commons::json::Value& v,
                                                             const commons::json::Context& c) {
    auto packed = commons::json::Reader<std::uint64_t>::read(v, c);
    if (!packed) return std::unexpected(std::move(packed).error());
    return commons::version::Version::unpack(*packed);
}

// Serves the debug rendering and, unlike the UI's version text, includes build and hash, as in
// 1.4.0+12.ff.
std::string show_version(const commons::version::Version& v) {
    return fmt::format("{}.{}.{}+{}.{:x}", v.major, v.minor, v.patch, v.build, v.hash);
}

}  // namespace

const commons::json::Record<Metadata>& Metadata::json_record() {
    using commons::json::field;
    static const auto record = commons::json::Record<Metadata>(
        "Metadata", {
                        field("filename", &Metadata::filename),
                        field("rel_date", &Metadata::rel_date),
                        field("component", &Metadata::component),
                        field("version", &Metadata::version).with(read_packed).debug_with(show_version),
                    });
    return record;
}

commons::error::Result<std::vector<Metadata>> read_catalogue(std::string_view json) {
    return commons::json::read_text<std::vector<Metadata>>(json);
}

}  // namespace mdata

LocalDateTime LocalDateTime::from_utc(commons::datetime::DateTime utc) {
    // Offset 0 is what remains when the lookup below fails.
    LocalDateTime out{.utc = utc, .offset_seconds = 0};
    const std::time_t t = static_cast<std::time_t>(utc.seconds);
    std::tm local{};
    // An instant the C library cannot place is shown in UTC.
    if (localtime_r(&t, &local) != nullptr) out.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
    return out;
}

std::string LocalDateTime::rfc3339() const {
    // RFC 3339 offsets have whole minutes; a zone with seconds in its offset
    // (old local mean times) is shown at its minute, with the wall clock to match.
    const std::int32_t offset = offset_seconds / 60 * 60;
    // Shifting the instant makes the UTC writer print the local clock. An offset of -1172 is cut
    // toward zero to -1140, so the clock runs 19 minutes behind UTC and the suffix is -00:19.
    commons::datetime::DateTime wall{.seconds = utc.seconds + offset, .nanos = utc.nanos};
    std::string out = wall.rfc3339();
    out.pop_back();  // the "Z" of the UTC writer
    if (offset == 0) {
        out += 'Z';
    } else {
        // The sign is written apart, since / and % on a negative count give no negative zero:
        // -1800 seconds would lose its sign in the hours, but comes out as -00:30. 19800 seconds
        // are 330 minutes, written +05:30.
        const std::int32_t minutes = offset < 0 ? -offset / 60 : offset / 60;
        out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return out;
}

// The version text leaves out the build, so two builds of 1.4.0 show the same version; ver_num
// still tells them apart.
FirmwareInfo FirmwareInfo::from(const mdata::Metadata& m) {
    const auto& v = m.version;
    return FirmwareInfo{
        .filename = m.filename,
        .version = fmt::format("{}.{}.{}", v.major, v.minor, v.patch),
        .version_hash = fmt::format("{:x}", v.hash),
        .rel_date = LocalDateTime::from_utc(m.rel_date),
        .component = m.component,
        .ver_num = v.pack(),
    };
}

const commons::json::Record<FirmwareInfo>& FirmwareInfo::json_record() {
    using commons::json::field;
    static const auto record = commons::json::Record<FirmwareInfo>(
        "FirmwareInfo", {
                            field("filename", &FirmwareInfo::filename),
                            field("version", &FirmwareInfo::version),
                            field("version_hash", &FirmwareInfo::version_hash),
                            field("rel_date", &FirmwareInfo::rel_date),
                            field("component", &FirmwareInfo::component),
                            field("ver_num", &FirmwareInfo::ver_num),
                        });
    return record;
}

commons::json::Value write_list(const std::vector<FirmwareInfo>& list) { return commons::json::write(list); }

}  // namespace commons::firmware
