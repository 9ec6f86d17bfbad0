/*
 * Checks the registry queries on a service local to the test, then the commands that read the
 * process-wide service, then those answered from the descriptors. Many results are compared as
 * JSON text, which fixes field names, field order and number formats along with the values. The
 * process-wide service is expected to be empty, so nothing here may write to it. The last test
 * ties the hand-written register lists to the descriptors, so a change to one without the other
 * fails.
 */
#include "desktop/modules/interface/query.hpp"

#include <gtest/gtest.h>

#include <string>

#include "desktop/modules/descriptors/module_descriptors.hpp"

namespace {

namespace json = commons::json;
namespace model = commons::modules::model;
namespace q = qnly::modules::interface;
using commons::error::TextResult;
using model::ModuleType;
using qnly::modules::service::ModuleService;
using qnly::modules::state::ModuleRepository;

// Sets only the id and the kind; the other fields keep their defaults, which appear as the zeros
// and empty strings in the expected JSON.
model::Module module(std::string id, ModuleType kind) {
    model::Module m;
    m.id = model::ModuleId(std::move(id));
    m.ntype = kind;
    return m;
}

// Folds both outcomes into one string, so a single comparison covers value and error. JSON text
// cannot begin with "error: ", so the two are never confused.
template <class T>
std::string text(const TextResult<T>& r) {
    return r ? json::write_text(*r) : "error: " + r.error();
}

TEST(ModuleQueries, RegistryCommandsCopyWhatTheRegistryHolds) {
    // A local service keeps the modules added below out of the process-wide one that the next test
    // expects to be empty.
    ModuleService service;
    EXPECT_EQ(text(q::find_module(service, "M1")), "error: no such device");
    EXPECT_EQ(json::write_text(q::all_modules(service)), "[]");
    EXPECT_EQ(json::write_text(q::find_modules_by(service, ModuleType::GenericExt)), "[]");

    service.write_registry([](ModuleRepository& repo) {
        repo.add_module(module("M1", ModuleType::RelayHp));
        auto hub = module("H", ModuleType::QHub);
        hub.label = "Home";
        // A negative value shows the format: both the register index and the value are written as
        // strings, "3":"-12".
        hub.registers[3] = model::RegisterValue{-12};
        repo.add_module(hub);
        repo.add_module(module("X1", ModuleType::GenericExt));
        repo.add_module(module("X2", ModuleType::GenericExt));
    });
    EXPECT_EQ(
        text(q::find_module(service, "H")),
        R"({"id":"H","label":"Home","uptime":0,"last_seen":0,"ntype":1,"firmware_val":0,"firmware_str":"",)"
        R"("firmware_hash":"","firmware_load_time":0,"hardware_val":0,"hardware_str":"","production_date":0,)"
        R"("registers":{"3":"-12"},"register_aliases":{},"configs":{}})");
    // Ids are matched with case: "H" is held, "h" is not.
    EXPECT_EQ(text(q::find_module(service, "h")), "error: no such device");
    EXPECT_EQ(q::all_modules(service).size(), 4u);
    std::vector<std::string> generic;
    for (const auto& m : q::find_modules_by(service, ModuleType::GenericExt)) generic.push_back(m.id.value);
    // Sorted because the registry's iteration order is not part of what is tested.
    std::sort(generic.begin(), generic.end());
    EXPECT_EQ(generic, (std::vector<std::string>{"X1", "X2"}));
    EXPECT_TRUE(q::find_modules_by(service, ModuleType::OneWire).empty());

    // After a clear the same queries answer as they did at the start, so no earlier result is
    // kept.
    service.write_registry([](ModuleRepository& repo) { repo.clear(); });
    EXPECT_EQ(json::write_text(q::all_modules(service)), "[]");
    EXPECT_EQ(text(q::find_module(service, "H")), "error: no such device");
}

TEST(ModuleQueries, TheProcessServiceStartsEmpty) {
    EXPECT_EQ(json::write_text(q::modules_find_all()), "[]");
    EXPECT_EQ(text(q::modules_find("M1")), "error: no such device");
    EXPECT_EQ(json::write_text(q::modules_find_by(ModuleType::QHub)), "[]");
}

TEST(ModuleQueries, TypesAreTheFiveKindsWithADescriptor) {
    EXPECT_EQ(json::write_text(q::modules_get_types()),
              R"([{"t":1,"name":"Hub","id":"HUB-A-D-1"},{"t":2,"name":"Relay","id":"REL-A-D-1"},)"
              R"({"t":3,"name":"I/O","id":"IO-A-D-1"},{"t":4,"name":"1-Wire","id":"1W-A-D-1"},)"
              R"({"t":5,"name":"Analog In","id":"AIN-A-D-1"}])");
}

TEST(ModuleQueries, DefinitionsAndRegisterDefinitions) {
    const auto analog = text(q::modules_definition(ModuleType::AnalogInput));
    // Only the two ends are compared. The closing part shows that a kind without configuration
    // entries still writes an empty `configs` list.
    EXPECT_TRUE(analog.starts_with(R"({"kind":5,"registers":[{"index":0,)")) << analog;
    EXPECT_TRUE(analog.ends_with(R"(,"configs":[]})")) << analog;
    EXPECT_EQ(text(q::modules_definition(ModuleType::GenericExt)), "error: No such module descriptor");

    // 107 is the highest of RelayLp's own registers, just before the common three.
    EXPECT_EQ(
        text(q::modules_register_definition(ModuleType::RelayLp, 107)),
        R"({"index":107,"metadata":{"unit":0,"access_mode":[0,1],"format":0,"min_value":0,"max_value":1,)"
        R"("has_graph":false}})");
    // Each entry misses in its own way: -1 and 7 lie just outside QHub's own 0 to 6, and
    // GenericExt has no descriptor at all. INT64_MIN guards against narrowing: its low 32 bits are
    // zero, so a cut index would wrongly find OneWire's register 0.
    const std::pair<ModuleType, std::int64_t> missing[] = {
        {ModuleType::RelayLp, 20},  // a configuration entry only
        {ModuleType::QHub, -1},      {ModuleType::QHub, 7},
        {ModuleType::GenericExt, 0}, {ModuleType::OneWire, INT64_MIN},
    };
    for (const auto& [kind, index] : missing)
        EXPECT_EQ(text(q::modules_register_definition(kind, index)), "error: No such module descriptor")
            << index;
}

TEST(ModuleQueries, RegisterListsAreTheDescriptorsOwnRegistersThenTheCommonThree) {
    const auto io = q::modules_get_registers(ModuleType::RelayLp);
    // 37 registers of its own and the common three.
    ASSERT_EQ(io.size(), 40u);
    EXPECT_EQ(std::vector<std::int64_t>(io.end() - 5, io.end()),
              (std::vector<std::int64_t>{106, 107, 255, 254, 253}));
    const auto one_wire = q::modules_get_registers(ModuleType::OneWire);
    ASSERT_EQ(one_wire.size(), 130u);
    // The first run, 0 to 6, fills positions 0 to 6, so position 7 is where the second run starts.
    EXPECT_EQ(one_wire[7], 10);
    // Checked by itself, because the loop below visits only kinds that have a descriptor.
    EXPECT_TRUE(q::modules_get_registers(ModuleType::GenericExt).empty());

    for (const auto& grouped : *qnly::modules::descriptors::MODULE_DESCRIPTORS) {
        std::vector<std::int64_t> expected;
        for (const auto& e : grouped.flatten().registers)
            if (e.index < 253) expected.push_back(e.index);
        expected.insert(expected.end(), {255, 254, 253});
        EXPECT_EQ(q::modules_get_registers(grouped.kind), expected) << static_cast<int>(grouped.kind);
    }
}

}  // namespace
