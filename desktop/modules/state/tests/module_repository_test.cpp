/*
 * Tests the module repository with modules and updates made from JSON text, so the values pass
 * through the same records and conversions as the hub's messages. The helpers module, registers
 * and configs build the input, and show and maps turn the stored maps into one text that a single
 * comparison can check. The tests follow an entry through replacement, merging updates, unknown
 * ids, aliases and labels, copying and clearing. Log output is captured where it matters whether a
 * call logs or stays silent.
 */
#include "desktop/modules/state/module_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commons/logger/log.hpp"

namespace {

namespace json = commons::json;
namespace model = commons::modules::model;
namespace mbed = commons::qhub::mbed::module;
using commons::logger::Capture;
using qnly::modules::state::ModuleRepository;
using testing::ElementsAre;

// Builds a module in two steps, JSON text to record and record to module. The members text is
// pasted in just before the closing brace, so a non-empty one has to begin with a comma.
model::Module module(std::string_view id, std::string_view members = "") {
    auto rec = json::read_text<mbed::MbedModule>(std::string(R"({"i":")") + std::string(id) +
                                                 R"(","up":1,"ls":2,"t":3,"fw":0,"fwt":0,"hw":0,"pd":0)" +
                                                 std::string(members) + "}");
    EXPECT_TRUE(rec) << (rec ? "" : rec.error().message());
    auto m = model::Module::try_from(*rec);
    EXPECT_TRUE(m);
    return *m;
}

// Builds a register update, which the conversion splits in two: entries with a value go to the
// update, entries with a null or missing value to the delete delta. The fixed times 100 and 200
// differ from the 1 and 2 of module(), so a test can see that they were taken over.
model::PartialUpdate registers(std::string_view id, std::string_view list) {
    auto rec = json::read_text<mbed::MbedRegistryUpdate>(std::string(R"({"i":")") + std::string(id) +
                                                         R"(","up":100,"ls":200,"t":3,"r":)" +
                                                         std::string(list) + "}");
    EXPECT_TRUE(rec) << (rec ? "" : rec.error().message());
    return *model::try_from(*rec);
}

// The counterpart for configuration values, whose entries are keyed by k instead of i. Its times
// are 300 and 400, so they cannot be mistaken for those of a register update.
model::PartialUpdate configs(std::string_view id, std::string_view list) {
    auto rec = json::read_text<mbed::MbedConfigUpdate>(std::string(R"({"i":")") + std::string(id) +
                                                       R"(","up":300,"ls":400,"t":3,"c":)" +
                                                       std::string(list) + "}");
    EXPECT_TRUE(rec) << (rec ? "" : rec.error().message());
    return *model::try_from(*rec);
}

// Writes a map as one line in its iteration order, for example {5: "", 6: "Fan"} for aliases.
template <class Map>
std::string show(const Map& map) {
    std::string out = "{";
    for (const auto& [index, value] : map) {
        // Before the first entry the text is just the opening brace, with size 1, so no comma is
        // written there.
        if (out.size() > 1) out += ", ";
        out += std::to_string(index) + ": " + json::debug(value);
    }
    return out + "}";
}

std::string maps(const model::Module& m) { return show(m.registers) + " " + show(m.configs); }

TEST(ModuleRepository, AddReplacesTheStoredModuleWhole) {
    ModuleRepository repo;
    // The first module gets a label, registers 1 and 9 and an alias for 9, so that anything
    // carried over by the second add would show up.
    repo.add_module(module("M1", R"(,"n":"Old","r":[{"i":1,"v":1}])"));
    auto [update, delta] = registers("M1", R"([{"i":9,"v":9}])");
    ASSERT_NE(repo.update(update, delta), nullptr);
    ASSERT_NE(repo.update_registry_name("M1", 9, "Nine"), nullptr);

    // The new module has register 2 alone. Equality with a freshly built one proves that the old
    // registers and the alias are gone, and the label check below that the name is too.
    const auto& stored = repo.add_module(module("M1", R"(,"r":[{"i":2,"v":2}])"));
    EXPECT_EQ(stored, module("M1", R"(,"r":[{"i":2,"v":2}])"));
    EXPECT_EQ(repo.find("M1"), stored);
    EXPECT_EQ(repo.size(), 1u);
    EXPECT_EQ(repo.get_module_label("M1"), std::nullopt);
}

TEST(ModuleRepository, UpdateMergesSetsTheTimesThenDeletes) {
    ModuleRepository repo;
    repo.add_module(
        module("M1", R"(,"r":[{"i":1,"v":1},{"i":2,"v":2}],"c":[{"k":20,"v":0},{"k":21,"v":1}])"));

    // 1 replaced, 3 inserted, 2 removed, 7 absent and skipped, 4 both set and null: removed.
    auto [update, delta] = registers("M1", R"([{"i":1,"v":10},{"i":3,"v":30},{"i":2},{"i":7,"v":null},)"
                                           R"({"i":4,"v":40},{"i":4,"v":null}])");
    const model::Module* changed = repo.update(update, delta);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(maps(*changed),
              "{1: RegisterValue(10), 3: RegisterValue(30)} {20: ConfigValue(0), 21: ConfigValue(1)}");
    EXPECT_EQ(changed->uptime, 100u);
    EXPECT_EQ(changed->last_seen, 200u);

    // 21 has no value and is removed, 22 is inserted with -1, and 99 is absent and skipped. The
    // registers must come through a configuration update unchanged.
    auto [c_update, c_delta] = configs("M1", R"([{"k":21},{"k":22,"v":-1},{"k":99}])");
    changed = repo.update(c_update, c_delta);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(maps(*changed),
              "{1: RegisterValue(10), 3: RegisterValue(30)} {20: ConfigValue(0), 22: ConfigValue(-1)}");
    EXPECT_EQ(changed->uptime, 300u);
    EXPECT_EQ(changed->last_seen, 400u);
    // The returned pointer must show the stored state, so a fresh copy from find has to equal it.
    EXPECT_EQ(repo.find("M1").value(), *changed);
}

TEST(ModuleRepository, UpdateOfAnUnknownIdLogsAndChangesNothing) {
    ModuleRepository repo;
    auto [update, delta] = registers("M9", R"([{"i":1,"v":1}])");
    {
        // The inner scope ends this capture before the second one begins, so the second sees just
        // its own message.
        Capture capture;
        EXPECT_EQ(repo.update(update, delta), nullptr);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, commons::logger::Level::Error);
        EXPECT_EQ(entries[0].target, "qnly::modules::state");
        EXPECT_EQ(entries[0].message, "Module does not exist in the repository: M9");
    }
    repo.add_module(module("M1"));
    Capture capture;
    // The same update can be passed again because the method takes it by value and consumed only a
    // copy.
    EXPECT_EQ(repo.update(update, delta), nullptr);
    EXPECT_THAT(capture.messages(), ElementsAre("Module does not exist in the repository: M9"));
    EXPECT_EQ(repo.find("M1"), module("M1"));
    // The failed updates must not have created an entry for M9 either.
    EXPECT_EQ(repo.find("M9"), std::nullopt);
}

TEST(ModuleRepository, RegisterNamesAndLabelsKeepEmptyTextsAndIgnoreUnknownIds) {
    ModuleRepository repo;
    // Register 5 starts with the alias Light, so the first call below replaces an alias and the
    // one for 6 inserts a new one.
    repo.add_module(module("M1", R"(,"ra":[{"n":"Light","i":5}])"));
    Capture capture;

    const model::Module* named = repo.update_registry_name("M1", 5, "");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(show(named->register_aliases), R"({5: ""})");
    named = repo.update_registry_name("M1", 6, "Fan");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(show(named->register_aliases), R"({5: "", 6: "Fan"})");
    EXPECT_EQ(repo.update_registry_name("M2", 5, "x"), nullptr);

    // No label and an empty label are different states: the first reads as nullopt, the second as
    // an empty string.
    EXPECT_EQ(repo.get_module_label("M1"), std::nullopt);
    repo.set_label("M1", "");
    EXPECT_EQ(repo.get_module_label("M1"), std::optional<std::string>(""));
    repo.set_label("M1", "Kitchen");
    EXPECT_EQ(repo.get_module_label("M1"), std::optional<std::string>("Kitchen"));
    repo.set_label("M2", "Nowhere");
    EXPECT_EQ(repo.get_module_label("M2"), std::nullopt);
    EXPECT_EQ(repo.size(), 1u);
    // Unlike update, the alias and label calls for the unknown M2 must leave no log entry.
    EXPECT_TRUE(capture.entries().empty());
}

TEST(ModuleRepository, FindCopiesAndClearEmpties) {
    ModuleRepository repo;
    repo.add_module(module("M1"));
    repo.add_module(module("M2"));
    auto copy = repo.find("M1");
    ASSERT_TRUE(copy);
    // Writes to the copy alone; the stored module must still have no registers.
    copy->registers[1] = model::RegisterValue{1};
    EXPECT_TRUE(repo.find("M1")->registers.empty());

    std::vector<std::string> seen;
    repo.for_each([&](const model::Module& m) { seen.push_back(m.id.value); });
    // Compared without regard to order, so the test does not depend on the order of the visits.
    EXPECT_THAT(seen, testing::UnorderedElementsAre("M1", "M2"));

    repo.clear();
    EXPECT_EQ(repo.size(), 0u);
    EXPECT_EQ(repo.find("M1"), std::nullopt);
}

}  // namespace
