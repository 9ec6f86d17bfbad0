// The block-editor commands as the page calls them: what the registry reads
// for them and the form of their answers, compared as the page receives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/descriptors/block/descriptor.hpp"
#include "desktop/beditor/blocks_editor_service.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"

namespace {

using namespace commons::descriptors::block;
using commons::json::Value;
using qnly::context::RawBytes;
using ::testing::StartsWith;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::commands::call;

Value with(std::initializer_list<commons::json::Member> members) { return Value::object(members); }
Value text(std::string s) { return Value::from_string(std::move(s)); }

// A block as the page sends it, written by the descriptor's own writer.
Value room_temp() {
    // The descriptor is built in memory, written to JSON text and parsed back, so a change to the
    // writer shows up in the calls below that send this block.
    LogicBlockDescriptor d;
    d.id = {"qnly", "room_temp", 1};
    d.name = "Room Temp";
    d.group = LogicBlockType::Process;
    LogicBlockDescriptorVariable input;
    input.id = "t";
    input.kind = LogicBlockDescriptorVariableType::Number;
    input.default_value = "0";
    // The map key repeats the variable's own id, for the input here and for the output below. The
    // output starts as a copy of the input, so it keeps the Number kind and the default "0" and
    // differs just in its id.
    d.inputs = {{"t", input}};
    auto output = input;
    output.id = "o";
    d.outputs = {{"o", output}};
    locales::LogicBlockLocales en;
    en.description = "Room temperature";
    d.locales["en"] = en;
    return json(to_json_text(d));
}

TEST(RegistryBlockEditor, CompileAnswersTheNumberZeroOrAnErrorObject) {
    FakeApp app;
    // A successful answer is compared as its bare JSON text, while a failed one has "error " in
    // front of it.
    EXPECT_EQ(call(app, "compile_code", with({{"code", text("x = 1\n")}})), "0");
    // The problem document keeps its members in the order the page reads them.
    EXPECT_EQ(call(app, "compile_code", with({{"code", text("y = x\n")}})),
              R"(error {"kind":"problem","message":{"type":"about:blank","title":null,"status":500,)"
              R"("detail":null,"instance":4,"code":102}})");
    // Argument failures stay in the text form.
    EXPECT_EQ(call(app, "compile_code", json(R"({"code": 5})")),
              "error \"invalid args `code` for command `compile_code`: invalid type: integer `5`, "
              "expected a string\"");
}

TEST(RegistryBlockEditor, DescriptorIsReadByItsOwnReader) {
    FakeApp app;
    // The error is itself a JSON string, so the quotes around x arrive escaped.
    EXPECT_EQ(call(app, "check_block_descriptor", json(R"({"descriptor": "x"})")),
              R"(error "invalid args `descriptor` for command `check_block_descriptor`: invalid )"
              R"(type: string \"x\", expected struct LogicBlockDescriptor")");
    // An empty object passes the type check and fails on its first absent field. Matching the
    // prefix leaves open which field that is.
    EXPECT_THAT(call(app, "check_block_descriptor", json(R"({"descriptor": {}})")),
                StartsWith("error \"invalid args `descriptor` for command `check_block_descriptor`: "
                           "missing field"));
    // A valid descriptor is answered with null, as the check has no value to return.
    EXPECT_EQ(call(app, "check_block_descriptor", with({{"descriptor", room_temp()}})), "null");
}

// The fixture supplies the `options`, `store` and `handle` from which the settings service below
// is built.
class RegistrySaveBlock : public settings_test::SettingsFixture {};

// The steps build on one another: each adds what the previous call was refused for, so the error
// moves on from `state` to `blocksEditor`, then to the arguments and last to the handler.
// Reordering them changes the expected texts.
TEST_F(RegistrySaveBlock, ServicesAreReadFirstInTheHandlersOrder) {
    // The version is a parameter because it is the one argument that varies; the others stay valid
    // throughout.
    const auto args = [](Value version) {
        return with({{"provider", text("me")},
                     {"version", std::move(version)},
                     {"descriptor", room_temp()},
                     {"code", text("x = 1\n")}});
    };
    FakeApp app;
    EXPECT_EQ(call(app, "save_block", args(Value::from_u64(1))),
              "error \"state not managed for field `state` on command `save_block`. You must call "
              "`.manage()` before using this command\"");

    app.managed.manage(std::make_shared<qnly::settings::LocalSettings>(options, store, *handle));
    EXPECT_EQ(call(app, "save_block", args(Value::from_u64(1))),
              "error \"state not managed for field `blocksEditor` on command `save_block`. You "
              "must call `.manage()` before using this command\"");

    auto registry =
        std::make_shared<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository>(
            std::shared_ptr<commons::config::SharedConfig>{});  // never reached: the save stops
                                                                // first
    app.managed.manage(std::make_shared<qnly::beditor::BlocksEditorService>(registry));
    // A bytes payload has no keys, so reading stops at `provider`, the first argument.
    EXPECT_EQ(call(app, "save_block", RawBytes{1}),
              "error \"invalid args `provider` for command `save_block`: command save_block "
              "expected a value for key provider but the IPC call used a bytes payload\"");
    // 4294967296 is 2^32, one above the largest u32, 4294967295. It must be refused, not wrapped
    // round to 0.
    EXPECT_EQ(call(app, "save_block", args(Value::from_u64(4294967296))),
              "error \"invalid args `version` for command `save_block`: invalid value: integer "
              "`4294967296`, expected u32\"");

    // Without a blocks directory the handler itself refuses, in the object form.
    EXPECT_EQ(call(app, "save_block", args(Value::from_u64(1))),
              R"(error {"kind":"other","message":"Blocks directory not found"})");
}

}  // namespace
