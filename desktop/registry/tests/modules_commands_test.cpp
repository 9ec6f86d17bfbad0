// The module query commands as the page calls them: what the registry reads
// for them and their answers, compared as the page receives them.
#include <gtest/gtest.h>

#include <string>

#include "desktop/modules/service/module_service.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"

namespace {

namespace model = commons::modules::model;
using testkit::app::FakeApp;
using testkit::commands::Runs;

// Each call gets a FakeApp of its own, so nothing kept in the app carries over to the next call.
// The modules themselves live in a process-wide service, and those do carry over. A refusal comes
// back as text too: the word error, a space, then the error value as JSON.
std::string call(std::string_view name, std::string_view args) {
    FakeApp app;
    return testkit::commands::call(app, name, args, Runs::Inline);
}

// The expected text is an owned string because some rows are joined with the kinds list at run
// time.
struct Case {
    std::string_view command;
    std::string_view args;
    std::string expected;
};

TEST(ModuleCommands, ArgumentsAreReadByTheirKinds) {
    const std::string kinds = "expected one of: 1, 2, 3, 4, 5, 20";
    // The rows tell a refusal while arguments are read from one by the command itself. Kind 6 is
    // not in the list and fails at reading; kind 20 is in it, reaches the command, and there has
    // no descriptor and an empty register list. The index 9223372036854775808 is one above the
    // largest signed 64-bit value, so it fails at reading. The modules_find rows and the empty
    // module lists rely on the process service holding no module when this test runs.
    const Case cases[] = {
        {"modules_find_by", R"({"nodeType":20})", "[]"},
        {"modules_find_by", R"({"nodeType":6})",
         "error \"invalid args `nodeType` for command `modules_find_by`: invalid value: 6, " + kinds + "\""},
        {"modules_find_by", R"({"nodeType":-1})",
         "error \"invalid args `nodeType` for command `modules_find_by`: invalid value: -1, " + kinds + "\""},
        {"modules_find_by", R"({"nodeType":2.0})",
         "error \"invalid args `nodeType` for command `modules_find_by`: invalid type: floating "
         "point `2.0`, "
         "expected an integer\""},
        {"modules_find_by", R"({})",
         "error \"invalid args `nodeType` for command `modules_find_by`: command modules_find_by "
         "missing required key "
         "nodeType\""},
        {"modules_definition", R"({"kind":0})",
         "error \"invalid args `kind` for command `modules_definition`: invalid value: 0, " + kinds + "\""},
        {"modules_definition", R"({"kind":20})", "error \"No such module descriptor\""},
        {"modules_get_registers", R"({"module":"3"})",
         "error \"invalid args `module` for command `modules_get_registers`: invalid type: string "
         "\\\"3\\\", "
         "expected an integer\""},
        {"modules_get_registers", R"({"module":20})", "[]"},
        {"modules_get_registers", R"({"module":1})", "[0,1,2,3,4,5,6,255,254,253]"},
        // "index" is signed, so -1 reaches the command and is simply not a register.
        {"modules_register_definition", R"({"kind":1,"index":-1})", "error \"No such module descriptor\""},
        {"modules_register_definition", R"({"kind":1,"index":9223372036854775808})",
         "error \"invalid args `index` for command `modules_register_definition`: invalid value: "
         "integer "
         "`9223372036854775808`, expected i64\""},
        {"modules_register_definition", R"({"kind":1,"index":1.5})",
         "error \"invalid args `index` for command `modules_register_definition`: invalid type: "
         "floating point `1.5`, "
         "expected i64\""},
        {"modules_register_definition", R"({"index":3})",
         "error \"invalid args `kind` for command `modules_register_definition`: command "
         "modules_register_definition "
         "missing required key kind\""},
        {"modules_register_definition", R"({"kind":1,"index":255})",
         R"({"index":255,"metadata":{"unit":16,"access_mode":[0],"format":5,"min_value":0,"max_value":100,)"
         R"("has_graph":true}})"},
        {"modules_find", R"({"id":7})",
         "error \"invalid args `id` for command `modules_find`: invalid type: integer `7`, "
         "expected a string\""},
        {"modules_find", R"({"id":"M1"})", "error \"no such device\""},
        {"modules_find_all", R"({"ignored":1})", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args;
}

TEST(ModuleCommands, TypesAnswerTheFiveKinds) {
    // The comparison is on text, so the order of keys and kinds counts as well. Kind 20 is
    // accepted as an argument elsewhere but is not listed here.
    EXPECT_EQ(call("modules_get_types", "{}"),
              R"([{"t":1,"name":"Hub","id":"HUB-A-D-1"},{"t":2,"name":"Relay","id":"REL-A-D-1"},)"
              R"({"t":3,"name":"I/O","id":"IO-A-D-1"},{"t":4,"name":"1-Wire","id":"1W-A-D-1"},)"
              R"({"t":5,"name":"Analog In","id":"AIN-A-D-1"}])");
}

TEST(ModuleCommands, RegistryCommandsReadTheProcessService) {
    model::Module m;
    m.id = model::ModuleId("M1");
    m.ntype = model::ModuleType::GenericExt;
    // JSON object keys are strings, so the integer key 4 appears as "4" in the answer.
    m.register_aliases[4] = "Pump";
    // The module goes straight into the shared service and is never handed to a FakeApp, so
    // finding it proves where the commands look.
    qnly::modules::service::MODULES_SERVICE->write_registry([&](auto& repo) { repo.add_module(m); });
    // One text serves all the queries: bare for the lookup by id, in brackets for the lists.
    // GenericExt is written as its number, 20, which the nodeType filter then matches.
    const std::string written =
        R"({"id":"M1","label":null,"uptime":0,"last_seen":0,"ntype":20,"firmware_val":0,"firmware_str":"",)"
        R"("firmware_hash":"","firmware_load_time":0,"hardware_val":0,"hardware_str":"","production_date":0,)"
        R"("registers":{},"register_aliases":{"4":"Pump"},"configs":{}})";
    EXPECT_EQ(call("modules_find", R"({"id":"M1"})"), written);
    EXPECT_EQ(call("modules_find_all", "{}"), "[" + written + "]");
    EXPECT_EQ(call("modules_find_by", R"({"nodeType":20})"), "[" + written + "]");
    EXPECT_EQ(call("modules_find_by", R"({"nodeType":1})"), "[]");
    // The service outlives this test; a module left behind would break the empty-list rows of the
    // argument test if that ran later in the same process.
    qnly::modules::service::MODULES_SERVICE->write_registry([](auto& repo) { repo.clear(); });
    EXPECT_EQ(call("modules_find_all", "{}"), "[]");
}

}  // namespace
