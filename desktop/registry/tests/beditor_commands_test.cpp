// The block-editor commands as the page calls them: what the registry reads
// for them and the form of their answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/descriptors/block/descriptor.hpp"
#include "desktop/beditor/blocks_editor_service.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/registry/tests/fakes.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"

namespace {

using namespace commons::descriptors::block;
using qnly::context::Payload;
using qnly::context::RawBytes;
using registry_test::CommandResult;
using registry_test::FakeApp;
using registry_test::Json;
using registry_test::ManualExecutor;
using ::testing::StartsWith;

CommandResult call(FakeApp& app, std::string_view name, Payload payload) {
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    EXPECT_TRUE(qnly::registry::invoke(name, std::move(payload), app, tasks,
                                       [&](CommandResult r) { answer = r; }));
    tasks.run_all();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(Json("no answer")));
}

// A block as the page sends it, written by the descriptor's own writer.
Json room_temp() {
    LogicBlockDescriptor d;
    d.id = {"qnly", "room_temp", 1};
    d.name = "Room Temp";
    d.group = LogicBlockType::Process;
    LogicBlockDescriptorVariable input;
    input.id = "t";
    input.kind = LogicBlockDescriptorVariableType::Number;
    input.default_value = "0";
    d.inputs = {{"t", input}};
    auto output = input;
    output.id = "o";
    d.outputs = {{"o", output}};
    locales::LogicBlockLocales en;
    en.description = "Room temperature";
    d.locales["en"] = en;
    return Json::parse(to_json_text(d));
}

TEST(RegistryBlockEditor, CompileAnswersTheNumberZeroOrAnErrorObject) {
    FakeApp app;
    auto ok = call(app, "compile_code", Json{{"code", "x = 1\n"}});
    ASSERT_TRUE(ok) << ok.error().dump();
    EXPECT_TRUE(ok->is_number_unsigned());
    EXPECT_EQ(*ok, Json(0));

    auto failed = call(app, "compile_code", Json{{"code", "y = x\n"}});
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().is_object()) << failed.error().dump();
    EXPECT_EQ(failed.error()["kind"], Json("problem"));
    EXPECT_EQ(failed.error()["message"]["code"], Json(102));

    // Argument failures stay in the text form.
    auto refused = call(app, "compile_code", Json{{"code", 5}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Json("invalid args `code` for command `compile_code`: invalid type: "
                                    "integer `5`, expected a string"));
}

TEST(RegistryBlockEditor, DescriptorIsReadByItsOwnReader) {
    FakeApp app;
    auto refused = call(app, "check_block_descriptor", Json{{"descriptor", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              Json("invalid args `descriptor` for command `check_block_descriptor`: invalid type: "
                   "string \"x\", expected struct LogicBlockDescriptor"));

    auto incomplete = call(app, "check_block_descriptor", Json{{"descriptor", Json::object()}});
    ASSERT_FALSE(incomplete);
    EXPECT_THAT(
        incomplete.error().get<std::string>(),
        StartsWith(
            "invalid args `descriptor` for command `check_block_descriptor`: missing field"));

    auto checked = call(app, "check_block_descriptor", Json{{"descriptor", room_temp()}});
    ASSERT_TRUE(checked) << checked.error().dump();
    EXPECT_EQ(*checked, Json(nullptr));
}

class RegistrySaveBlock : public settings_test::SettingsFixture {};

TEST_F(RegistrySaveBlock, ServicesAreReadFirstInTheHandlersOrder) {
    const Json args = {
        {"provider", "me"}, {"version", 1}, {"descriptor", room_temp()}, {"code", "x = 1\n"}};
    FakeApp app;
    auto no_state = call(app, "save_block", args);
    ASSERT_FALSE(no_state);
    EXPECT_EQ(no_state.error(),
              Json("state not managed for field `state` on command `save_block`. You must call "
                   "`.manage()` before using this command"));

    app.managed.manage(std::make_shared<qnly::settings::LocalSettings>(options, store, *handle));
    auto no_editor = call(app, "save_block", args);
    ASSERT_FALSE(no_editor);
    EXPECT_EQ(no_editor.error(),
              Json("state not managed for field `blocksEditor` on command `save_block`. You must "
                   "call `.manage()` before using this command"));

    auto registry =
        std::make_shared<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository>(
            std::shared_ptr<commons::config::SharedConfig>{});  // never reached: the save stops
                                                                // first
    app.managed.manage(std::make_shared<qnly::beditor::BlocksEditorService>(registry));
    auto bytes = call(app, "save_block", RawBytes{1});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(
        bytes.error(),
        Json("invalid args `provider` for command `save_block`: command save_block expected a "
             "value for key provider but the IPC call used a bytes payload"));
    auto big = args;
    big["version"] = 4294967296;
    auto out_of_range = call(app, "save_block", big);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error(),
              Json("invalid args `version` for command `save_block`: invalid value: integer "
                   "`4294967296`, expected u32"));

    // Without a blocks directory the handler itself refuses, in the object form.
    auto unset = call(app, "save_block", args);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(),
              Json::parse(R"({"kind": "other", "message": "Blocks directory not found"})"));
}

}  // namespace
