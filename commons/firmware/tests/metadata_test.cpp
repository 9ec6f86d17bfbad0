/*
 * Checks how a firmware catalogue in JSON is read into metadata entries and how an entry is turned
 * into the information shown to users. The helpers build catalogue text, pass it through
 * read_catalogue, convert the single result with FirmwareInfo::from and compare fields or the
 * written JSON. Cases that compare release times as text set TZ first, because the text carries
 * the local offset. The failure cases look only at the error message of the read.
 */
#include "commons/firmware/metadata.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "testkit/support/env_scope.hpp"

namespace {

using commons::firmware::FirmwareInfo;
using commons::firmware::mdata::Metadata;
using commons::firmware::mdata::read_catalogue;
using testkit::support::EnvScope;

// The date goes into the JSON text unescaped, so callers pass plain timestamps. The defaults give
// a valid entry, and a case overrides just the value it is about.
std::string entry(const std::string& rel_date, std::uint64_t version = 0, int component = 1) {
    return R"({"filename":"hub.bin","rel_date":")" + rel_date + R"(","component":)" +
           std::to_string(component) + R"(,"version":)" + std::to_string(version) + "}";
}

// Expects a catalogue of exactly one entry; a second entry fails the size check instead of being
// ignored.
FirmwareInfo one(const std::string& catalogue) {
    auto list = read_catalogue(catalogue);
    EXPECT_TRUE(list) << (list ? "" : list.error().message());
    EXPECT_EQ(list->size(), 1u);
    return FirmwareInfo::from(list->at(0));
}

std::string info_text(const std::string& catalogue) { return commons::json::write_text(one(catalogue)); }

// Hash takes bits 0 to 23 and build starts at bit 24. A build of at most 0x1FFF ends at bit 36,
// which leaves bits 37 to 39 unused below patch at bit 40. Arguments are not masked, so a value
// too large for its field would spill into the next one.
constexpr std::uint64_t pack_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                                     std::uint64_t build, std::uint64_t hash) {
    return major << 56 | minor << 48 | patch << 40 | build << 24 | hash;
}

TEST(Metadata, ReleaseTimeIsHeldInUtcAndShownWithTheLocalOffsetOfThatInstant) {
    struct Case {
        const char* zone;
        const char* rel_date;
        const char* shown;
    };
    // Worked example: 10:00 at +02:00 is 08:00 UTC, which Warsaw shows as 09:00+01:00 in March.
    // The New York case also moves the date back into the previous year.
    const Case cases[] = {
        {"UTC", "2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00Z"},
        {"Europe/Warsaw", "2024-03-01T10:00:00+02:00", "2024-03-01T09:00:00+01:00"},
        // Summer time applies to a July release, whatever today's offset is.
        {"Europe/Warsaw", "2024-07-01T08:00:00Z", "2024-07-01T10:00:00+02:00"},
        {"America/New_York", "2024-01-01T03:30:00Z", "2023-12-31T22:30:00-05:00"},
        {"Asia/Kolkata", "2024-01-01T00:00:00-00:30", "2024-01-01T06:00:00+05:30"},
    };
    for (const auto& c : cases) {
        EnvScope zone("TZ", c.zone);
        EXPECT_EQ(one("[" + entry(c.rel_date) + "]").rel_date.rfc3339(), c.shown)
            << c.zone << " " << c.rel_date;
    }
}

TEST(Metadata, OffsetIsDroppedOnRead) {
    // Both texts name the same instant, 08:00 UTC. Equality of the stored values shows that the
    // written offset leaves no trace, and no zone is needed as nothing is formatted.
    auto a = read_catalogue("[" + entry("2024-03-01T10:00:00+02:00") + "]");
    auto b = read_catalogue("[" + entry("2024-03-01T08:00:00Z") + "]");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->at(0).rel_date, b->at(0).rel_date);
}

TEST(Metadata, FractionHasThreeSixOrNineDigits) {
    EnvScope zone("TZ", "UTC");
    // The fraction grows to the next group of three digits, so .5 becomes .500, while a fraction
    // of zero disappears altogether.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-03-01T08:00:00.5Z", "2024-03-01T08:00:00.500Z"},
        {"2024-03-01T08:00:00.000001Z", "2024-03-01T08:00:00.000001Z"},
        {"2024-03-01T08:00:00.000000001Z", "2024-03-01T08:00:00.000000001Z"},
        {"2024-03-01T08:00:00.000Z", "2024-03-01T08:00:00Z"},
        {"2024-03-01T08:00:00Z", "2024-03-01T08:00:00Z"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(one("[" + entry(in) + "]").rel_date.rfc3339(), out) << in;
}

TEST(Metadata, VersionTextsAndPackedNumber) {
    struct Case {
        std::uint64_t packed;
        const char* version;
        const char* hash;
        std::uint64_t ver_num;
    };
    // The hash 171 is ab in hexadecimal, the form version_hash takes.
    const std::uint64_t base = pack_version(1, 2, 3, 5, 171);
    // The second case sets the three unused bits 37 to 39 and expects ver_num without them. The
    // last one shows that the hash text has no leading zero: 0x0A0B0C gives a0b0c.
    const Case cases[] = {
        {base, "1.2.3", "ab", base},
        {base | (std::uint64_t{7} << 37), "1.2.3", "ab", base},
        {pack_version(1, 4, 0, 0, 0), "1.4.0", "0", pack_version(1, 4, 0, 0, 0)},
        {pack_version(0, 0, 0, 0, 15), "0.0.0", "f", 15},
        {pack_version(255, 255, 255, 0x1FFF, 0xFFFFFF), "255.255.255", "ffffff",
         pack_version(255, 255, 255, 0x1FFF, 0xFFFFFF)},
        {pack_version(0, 0, 0, 0, 0x0A0B0C), "0.0.0", "a0b0c", 0x0A0B0C},
    };
    for (const auto& c : cases) {
        const FirmwareInfo info = one("[" + entry("2024-03-01T08:00:00Z", c.packed) + "]");
        EXPECT_EQ(info.version, c.version) << c.packed;
        EXPECT_EQ(info.version_hash, c.hash) << c.packed;
        EXPECT_EQ(info.ver_num, c.ver_num) << c.packed;
    }
}

TEST(Metadata, InfoIsWrittenWithKeysInOrder) {
    EnvScope zone("TZ", "UTC");
    // The input has its keys in another order and an extra `size`, which is ignored. Build 5 shows
    // up only inside ver_num, not in the version text.
    EXPECT_EQ(
        info_text(R"([{"size":12,"version":)" + std::to_string(pack_version(1, 2, 3, 5, 171)) +
                  R"(,"component":20,"rel_date":"2024-03-01T10:00:00.5+02:00","filename":"ext.bin"}])"),
        R"({"filename":"ext.bin","version":"1.2.3","version_hash":"ab","rel_date":"2024-03-01T08:00:00.500Z",)"
        R"("component":20,"ver_num":)" +
            std::to_string(pack_version(1, 2, 3, 5, 171)) + "}");
}

TEST(Metadata, ArrayFormHasTheFourValuesInOrder) {
    EnvScope zone("TZ", "UTC");
    // An entry may also be an array: file name, release date, component, version. Version 16 sets
    // only hash bits, so the hash reads 10 in hexadecimal.
    EXPECT_EQ(
        info_text(R"([["io.bin","2024-03-01T08:00:00Z",3,16]])"),
        R"({"filename":"io.bin","version":"0.0.0","version_hash":"10","rel_date":"2024-03-01T08:00:00Z",)"
        R"("component":3,"ver_num":16})");
}

TEST(Metadata, OneBadEntryFailsTheCatalogue) {
    const std::string good = entry("2024-03-01T08:00:00Z");
    // Each pair is a catalogue and a fragment its error must contain. The first puts a valid entry
    // ahead of the bad one, so returning the entries read so far would fail the test.
    const std::pair<std::string, std::string> cases[] = {
        {"[" + good + "," + entry("2024-03-01T08:00:00Z", 1, 6) + "]", "invalid value: 6"},
        {"[" + entry("2024-03-01T08:00:00Z", 1, 7) + "]", "invalid value: 7"},
        {R"([{"filename":"a","rel_date":"2024-03-01T08:00:00Z","component":1,"version":-1}])",
         "expected u64"},
        {R"([{"filename":"a","rel_date":"2024-03-01T08:00:00Z","component":1,"version":1.5}])",
         "expected u64"},
        {R"([{"filename":"a","rel_date":"2024-03-01T08:00:00Z","component":1}])", "missing field `version`"},
        {R"([{"filename":"a","filename":"b","rel_date":"2024-03-01T08:00:00Z","component":1,"version":1}])",
         "duplicate field `filename`"},
        {R"([{"filename":"a","rel_date":"2024-03-01","component":1,"version":1}])", "premature end of input"},
        {R"([["a","2024-03-01T08:00:00Z",1]])", "struct Metadata with 4 elements"},
        {R"([5])", "struct Metadata"},
        {R"({})", "a sequence"},
    };
    for (const auto& [text, want] : cases) {
        auto list = read_catalogue(text);
        ASSERT_FALSE(list) << text;
        EXPECT_NE(list.error().message().find(want), std::string::npos)
            << text << ": " << list.error().message();
    }
}

TEST(Metadata, EmptyListIsWrittenAsEmptyArray) {
    // Writing no entries must give an array, not null, and reading that array back is a success
    // with an empty list.
    EXPECT_EQ(commons::json::compact(commons::firmware::write_list({})), "[]");
    auto list = read_catalogue("[]");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

}  // namespace
