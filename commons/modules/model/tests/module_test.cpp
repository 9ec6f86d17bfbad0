/*
 * Checks the conversions from the hub's module records, the unpacking of versions and the table of
 * kinds. Most tests take the same path: JSON text is read into a hub record by record(), passed
 * through try_from, then compared as a struct or as written text. full() supplies the smallest
 * valid record, so a test adds only the members it is about. The packed versions are tested twice,
 * directly and through a whole conversion.
 */
#include "commons/modules/model/module.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/modules/model/module_type_info.hpp"

namespace {

namespace json = commons::json;
namespace model = commons::modules::model;
namespace mbed = commons::qhub::mbed::module;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// test goes on with an empty T instead of opening an error.
template <class T>
T record(std::string_view text) {
    auto r = json::read_text<T>(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
    return r ? *r : T{};
}

// A full module record with `extra` members before its closing brace.
mbed::MbedModule full(std::string_view extra = "") {
    // `extra` must be empty or begin with a comma, since it is pasted right after the last member.
    // Without it there is no name and there are no registers, configs or aliases.
    return record<mbed::MbedModule>(
        std::string(R"({"i":"M1","up":5,"ls":1700000000,"t":2,"fw":0,"fwt":7,"hw":0,"pd":9)") +
        std::string(extra) + "}");
}

model::Module converted(mbed::MbedModule m) {
    auto out = model::Module::try_from(std::move(m));
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out : model::Module{};
}

TEST(ModuleFromRecord, WritesFifteenKeysInOrderWithEmptyMapsAndNullLabel) {
    // Comparing the whole text pins the order of the keys as well as their values.
    EXPECT_EQ(
        json::write_text(converted(full())),
        R"({"id":"M1","label":null,"uptime":5,"last_seen":1700000000,"ntype":2,"firmware_val":0,)"
        R"("firmware_str":"0.0.0","firmware_hash":"0","firmware_load_time":7,"hardware_val":0,)"
        R"("hardware_str":"0.0.0","production_date":9,"registers":{},"register_aliases":{},"configs":{}})");
    // "ra": null reads as no names at all, written {} and never null.
    EXPECT_EQ(converted(full(R"(,"ra":null,"n":null)")), converted(full()));
}

TEST(ModuleFromRecord, MapsKeepValuedEntriesAndTheLaterRepeat) {
    // Register 3 is first 7, then 9, and the later one stays; 4 is null and 5 has no value, so
    // neither appears. In the aliases "Lamp" replaces "Light", and the empty name of index 0 is
    // kept. Index 0 comes last in the input but first in the output, because the map sorts by
    // index.
    const auto m =
        converted(full(R"(,"n":"Kitchen","r":[{"i":3,"v":7},{"i":4,"v":null},{"i":3,"v":9},{"i":5}],)"
                       R"("c":[{"k":1,"v":-40},{"k":2}],"ra":[{"n":"Light","i":3},{"n":"Lamp","i":3},)"
                       R"({"n":"","i":0}])"));
    EXPECT_EQ(json::write_text(m),
              R"({"id":"M1","label":"Kitchen","uptime":5,"last_seen":1700000000,"ntype":2,"firmware_val":0,)"
              R"("firmware_str":"0.0.0","firmware_hash":"0","firmware_load_time":7,"hardware_val":0,)"
              R"("hardware_str":"0.0.0","production_date":9,"registers":{"3":"9"},)"
              R"("register_aliases":{"0":"","3":"Lamp"},"configs":{"1":"-40"}})");
    // The same module in debug form: indices without quotes, values with their type names, the
    // kind by name instead of 2, and the label inside Some().
    EXPECT_EQ(
        json::debug(m),
        R"(Module { id: ModuleId("M1"), label: Some("Kitchen"), uptime: 5, last_seen: 1700000000, ntype: RelayHp, )"
        R"(firmware_val: 0, firmware_str: "0.0.0", firmware_hash: "0", firmware_load_time: 7, hardware_val: 0, )"
        R"(hardware_str: "0.0.0", production_date: 9, registers: {3: RegisterValue(9)}, )"
        R"(register_aliases: {0: "", 3: "Lamp"}, configs: {1: ConfigValue(-40)} })");
}

struct PackedCase {
    std::uint64_t packed;
    std::string text;
    std::string hash;
    std::uint64_t value;
};

// Each row is one packed number with the three results expected from it. The first two rows differ
// only in bit 38 and must agree in all three. The row with every bit set keeps all but bits 37-39,
// which gives 0xFFFFFF1FFFFFFFFF as the value.
TEST(PackedVersion, TextsAndValueIgnoreBits37To39) {
    constexpr std::uint64_t v123 =
        (std::uint64_t{1} << 56) | (std::uint64_t{2} << 48) | (std::uint64_t{3} << 40);
    constexpr std::uint64_t bit38 = std::uint64_t{1} << 38;
    // 0x1FFF is 13 ones, so the shift fills bits 24 to 36, right up to the cleared ones. They show
    // in neither text, which is why that row expects "0.0.0" and "10".
    constexpr std::uint64_t build = std::uint64_t{0x1FFF} << 24;  // bits 24-36 stay in the value
    const PackedCase cases[] = {
        {v123 | 0xABCDEF, "1.2.3", "abcdef", v123 | 0xABCDEF},
        {v123 | 0xABCDEF | bit38, "1.2.3", "abcdef", v123 | 0xABCDEF},
        {v123 | 0xABCD | (std::uint64_t{0b111} << 37), "1.2.3", "abcd", v123 | 0xABCD},
        {0, "0.0.0", "0", 0},
        {0xFFFFFFFFFFFFFFFF, "255.255.255", "ffffff", 0xFFFFFFFFFFFFFFFF & ~(std::uint64_t{0b111} << 37)},
        {build | 0x10, "0.0.0", "10", build | 0x10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model::packed_version_text(c.packed), c.text) << c.packed;
        EXPECT_EQ(model::packed_hash_text(c.packed), c.hash) << c.packed;
        EXPECT_EQ(model::packed_version_value(c.packed), c.value) << c.packed;
    }

    // Through the conversion: firmware and hardware alike.
    auto rec = full();
    rec.fw = v123 | 0xABCDEF | bit38;
    // The middle byte is left at zero, so the text must be "4.0.10" with the zero kept. The low
    // 0x42 has no hash field on the hardware side and is seen only in hardware_val.
    rec.hw = (std::uint64_t{4} << 56) | (std::uint64_t{10} << 40) | bit38 | 0x42;
    const auto m = converted(rec);
    EXPECT_EQ(m.firmware_str, "1.2.3");
    EXPECT_EQ(m.firmware_hash, "abcdef");
    EXPECT_EQ(m.firmware_val, v123 | 0xABCDEF);
    EXPECT_EQ(m.hardware_str, "4.0.10");
    EXPECT_EQ(m.hardware_val, (std::uint64_t{4} << 56) | (std::uint64_t{10} << 40) | 0x42);
}

TEST(ModuleFromRecord, AcceptsOnlyTheSixKinds) {
    for (const std::uint32_t t : {1u, 2u, 3u, 4u, 5u, 20u}) {
        auto rec = full();
        rec.t = t;
        auto m = model::Module::try_from(rec);
        ASSERT_TRUE(m) << t;
        EXPECT_EQ(static_cast<std::uint32_t>(m->ntype), t);
    }
    // The neighbours of the accepted numbers on each side, and the largest u32.
    for (const std::uint32_t t : {0u, 6u, 19u, 21u, 4294967295u}) {
        // The register is valid on purpose: it is converted before the kind is checked, and the
        // result must still be an error.
        auto rec = full(R"(,"r":[{"i":1,"v":1}])");
        rec.t = t;
        auto m = model::Module::try_from(rec);
        ASSERT_FALSE(m) << t;
        EXPECT_EQ(m.error().message(), "incorrect module type: " + std::to_string(t));
    }
}

TEST(PartialUpdate, RegisterUpdateSetsValuedEntriesAndListsTheOthersInOrder) {
    // The kind is 6, which a full record would be refused for; an update doesn't look at it.
    auto update = model::try_from(record<mbed::MbedRegistryUpdate>(
        R"({"i":"M1","up":11,"ls":12,"t":6,"r":[{"i":4,"v":null},{"i":3,"v":1},{"i":3,"v":2},{"i":7},{"i":4},{"i":3}]})"));
    ASSERT_TRUE(update);
    // Index 3 is set to 1, then to 2, and the last entry for 3 has no value. That entry does not
    // take the 2 back.
    EXPECT_EQ(update->first, (mbed::MbedModuleUpdate{"M1", {{3, model::RegisterValue{2}}}, {}, 11, 12}));
    // Input order is kept, with 4 listed twice. 3 is listed as well as set above, so the two
    // halves of an update may overlap.
    EXPECT_EQ(update->second, (model::ModuleDeleteDelta{{4, 7, 4, 3}, {}}));
}

TEST(PartialUpdate, ConfigUpdateIsTheMirrorImage) {
    // The last value is the lowest a signed 64-bit integer can hold, so it checks that the range
    // is usable down to its end.
    auto update = model::try_from(record<mbed::MbedConfigUpdate>(
        R"({"i":"M2","up":1,"ls":2,"t":3,"c":[{"k":20,"v":1},{"k":21,"v":null},{"k":22,"v":-9223372036854775808}]})"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->first,
              (mbed::MbedModuleUpdate{
                  "M2", {}, {{20, model::ConfigValue{1}}, {22, model::ConfigValue{INT64_MIN}}}, 1, 2}));
    EXPECT_EQ(update->second, (model::ModuleDeleteDelta{{}, {21}}));

    // Without "c" nothing is set or removed, but the id and both times are still carried over.
    auto empty = model::try_from(record<mbed::MbedConfigUpdate>(R"({"i":"M2","up":1,"ls":2,"t":3})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first, (mbed::MbedModuleUpdate{"M2", {}, {}, 1, 2}));
    EXPECT_EQ(empty->second, model::ModuleDeleteDelta{});
}

TEST(ModuleTypeInfo, OneRowPerKindWrittenTNameId) {
    const std::pair<model::ModuleType, std::string> rows[] = {
        {model::ModuleType::QHub, R"({"t":1,"name":"Hub","id":"HUB-A-D-1"})"},
        {model::ModuleType::RelayHp, R"({"t":2,"name":"Relay","id":"REL-A-D-1"})"},
        {model::ModuleType::RelayLp, R"({"t":3,"name":"I/O","id":"IO-A-D-1"})"},
        {model::ModuleType::OneWire, R"({"t":4,"name":"1-Wire","id":"1W-A-D-1"})"},
        {model::ModuleType::AnalogInput, R"({"t":5,"name":"Analog In","id":"AIN-A-D-1"})"},
        {model::ModuleType::GenericExt, R"({"t":20,"name":"GenericExt","id":"GEN-A-D-1"})"},
    };
    // Comparing written text checks the names and ids from the switch together with the key order
    // of the field table.
    for (const auto& [type, text] : rows)
        EXPECT_EQ(json::write_text(model::ModuleTypeInfo::from(type)), text);
    // A vector of rows is written as a JSON array with no extra code for the list.
    EXPECT_EQ(json::write_text(std::vector{model::ModuleTypeInfo::from(model::ModuleType::QHub)}),
              R"([{"t":1,"name":"Hub","id":"HUB-A-D-1"}])");
}

}  // namespace
