// The logic page's configuration commands over a real store in a temporary
// directory: what each answers, in which error form, and that a command
// which fails leaves the stored logic as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/service/deployment/deploy_service.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/logic_service/service_fixture.hpp"
#include "testkit/support/answers.hpp"

namespace {

using namespace service_fixture;
using commons::logger::Capture;
using commons::logic::service::deployment::LogicBlockDeployService;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::fake_server::Reply;
using testkit::hub_session::HubSession;

// A JSON string holding `text`, as the page receives a text result or error.
std::string as_json_text(std::string_view text) {
    // Quotes and backslashes in the text come out escaped, so `{"a":1}` becomes `"{\"a\":1}"`. The
    // tests use it both for expected answers and to pass an exported document as a string
    // argument.
    return commons::json::compact(commons::json::Value::from_string(std::string(text)));
}

// Fixture in which the commands and the direct `service` calls of a test work on the same logic. A
// test can therefore arrange data through `service`, run a command by name, and check the store
// underneath.
class LogicStateCommands : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        auto started = HubSession::start();
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        fresh(store);
    }
    void TearDown() override {
        // The app goes first because it holds the hub's session and the service.
        app.reset();
        hub.reset();
        ServiceTest::TearDown();
    }
    // Rebuilds the service over the given store, and a new app around it, while the hub session
    // stays the same. A test can call it halfway to swap the store or the configuration and keep
    // the hub id it has set. `make_service` has to run before the `manage` calls, which hand its
    // results to the app.
    void fresh(std::shared_ptr<commons::storage::Storage> over) {
        make_service(std::move(over));
        app = std::make_unique<FakeApp>();
        app->managed.manage(hub->session());
        app->managed.manage(service);
        app->managed.manage(std::make_shared<LogicBlockDeployService>(rooms, links, blocks, registry));
    }
    std::string call(std::string_view name, std::string_view args = "{}") {
        return testkit::commands::call(*app, name, args);
    }
    // Every stored record of the hub with its text.
    std::vector<std::pair<std::string, std::string>> stored() const {
        // Reads the temporary store directly and not through the service, so it still shows the
        // real contents when the service runs over a failing wrapper. Each key was just listed,
        // which is why its value is dereferenced without a check.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& key : temp.store()->get_keys("qhub/hub-1/"))
            out.emplace_back(key, *temp.store()->get(key));
        return out;
    }
    // Parses an exported document and orders its blocks by id, so two exports can be compared.
    // Groups and links keep their order, which therefore counts in the comparison. A text that
    // does not parse records a failure and yields an empty config, so the caller goes on without
    // touching a missing value.
    static commons::logic::block::LogicConfig sorted(const std::string& text) {
        auto config = commons::logic::block::from_text<commons::logic::block::LogicConfig>(text);
        EXPECT_TRUE(config) << text;
        if (!config) return {};
        std::sort(config->blocks.begin(), config->blocks.end(),
                  [](const auto& a, const auto& b) { return a.id.value < b.id.value; });
        return *config;
    }
    // One room that places only block `a`, two blocks of the `gate` descriptor and a link between
    // them. The levels 7 and 8 differ so that mixed-up blocks would show.
    commons::logic::block::LogicConfig sample() const {
        commons::logic::block::LogicConfig config;
        LogicGroup room;
        room.id = BlockId{"r1"};
        room.name = "Kitchen";
        room.create_date = *commons::datetime::DateTime::parse_rfc3339("2025-03-01T10:20:30Z");
        room.blocks = {{BlockId{"a"}, 10, -20}};
        config.groups = {room};
        config.blocks = {block("a", gate().id, {{"level", "7"}}), block("b", gate().id, {{"level", "8"}})};
        config.links = {link("a", 1, "b", 1)};
        return config;
    }

    // Declared before `app`, so that implicit destruction, which runs in reverse order, also drops
    // the app first.
    std::unique_ptr<HubSession> hub;
    std::unique_ptr<FakeApp> app;
};

TEST_F(LogicStateCommands, ExportThenImportRestoresTheLogic) {
    // Only the hub id is set, with no sign-in: export and import work on local data and need no
    // token.
    hub->session()->set_qhub_id(std::string(kHub));
    ASSERT_TRUE(service->reset(kHub, sample()));
    const std::string exported = call("logic_get_full_config");
    // `rfind(text, 0)` can match only at position 0, so a result of 0 means "starts with". The
    // answer is the bare document here, not a JSON string holding it.
    ASSERT_EQ(
        exported.rfind(R"({"groups":[{"id":"r1","name":"Kitchen","create_date":"2025-03-01T10:20:30Z",)", 0),
        0u)
        << exported;
    const auto keys_before = temp.store()->get_keys("qhub/hub-1/");

    // Without this the old records would still be there, and an import that wrote nothing would
    // pass.
    ASSERT_TRUE(service->clear(kHub));
    EXPECT_EQ(call("logic_set_full_config", R"({"config":)" + as_json_text(exported) + "}"), "null");
    // Blocks come in no defined order; the export carries each descriptor's UUID, now stored too.
    EXPECT_EQ(sorted(call("logic_get_full_config")), sorted(exported));
    // Record keys contain the ids, so equal keys mean that the import kept the ids of the text and
    // made no new ones.
    EXPECT_EQ(temp.store()->get_keys("qhub/hub-1/"), keys_before);
    // Taken after the import and not before the clear, because the imported blocks now carry the
    // descriptor UUID in their stored text.
    const auto before = stored();

    // A text that does not read, and a store that refuses the batch, change nothing.
    const std::string bad_text = call("logic_set_full_config", R"({"config":"{\"groups\":[]"})");
    // The text lacks its closing brace, so the parser runs out of input. Only the start of the
    // message is compared.
    EXPECT_EQ(bad_text.rfind("error \"EOF while parsing", 0), 0u) << bad_text;
    EXPECT_EQ(stored(), before);
    // The wrapper sits over the same temporary store, so `stored()` stays comparable. The config
    // sent next is valid and empty: had any of it been applied, records would be gone.
    fresh(std::make_shared<testkit::storage::FailingStore>(temp.store(), 0));
    EXPECT_EQ(call("logic_set_full_config", R"({"config":"{\"groups\":[],\"blocks\":[],\"links\":[]}"})"),
              "error \"disk I/O error (injected)\"");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(service->get_blocks(kHub).size(), 2u);
}

TEST_F(LogicStateCommands, RoomsClearAndUndo) {
    hub->session()->set_qhub_id(std::string(kHub));
    const std::string rooms = call("logic_get_rooms");
    EXPECT_EQ(rooms.rfind(R"("[{\"id\":\")", 0), 0u) << rooms;
    EXPECT_NE(rooms.find(R"(\"name\":\"Group #0\")"), std::string::npos) << rooms;
    // The id is part of the text, so an equal second answer shows that the room was read back and
    // not created again.
    EXPECT_EQ(call("logic_get_rooms"), rooms) << "the default room is stored once";

    ASSERT_TRUE(service->reset(kHub, sample()));
    const std::string room = call("logic_clear_configuration");
    // The answer is a JSON string that holds a JSON document, so it is read twice: first the
    // string, then the room inside it.
    const auto text = commons::json::read_text<std::string>(room);
    ASSERT_TRUE(text) << room;
    const auto parsed = commons::logic::block::from_text<LogicGroup>(*text);
    ASSERT_TRUE(parsed) << *text;
    EXPECT_EQ(parsed->name, "Group #0");
    EXPECT_TRUE(parsed->blocks.empty());
    EXPECT_EQ(parsed->id.value.size(), 36u);
    // A UUID is written as 8-4-4-4-12 digits. The third group starts at 8+1+4+1 = 14, and its
    // first digit is the version.
    EXPECT_EQ(parsed->id.value[14], '4') << "a version-4 id";
    // Searched in the raw text, because an empty parsed list would not show that the member is
    // written out as an array.
    EXPECT_NE(text->find(R"("blocks":[])"), std::string::npos);
    // The list holds just the room that the clear returned: "Kitchen" is gone, and no second
    // default room was made.
    EXPECT_EQ(call("logic_get_rooms"), as_json_text("[" + *text + "]"));
    EXPECT_TRUE(service->get_blocks(kHub).empty());

    // An empty history: nothing to undo, and no error.
    EXPECT_EQ(call("logic_undo_command"), "null");
    // Neither the `reset` nor the clear above can be taken back by the undo, so the room is still
    // the same.
    EXPECT_EQ(call("logic_get_rooms"), as_json_text("[" + *text + "]"));
}

TEST_F(LogicStateCommands, EditorCommandIsLoggedMaskedAndUndone) {
    hub->session()->set_qhub_id(std::string(kHub));
    // Serialized by the block itself and placed in the arguments as an object, not as a string.
    const std::string block_json =
        commons::json::compact(block("a", gate().id, {{"level", "1"}, {"label", "api-key-123"}}).serialize());
    Capture capture(commons::logger::Level::Debug);
    EXPECT_EQ(call("logic_execute_command", R"({"command":{"cmd":"CreateBlock","data":)" + block_json + "}}"),
              "null");
    const auto lines = capture.messages("qnly::logic::interface::state");
    // Also guards the `lines[0]` reads below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("logic:execute_command Command {", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("api-key-123"), std::string::npos) << lines[0];
    // The absence of the key alone would also hold if the label were dropped from the line; the
    // mask shows that it was printed and hidden.
    EXPECT_NE(lines[0].find("***"), std::string::npos) << lines[0];
    EXPECT_EQ(service->get_blocks(kHub).size(), 1u);
    // The command went into the history, so one undo takes the block count from 1 back to 0.
    EXPECT_EQ(call("logic_undo_command"), "null");
    EXPECT_TRUE(service->get_blocks(kHub).empty());

    // An unknown command name fails while the arguments are read, and the error names the
    // argument. The rest of the message is left open by the prefix comparison.
    const std::string refused = call("logic_execute_command", R"({"command":{"cmd":"MoveBlock","data":1}})");
    EXPECT_EQ(
        refused.rfind("error \"invalid args `command` for command `logic_execute_command`: unknown variant "
                      "`MoveBlock`",
                      0),
        0u)
        << refused;
}

TEST_F(LogicStateCommands, BlocksLinksAndDescriptorsNeedNoHubId) {
    EXPECT_EQ(call("logic_get_linked_blocks"), as_json_text(R"({"blocks":[],"links":[]})"));
    auto one = sample();
    // Drops block `b` but keeps the link from `a` to `b`. The expected answer below still contains
    // that link, so links are listed even when one end has no block.
    one.blocks.resize(1);
    ASSERT_TRUE(service->reset(kHub, one));
    const std::string linked = call("logic_get_linked_blocks");
    // The expected block is taken from the service and not from `one`, so anything the service
    // adds on `reset` is part of the comparison.
    EXPECT_EQ(linked,
              as_json_text(commons::json::compact(commons::json::Value::object(
                  {{"blocks", commons::json::Value::array({service->get_blocks(kHub)[0].serialize()}), {}},
                   {"links", commons::json::Value::array({one.links[0].serialize()}), {}}}))));

    // Unlike the linked blocks, this answer is a plain JSON array and not a string holding one.
    const std::string list = call("logic_list_block_descriptors");
    EXPECT_EQ(list, "[{\"descriptor\":" + commons::json::compact(commons::json::write(gate())) +
                        ",\"local\":true}]");
}

TEST_F(LogicStateCommands, ErrorFormsWithoutSessionData) {
    struct Case {
        std::string_view command, args;
        std::string answer;
    };
    // A plain error is the word `error` and a JSON string, whereas `logic_get` answers with an
    // error object.
    const std::string no_hub = "error " + as_json_text("QHUB_ID not set");
    // No hub id is set here, yet the last row reports the wrong type of `config`: arguments are
    // read before the hub id is looked up.
    const Case cases[] = {
        {"logic_get", "{}", testkit::support::kNoSessionAnswer},
        {"logic_set_full_config", R"({"config":"{\"groups\":[],\"blocks\":[],\"links\":[]}"})", no_hub},
        {"logic_get_full_config", "{}",
         "error " + as_json_text("logic:get_full_config called with no session")},
        {"logic_get_rooms", "{}", no_hub},
        {"logic_undo_command", "{}", no_hub},
        {"logic_execute_command", R"({"command":{"cmd":"DeleteBlock","data":"a"}})", no_hub},
        {"logic_clear_configuration", "{}", no_hub},
        {"logic_set_full_config", R"({"config":7})",
         "error " +
             as_json_text(
                 "invalid args `config` for command `logic_set_full_config`: invalid type: integer `7`, "
                 "expected a string")},
    };
    // Gives the store something to lose, so a command that cleared it before failing would be
    // noticed.
    ASSERT_TRUE(service->reset(kHub, sample()));
    const auto before = stored();
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(LogicStateCommands, RestoreFromTheHubReplacesTheLogicOnlyWhenItReads) {
    ASSERT_TRUE(service->reset(kHub, sample()));
    const auto before = stored();
    // Signing in also supplies the hub id, which is why the restored block ends up under
    // `qhub/hub-1/`.
    hub->sign_in();
    commons::logic::block::LogicConfig from_hub;
    // A single block with an id that the sample lacks, and no rooms or links, so leftovers of the
    // old logic are easy to see.
    from_hub.blocks = {block("h", gate().id, {{"level", "3"}})};
    struct Case {
        Reply reply;
        std::string answer;
        bool replaced;
    };
    // The second row has a readable body but status 201, and is refused all the same. The
    // successful row stands last because the failing ones compare the store with `before`.
    const Case cases[] = {
        {Reply::json(200, R"({"groups":7})"), testkit::support::kDecodeErrorAnswer, false},
        {Reply::json(201, commons::json::compact(commons::json::write(from_hub))),
         testkit::support::kDecodeErrorAnswer, false},
        {Reply::json(200, commons::json::compact(commons::json::write(from_hub))), "null", true},
    };
    for (const auto& c : cases) {
        hub->hub().enqueue("GET", "/v1/config", c.reply);
        // Limits `requests()` to what this row sends.
        hub->mark();
        EXPECT_EQ(call("logic_get"), c.answer);
        ASSERT_EQ(hub->requests().size(), 1u);
        if (!c.replaced) {
            EXPECT_EQ(stored(), before) << c.answer;
        }
    }
    ASSERT_EQ(service->get_blocks(kHub).size(), 1u);
    EXPECT_EQ(service->get_blocks(kHub)[0].id.value, "h");
    // The restore replaces and does not merge: `a`, `b` and the room are gone from the store.
    EXPECT_EQ(keys("logic/blocks/"), std::vector<std::string>{"qhub/hub-1/logic/blocks/h"});
    EXPECT_TRUE(keys("logic/rooms/").empty());

    // Signed in without a hub id: the request is made, nothing changes here.
    const auto now = stored();
    // Invalidating drops the hub id with the rest of the session. The refresh token alone is put
    // back, which is enough to make the request but not to know where to store its result.
    hub->session()->invalidate(false);
    hub->session()->set_refresh_token(hub->auth().refresh_token());
    hub->hub().enqueue("GET", "/v1/config",
                       Reply::json(200, commons::json::compact(commons::json::write(sample()))));
    hub->mark();
    EXPECT_EQ(call("logic_get"), R"(error {"kind":"other","message":"QHUB_ID not set"})");
    EXPECT_EQ(hub->requests().size(), 1u);
    EXPECT_EQ(stored(), now);
}

TEST_F(LogicStateCommands, SynchronizeReloadsTheLibraryOnlyAfterAGoodPull) {
    // The shared lock is held until the lookup has been turned into a bool, so no pointer into the
    // registry outlives it.
    const auto registered = [&](std::string_view name) {
        std::shared_lock lock(registry->lock);
        return registry->repository.find({"acme", std::string(name), 1}) != nullptr;
    };
    // Points the service at a library URL. The lookup answers only `XDG_DATA_HOME`, so the project
    // directory lands in the test's own directory whatever the real environment holds. `fresh`
    // follows because the service has to be rebuilt to use the new config.
    const auto with_library = [&](std::string url) {
        auto c =
            commons::config::Config::new_project_dir_from_repo(std::move(url), [this](std::string_view n) {
                return n == "XDG_DATA_HOME" ? std::optional<std::string>((dir / "data").string())
                                            : std::nullopt;
            });
        ASSERT_TRUE(c);
        config = std::make_shared<commons::config::SharedConfig>(*c);
        fresh(store);
    };

    // A local path that does not exist makes the pull fail without any network.
    with_library("file://" + (dir / "missing.git").string());
    Capture capture;
    const std::string failed = call("logic_synchronize");
    EXPECT_EQ(failed.rfind("error \"", 0), 0u) << failed;
    EXPECT_TRUE(registered("gate")) << "the registry stays as it was";
    const auto lines = capture.messages("commons::logic::service::state");
    // The failure goes to the page as an error and to the log as exactly one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("logic:state: pull_config: ", 0), 0u) << lines[0];

    auto bare = testkit::library::BareRepo::create(dir / "library.git");
    ASSERT_TRUE(bare) << bare.error().message();
    ASSERT_TRUE(
        bare->commit("develop", testkit::library::snapshot(testkit::library::sample_library()), "library"));
    // HEAD is moved once `develop` has a commit, so the repository's default branch is one that
    // can be checked out.
    ASSERT_TRUE(bare->set_head("develop"));
    with_library(bare->url());
    EXPECT_EQ(call("logic_synchronize"), "null");
    EXPECT_TRUE(registered("adder"));
    EXPECT_FALSE(registered("gate")) << "a reload keeps only the library";
}

}  // namespace
