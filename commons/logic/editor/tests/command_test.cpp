// Editor commands as the logic page sends them: the reader, command
// sequences with undo, the history's rules and the log lines.
#include "commons/logic/editor/command.hpp"
#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "testkit/logic_service/service_fixture.hpp"

namespace {

using namespace service_fixture;
using commons::logger::Capture;
using commons::logger::Level;
using commons::logic::editor::Command;
using commons::logic::editor::CommandType;
using commons::logic::editor::execute_editor_command;
using commons::logic::editor::undo_editor_command;
namespace cj = commons::json;

// Flattens success or failure into one string for the table. The " previous" suffix would appear
// only if the reader had filled that field.
std::string reader_text(std::string_view text) {
    const auto c = cj::read_text<Command>(text);
    return c ? cj::debug(c->cmd) + " " + cj::compact(c->data) + (c->previous ? " previous" : "")
             : c.error().message();
}

// Columns are 1-based and name the character where the reader gave up. A missing field is reported
// at the closing brace: {"data":"b"} is 12 characters long, hence column 12. A duplicate is
// reported at the end of the second key, here column 26, and an unknown variant at its closing
// quote, column 18.
TEST(CommandReader, FormsAndErrors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"cmd":"DeleteBlock","data":"b1"})", R"(DeleteBlock "b1")"},
        {R"(["CreateLink",{"x":1}])", R"(CreateLink {"x":1})"},
        {R"({"data":null,"cmd":"DeleteGroup","other":1})", "DeleteGroup null"},
        {R"({"cmd":"DeleteBlock","data":"b","previous":{"id":"x"}})", R"(DeleteBlock "b")"},
        {R"({"data":"b"})", "missing field `cmd` at line 1 column 12"},
        {R"({"cmd":"DeleteBlock"})", "missing field `data` at line 1 column 21"},
        {R"({"cmd":"DeleteBlock","cmd":"CreateBlock","data":1})",
         "duplicate field `cmd` at line 1 column 26"},
        {R"({"cmd":"MoveBlock","data":1})",
         "unknown variant `MoveBlock`, expected one of `CreateBlock`, `DeleteBlock`, `UpdateBlock`, "
         "`CreateLink`, "
         "`DeleteLink`, `CreateGroup`, `UpdateGroup`, `DeleteGroup` at line 1 column 18"},
        {R"(["DeleteBlock"])",
         "invalid length 1, expected struct Command with 2 elements at line 1 column 15"},
        {R"("DeleteBlock")",
         "invalid type: string \"DeleteBlock\", expected struct Command at line 1 column 13"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reader_text(text), expected) << text;
}

// Sends commands as JSON text through the reader and execute_editor_command, the path a received
// command takes. Tests that need state outside the history call `service` directly instead, since
// only commands that go through `run` are recorded.
class Editor : public ServiceTest {
  protected:
    // A text that does not parse marks the test as failed and yields a default Command, so the
    // empty result is not dereferenced.
    Command command(std::string_view text) {
        auto c = cj::read_text<Command>(text);
        EXPECT_TRUE(c) << text;
        return c ? *c : Command{};
    }
    commons::error::Result<void> run(std::string_view text) {
        return execute_editor_command(*service, kHub, command(text));
    }
    static std::string block_json(std::string_view id, std::string_view config = R"({"level":""})") {
        return std::string(R"({"id":")") + std::string(id) +
               R"(","descriptor_id":{"provider":"acme","name":"gate","version":1},"group":"process","name":"n","config":)" +
               std::string(config) + "}";
    }
    // The JSON has no link id; it gives only the two ends, each a block and a channel.
    static std::string link_json(std::string_view src, int out, std::string_view dst, int in) {
        return std::string(R"({"src":{"blockId":")") + std::string(src) + R"(","channelId":)" +
               std::to_string(out) + R"(},"dst":{"blockId":")" + std::string(dst) + R"(","channelId":)" +
               std::to_string(in) + "}}";
    }
    // Sorted, so the comparisons do not depend on the order in which the service returns blocks.
    std::vector<std::string> held_blocks() const {
        std::vector<std::string> out;
        for (const auto& b : service->get_blocks(kHub)) out.push_back(b.id.value);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Editor, CreateBlockLinkThenUndoTwice) {
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("a") + "}"));
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("b") + "}"));
    ASSERT_TRUE(run(R"({"cmd":"CreateLink","data":)" + link_json("a", 1, "b", 1) + "}"));
    EXPECT_EQ(service->get_blocks(kHub).front().config.at("level"), "5");
    ASSERT_EQ(service->get_block_links(kHub).size(), 1u);
    // The sent data had no id, so it is filled in on the way and has to equal the one the
    // fixture's link has for the same ends.
    EXPECT_EQ(service->get_block_links(kHub)[0].id, link("a", 1, "b", 1).id);

    // The history is now a, b, link. Undo takes the newest first: this call removes the link, the
    // next one removes block b, and a stays both in the service and under its storage key.
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_TRUE(service->get_block_links(kHub).empty());
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(keys("logic/blocks/"), std::vector<std::string>{"qhub/hub-1/logic/blocks/a"});
}

TEST_F(Editor, CreateLinkRefusedByTheCheckIsNeitherStoredNorRecorded) {
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("a") + "}"));
    // Terminals 1 and 2 of the same block do not match, so check_link fails before create_link is
    // reached. The one history entry left is the creation of "a".
    const auto r = run(R"({"cmd":"CreateLink","data":)" + link_json("a", 1, "a", 2) + "}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "link terminals type mismatch");
    EXPECT_TRUE(keys("logic/links/").empty());
    EXPECT_EQ(service->history_size(), 1u);
}

TEST_F(Editor, UndoingADeletedLinkedBlockBringsBackTheBlockNotItsLinks) {
    // Set up directly on the service, so that the history holds nothing but the deletion that
    // follows.
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("b", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("a", 1, "b", 1)));
    ASSERT_TRUE(run(R"({"cmd":"DeleteBlock","data":"a"})"));
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"b"}));
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(service->get_block_links(kHub).empty());
    // Checks the store as well as the service's own view, as a link left in storage would not show
    // in the line above.
    EXPECT_TRUE(keys("logic/links/").empty());
}

TEST_F(Editor, UndoingTheUpdateOfAnUnstoredBlockKeepsIt) {
    // The update stores the unknown block "n" but finds no earlier version, so `previous` stays
    // empty. The command is recorded all the same, and undo uses up the entry without touching the
    // block.
    ASSERT_TRUE(run(R"({"cmd":"UpdateBlock","data":)" + block_json("n") + "}"));
    EXPECT_EQ(service->history_size(), 1u);
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"n"}));
    EXPECT_EQ(service->history_size(), 0u);
}

TEST_F(Editor, UndoingAnUpdateRestoresTheBlockBefore) {
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("a", R"({"level":"1"})") + "}"));
    ASSERT_TRUE(run(R"({"cmd":"UpdateBlock","data":)" + block_json("a", R"({"level":"9"})") + "}"));
    // Undo writes back the whole earlier block that the update returned, so level goes from 9 to
    // 1.
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(service->get_blocks(kHub).at(0).config.at("level"), "1");
}

TEST_F(Editor, RoomCommandsAreNeverRecorded) {
    Capture capture;
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("a") + "}"));
    ASSERT_TRUE(run(R"({"cmd":"CreateGroup","data":{"id":"r1","name":"Hall","blocks":[]}})"));
    ASSERT_TRUE(run(R"({"cmd":"UpdateGroup","data":{"id":"r1","name":"Hall 2","blocks":[]}})"));
    EXPECT_EQ(service->history_size(), 1u);
    // The two room commands came later but left no entry, so this undo reaches back to the
    // creation of "a" and the room keeps its second name.
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_TRUE(held_blocks().empty());
    const auto rooms_now = service->get_groups(kHub);
    ASSERT_TRUE(rooms_now && rooms_now->size() == 1u);
    EXPECT_EQ((*rooms_now)[0].name, "Hall 2");

    std::vector<std::pair<Level, std::string>> lines;
    // Other modules may log during the same calls, so only lines with the editor's target are
    // kept.
    for (const auto& e : capture.entries())
        if (e.target == commons::logic::editor::kLogTarget) lines.emplace_back(e.level, e.message);
    // One line for each room command and one for the undo. Performing CreateBlock logs nothing
    // under this target.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, Level::Info);
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(lines[0].second.rfind(R"(GRUPA LogicGroup { id: BlockId("r1"), name: "Hall", )", 0), 0u)
        << lines[0].second;
    EXPECT_EQ(lines[1].first, Level::Info);
    EXPECT_EQ(lines[1].second.rfind(R"(UPDATING GROUP LogicGroup { id: BlockId("r1"), name: "Hall 2", )", 0),
              0u)
        << lines[1].second;
    EXPECT_EQ(lines[2].first, Level::Debug);
    EXPECT_EQ(
        lines[2].second.rfind(R"(UNDO Command { previous: Some("a"), cmd: CreateBlock, data: {"id":"a",)", 0),
        0u)
        << lines[2].second;
}

TEST_F(Editor, UndoLogHidesBlockConfigurationValues) {
    ASSERT_TRUE(
        run(R"({"cmd":"CreateBlock","data":)" + block_json("a", R"({"secret":"k3y","level":"2"})") + "}"));
    ASSERT_TRUE(run(R"({"cmd":"DeleteBlock","data":"a"})"));
    // Starts after the two commands, so the undo line is the one editor message captured.
    Capture capture;
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    const auto messages = capture.messages(commons::logic::editor::kLogTarget);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find("k3y"), std::string::npos);
    // The keys stay readable and each value is replaced. The block was sent with "secret" first,
    // but its serialized form puts "level" first.
    EXPECT_NE(messages[0].find(R"("config":{"level":"***","secret":"***"})"), std::string::npos)
        << messages[0];
    // Here the masked block is in `previous`, while `data` is the bare id and prints unchanged.
    EXPECT_EQ(messages[0].rfind(R"(UNDO Command { previous: Some({"id":"a",)", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(R"(, cmd: DeleteBlock, data: "a" })"), std::string::npos) << messages[0];
    // The block itself comes back whole.
    EXPECT_EQ(service->get_blocks(kHub).at(0).config.at("secret"), "k3y");
}

TEST_F(Editor, DeleteLinkIsUndoneWithoutTheTerminalCheck) {
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("b", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("a", 1, "b", 1)));
    ASSERT_TRUE(run(R"({"cmd":"DeleteLink","data":)" + link_json("a", 1, "b", 1) + "}"));
    // Out of the editor: the link's destination goes away.
    ASSERT_TRUE(blocks->repository.remove(kHub, BlockId{"b"}));
    // The link now points to a block that is gone. Undo calls create_link without check_link, so
    // it still succeeds and restores the link exactly.
    ASSERT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(service->get_block_links(kHub), std::vector<LogicBlockLink>{link("a", 1, "b", 1)});
}

// Each case fails while `data` is being read, before the service is called. These errors carry no
// line and column, unlike those in CommandReader, because `data` is already a parsed value by
// then.
TEST_F(Editor, WrongDataChangesNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"cmd":"DeleteBlock","data":{"id":"a"}})", "invalid type: map, expected a string"},
        {R"({"cmd":"DeleteGroup","data":7})", "invalid type: integer `7`, expected a string"},
        {R"({"cmd":"CreateBlock","data":{"id":"a"}})",
         "JSON parsing error (LogicBlock): missing field `descriptor_id`"},
    };
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    for (const auto& [text, error] : cases) {
        const auto r = run(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), error) << text;
    }
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(service->history_size(), 0u);
}

TEST_F(Editor, UndoOnAnEmptyHistorySucceeds) {
    // Created directly on the service, so there is a block but no history entry; undo must report
    // success and leave the block alone.
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    EXPECT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"a"}));
}

TEST_F(Editor, AFailingUndoIsStillRemoved) {
    // Write 0 creates the block; write 1, the undo's delete, fails.
    make_service(std::make_shared<testkit::storage::FailingStore>(temp.store(), 1));
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("a") + "}"));
    const auto r = undo_editor_command(*service, kHub);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "DB error deleting logic block ID: a, error: disk I/O error (injected)");
    // The entry is gone although its undo failed, so a broken entry cannot block older ones. The
    // second undo finds an empty history and succeeds, and "a" is still held because its deletion
    // never took place.
    EXPECT_EQ(service->history_size(), 0u);
    EXPECT_TRUE(undo_editor_command(*service, kHub));
    EXPECT_EQ(held_blocks(), (std::vector<std::string>{"a"}));
}

TEST_F(Editor, ConnectingToAnotherHubForgetsTheHistory) {
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("a") + "}"));
    ASSERT_TRUE(run(R"({"cmd":"CreateBlock","data":)" + block_json("b") + "}"));
    service->init_repositories(kHub);  // the same hub again keeps it
    EXPECT_EQ(service->history_size(), 2u);
    service->init_repositories("hub-2");
    EXPECT_EQ(service->history_size(), 0u);
    // Block "a" exists on the first hub only, so this deletion finds nothing and leaves `previous`
    // empty. Undoing it must not create a block on hub-2, and both blocks of the first hub stay in
    // storage.
    ASSERT_TRUE(execute_editor_command(*service, "hub-2", command(R"({"cmd":"DeleteBlock","data":"a"})")));
    EXPECT_TRUE(undo_editor_command(*service, "hub-2"));
    EXPECT_TRUE(keys("logic/blocks/", "hub-2").empty());
    EXPECT_EQ(keys("logic/blocks/").size(), 2u);
}

}  // namespace
