// The deployment transaction as the page calls it, against the fake hub on
// loopback, over a real store: what reaches the hub, in which order, what
// never does, and the answer the page gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/editor/command.hpp"
#include "commons/logic/service/deployment/deploy_service.hpp"
#include "commons/qhub/rest/logic.hpp"
#include "desktop/registry/registry.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/logic_service/service_fixture.hpp"
#include "testkit/support/answers.hpp"

namespace {

using namespace service_fixture;
using namespace std::chrono_literals;
using commons::error::Result;
using commons::logger::Capture;
using commons::logic::service::deployment::LogicBlockDeployService;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::commands::Runs;
using testkit::fake_server::Reply;
using testkit::hub_session::HubSession;
using testkit::support::kNoSessionAnswer;
using testkit::support::other_error;

// The fields stand in another order here than in the answer below, and detail is absent. The
// answer is therefore written anew from the parsed problem, with detail as null, and is not a copy
// of the hub's body.
constexpr std::string_view kProblem = R"({"type":"about:blank","status":409,"title":"Busy","instance":4})";
const std::string kProblemAnswer =
    R"(error {"kind":"problem","message":{"type":"about:blank","title":"Busy","status":409,"detail":null,)"
    R"("instance":4}})";
const std::string kNoHubId = R"(error {"kind":"other","message":"QHUB_ID not set"})";
// A configuration that passes the check for gate() blocks. Leaving out plan is enough to make it
// fail, as the invalid block case below shows.
const std::map<std::string, std::string> kValid = {{"level", "5"}, {"plan", "1"}, {"mode", "2"}};

// A copy of the gate descriptor under another name, which makes it a kind of its own with its own
// program to deploy.
db::LogicBlockDescriptor kind(std::string name) {
    auto d = gate();
    d.id.name = std::move(name);
    return d;
}

// Joins the real services and store of ServiceTest to a fake hub and an application that holds the
// session. Tests reach the commands through call() and then look at what the hub recorded.
class LogicDeployCommands : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        auto started = HubSession::start();
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        fresh();
    }
    // New services over the same store, and an application holding them.
    void fresh() {
        // Must come first: the deploy service below is built from the repositories as they stand
        // after this call. Running fresh() again over the same store gives services that have to
        // load their logic anew.
        make_service(store);
        deploy = std::make_shared<LogicBlockDeployService>(rooms, links, blocks, registry);
        app = std::make_unique<FakeApp>();
        app->managed.manage(hub->session());
        app->managed.manage(deploy);
        app->managed.manage(service);
    }
    void TearDown() override {
        // The application holds the session, so it is dropped before the hub, and both go before
        // the base fixture is torn down.
        app.reset();
        hub.reset();
        ServiceTest::TearDown();
    }

    std::string call(std::string_view name, std::string_view args) {
        return testkit::commands::call(*app, name, args, Runs::AsTask);
    }
    // Stores a block through the service, so it is saved as the editor would save it. A failed
    // assertion here leaves only this helper; the test that called it goes on.
    void put_block(std::string id, const db::LogicBlockDescriptorId& d,
                   std::map<std::string, std::string> config = kValid) {
        ASSERT_TRUE(service->create_block(kHub, block(std::move(id), d, std::move(config))));
    }
    static Reply tx_reply(std::string name, std::string value) {
        Reply r = Reply::text(204, "");
        r.headers = {{std::move(name), std::move(value)}};
        return r;
    }

    std::unique_ptr<HubSession> hub;
    std::shared_ptr<LogicBlockDeployService> deploy;
    std::unique_ptr<FakeApp> app;  // goes first: it holds the session too
};

TEST_F(LogicDeployCommands, StartReadsTheTransactionHeader) {
    hub->sign_in();
    struct Case {
        Reply reply;
        std::string answer;
    };
    // Two headers whose names differ only in case. Names are compared without regard to case and
    // the first one counts, so the answer is 7 from "007", not 9.
    Reply two = Reply::text(204, "");
    two.headers = {{"QNLY-TX-ID", "007"}, {"Qnly-Tx-Id", "9"}};
    // The byte 0x80 is outside ASCII, so the value fails as text before it is ever parsed as a
    // number. That is why its error differs from the one for "4 2".
    Reply bad_bytes = tx_reply("Qnly-Tx-Id", "4\x80");
    // The number may carry a plus sign or leading zeros, but no space inside. A success without
    // the header is still an error, because the later commands would have no id to send, and a 409
    // passes the hub's problem on to the page.
    const Case cases[] = {
        {tx_reply("qnly-tx-id", "+42"), "42"},
        {std::move(two), "7"},
        {tx_reply("Qnly-Tx-Id", "4 2"), other_error("invalid digit found in string")},
        {std::move(bad_bytes), other_error("failed to convert header to a str")},
        {Reply::text(204, ""), other_error("no QHUB_TX_ID_HEADER")},
        {Reply::json(409, std::string(kProblem)), kProblemAnswer},
    };
    for (const auto& c : cases) {
        hub->hub().enqueue("POST", "/v1/config/deploy/start", c.reply);
        // Requests are counted from this mark, so each case sees just the one it caused.
        hub->mark();
        EXPECT_EQ(call("logic_deploy_start", "{}"), c.answer);
        const auto sent = hub->requests();
        ASSERT_EQ(sent.size(), 1u) << c.answer;
        // The hub hands out the id in its reply, so the request that starts a transaction cannot
        // carry one.
        EXPECT_EQ(sent[0].header("Qnly-Tx-Id"), std::nullopt);
        EXPECT_EQ(sent[0].body, "");
    }
}

TEST_F(LogicDeployCommands, ConfigurationGoesAsCompactTextWithTheTransactionId) {
    hub->sign_in();
    put_block("b", gate().id, {{"level", "5"}, {"plan", "1"}, {"mode", "2"}, {"label", "secret-token"}});
    hub->hub().enqueue("POST", "/v1/config/deploy/blocks", Reply::text(204, ""));
    // Taken from the same service before the command runs, so the body can be compared byte for
    // byte with what the service holds.
    const auto expected = deploy->get_config(kHub);
    ASSERT_TRUE(expected);
    // Must be alive during the call below, whose log lines are searched afterwards.
    Capture capture;
    EXPECT_EQ(call("logic_deploy_config", R"({"txId":7})"), "null");
    const auto sent = hub->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, commons::json::compact(*expected));
    // The hub does get the real value; only the log hides it. The keys go out sorted, label before
    // level, whatever order the block was given them in.
    EXPECT_NE(sent[0].body.find(R"("config":{"label":"secret-token","level":"5")"), std::string::npos);
    EXPECT_EQ(sent[0].header("Qnly-Tx-Id"), std::optional<std::string>("7"));
    EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
    // Block configurations may carry credentials: no line shows them.
    for (const auto& line : capture.messages())
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    // The configuration is logged, but as the masked copy. This also shows that the loop above had
    // a line about the configuration to look at.
    EXPECT_TRUE(capture.contains(R"(MCU blocks json: )" +
                                 commons::json::compact(commons::qhub::rest::masked_config(*expected)) +
                                 ", tx_id: 7"));
}

TEST_F(LogicDeployCommands, ConfigurationThatWouldMisleadTheHubIsNeverSent) {
    hub->sign_in();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string answer;
    };
    // Each case spoils one thing in an otherwise deployable state and names the answer the page
    // gets. The blocks and rooms are checked as a whole: one bad record stops the deployment even
    // when block b is good.
    const Case cases[] = {
        {"invalid block",
         [&] {
             put_block("b", gate().id, {{"level", "5"}, {"mode", "2"}});
         },
         other_error("Invalid configuration: missing value for config 'plan' in block 'b'")},
        {"unreadable stored block",
         [&] {
             put_block("b", gate().id);
             // The record is written straight to the store, past the service. The repositories are
             // loaded again afterwards so that they meet it.
             ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/blocks/bad", "{"));
             service->init_repositories(kHub);
         },
         other_error("Invalid configuration: unreadable stored record qhub/hub-1/logic/blocks/bad")},
        {"unreadable stored room",
         [&] {
             put_block("b", gate().id);
             // No reload follows here, and the command still reports the record.
             ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/rooms/bad", "nope"));
         },
         other_error("Invalid configuration: unreadable stored record qhub/hub-1/logic/rooms/bad")},
        // A connect that failed before loading the new hub's logic.
        {"logic of another hub", [&] { service->init_repositories("hub-2"); }, kNoHubId},
        {"no hub id",
         [&] {
             // Putting back the refresh token leaves a session without a hub id. The answer is
             // then the one about QHUB_ID and not the one for a missing session.
             hub->session()->invalidate(false);
             hub->session()->set_refresh_token(hub->auth().refresh_token());
         },
         kNoHubId},
    };
    for (const auto& c : cases) {
        // The order matters: the store is emptied before the services are rebuilt, so nothing of
        // the previous case is loaded, and the case is arranged only after signing in, since it
        // may alter the session. The mark comes last, to count the command's own requests alone.
        ASSERT_TRUE(temp.store()->clear());
        fresh();
        hub->sign_in();
        c.arrange();
        hub->mark();
        EXPECT_EQ(call("logic_deploy_config", R"({"txId":1})"), c.answer) << c.name;
        EXPECT_TRUE(hub->requests().empty()) << c.name;
    }
}

// An editor command that comes between the check and the read waits for the
// deployment: what is sent is what was checked.
TEST_F(LogicDeployCommands, AnEditDuringTheDeploymentWaitsAndTheCheckedConfigurationIsSent) {
    hub->sign_in();
    put_block("b", gate().id);
    ASSERT_TRUE(service->get_groups(kHub));  // the default room: one pass through the check
    // The configuration before the edit, with level 5. The body sent to the hub must equal this
    // one.
    const auto checked = deploy->get_config(kHub);
    ASSERT_TRUE(checked);
    hub->hub().enqueue("POST", "/v1/config/deploy/blocks", Reply::text(204, ""));
    hub->mark();

    auto edited = block("b", gate().id, kValid);
    edited.config["level"] = "7";
    // The future lets the hook wait for the edit with a time limit. Joining the thread inside the
    // hook would never return, because the edit cannot finish until the deployment does.
    std::promise<Result<void>> outcome;
    auto landed = outcome.get_future();
    std::thread editor;
    int passes = 0;
    // Called by the deploy service after its check and before its read. Should the service go
    // round again, the joinable test keeps a second editor from being started, and passes records
    // the extra round.
    deploy->between_check_and_read = [&] {
        ++passes;
        if (editor.joinable()) return;
        // Goes through the same entry point as an editor command, on its own thread, so that it
        // competes with the deployment for real. The locals it uses by reference stay alive until
        // the join below.
        editor = std::thread([&] {
            commons::logic::editor::Command command;
            command.cmd = commons::logic::editor::CommandType::UpdateBlock;
            command.data = edited.serialize();
            outcome.set_value(
                commons::logic::editor::execute_editor_command(*service, kHub, std::move(command)));
        });
        // Time enough for the edit to land if it could; it must not.
        EXPECT_EQ(landed.wait_for(500ms), std::future_status::timeout)
            << "the edit came between check and read";
    };
    EXPECT_EQ(call("logic_deploy_config", R"({"txId":3})"), "null");
    // Fails the test here if the hook never ran, since joining a thread that was not started
    // throws.
    ASSERT_TRUE(editor.joinable());
    // Joined only after the command has returned and the edit is free to go on. It also comes
    // before the later assertions, as destroying a thread that is still joinable ends the program.
    editor.join();
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    deploy->between_check_and_read = nullptr;
    EXPECT_EQ(passes, 1);

    const auto sent = hub->requests();
    ASSERT_EQ(sent.size(), 1u);
    // Still the configuration with level 5, although an edit to 7 was waiting when it was read.
    EXPECT_EQ(sent[0].body, commons::json::compact(*checked));
    // The edit was kept back, not lost.
    const auto result = landed.get();
    EXPECT_TRUE(result) << result.error().message();
    const auto blocks = service->get_blocks(kHub);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].config.at("level"), "7");
}

TEST_F(LogicDeployCommands, ProgramsStopAtTheFirstRefusal) {
    hub->sign_in();
    {
        // With no blocks there is nothing to send, and that is a success, not an error.
        Capture capture;
        EXPECT_EQ(call("logic_deploy_programs", R"({"txId":3})"), "null");
        EXPECT_TRUE(hub->requests().empty());
        EXPECT_TRUE(capture.contains("Deploying 0 programs to qhub, tx_id: 3"));
    }
    // Four blocks of three kinds, two of them sharing b-kind.
    add(kind("b-kind"));
    add(kind("c-kind"));
    put_block("one", gate().id);
    put_block("two", kind("b-kind").id);
    put_block("three", kind("c-kind").id);
    put_block("also-two", kind("b-kind").id);
    const std::string path = "/v1/config/deploy/program";
    // The replies are used in order: accept, refuse, accept. The third would let another program
    // through, so a loop that ran on after the refusal would show up as a third request.
    hub->hub().enqueue("PUT", path, Reply::text(204, ""));
    hub->hub().enqueue("PUT", path, Reply::json(409, std::string(kProblem)));
    hub->hub().enqueue("PUT", path, Reply::text(204, ""));
    EXPECT_EQ(call("logic_deploy_programs", R"({"txId":3})"), kProblemAnswer);
    const auto sent = hub->requests();
    // One accepted program and the refused one. The first is not taken back by this command; the
    // page just gets the hub's problem.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.header("Qnly-Tx-Id"), std::optional<std::string>("3"));
        EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix: the metadata comes first and its id leads it.
        EXPECT_EQ(r.body.rfind(R"({"mdata":{"id":")", 0), 0u) << r.body;
        EXPECT_NE(r.body.find(R"(,"source":"extern fn value() {\n  return 1\n}\n"})"), std::string::npos);
    }

    // Logic loaded for another hub is not the session's to deploy.
    service->init_repositories("hub-2");
    // Leaves the two requests above out of the count, so the empty list below speaks for this call
    // alone.
    hub->mark();
    EXPECT_EQ(call("logic_deploy_programs", R"({"txId":3})"), kNoHubId);
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(LogicDeployCommands, EndSendsTheIdAsPlainDecimal) {
    hub->sign_in();
    // The second reply is a success status too, but not 204. Its empty body is then decoded, which
    // fails.
    hub->hub().enqueue("POST", "/v1/config/deploy/end", Reply::text(204, ""));
    hub->hub().enqueue("POST", "/v1/config/deploy/end", Reply::text(200, ""));
    // 0 and 255 are the two ends of the range an id can take. Zero is a valid id, not a sign that
    // there is none.
    EXPECT_EQ(call("logic_deploy_end", R"({"txId":0})"), "null");
    EXPECT_EQ(call("logic_deploy_end", R"({"txId":255})"), other_error("error decoding response body"));
    const auto sent = hub->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Qnly-Tx-Id"), std::optional<std::string>("0"));
    EXPECT_EQ(sent[1].header("Qnly-Tx-Id"), std::optional<std::string>("255"));
    EXPECT_EQ(sent[0].body, "");
}

TEST_F(LogicDeployCommands, WithoutSessionOrGoodArgumentsNothingIsSent) {
    // No sign-in happens in this test. The block is there so that an empty store cannot be the
    // reason why nothing is sent.
    put_block("b", gate().id);
    struct Case {
        std::string_view command, args;
        std::string answer;
    };
    // The first four have good arguments and fail for want of a session. The last three also lack
    // a session but report the argument, so arguments are read first. 256 is one past the largest
    // id, and "1" is refused because a string is not turned into a number.
    const Case cases[] = {
        {"logic_deploy_start", "{}", kNoSessionAnswer},
        {"logic_deploy_config", R"({"txId":1})", kNoSessionAnswer},
        {"logic_deploy_programs", R"({"txId":1})", kNoSessionAnswer},
        {"logic_deploy_end", R"({"txId":1})", kNoSessionAnswer},
        {"logic_deploy_config", R"({"txId":256})",
         "error \"invalid args `txId` for command `logic_deploy_config`: invalid value: integer `256`, "
         "expected u8\""},
        {"logic_deploy_end", R"({"txId":"1"})",
         "error \"invalid args `txId` for command `logic_deploy_end`: invalid type: string \\\"1\\\", "
         "expected u8\""},
        {"logic_deploy_programs", "{}",
         "error \"invalid args `txId` for command `logic_deploy_programs`: command logic_deploy_programs "
         "missing "
         "required key txId\""},
    };
    for (const auto& c : cases) {
        Capture capture;
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
        // With a bad argument the command's own code is not entered, so it leaves no log line
        // either.
        if (c.answer != kNoSessionAnswer) {
            EXPECT_TRUE(capture.messages("qnly::logic").empty()) << c.command;
        }
    }
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(LogicDeployCommands, SampleLibraryLogicDeploysWholeAndRestoresFromTheHub) {
    {
        // The registry is changed under its exclusive lock, and the block ends the lock before the
        // services below need the descriptors.
        std::unique_lock lock(registry->lock);
        registry->repository.update(testkit::library::sample_library() / "blocks");
    }
    const db::LogicBlockDescriptorId adder{"acme", "adder", 1};
    const db::LogicBlockDescriptorId constant{"acme", "constant", 1};
    put_block("k", constant, {{"level", "3"}});
    put_block("sum", adder, {});
    ASSERT_TRUE(service->create_link(kHub, link("k", 1, "sum", 1)));
    LogicGroup room;
    room.id = BlockId{"r1"};
    room.name = "Kitchen";
    room.blocks = {{BlockId{"k"}, 1, 2}, {BlockId{"sum"}, 3, 4}};
    ASSERT_TRUE(service->create_group(kHub, room));
    hub->sign_in();

    // A hub that keeps what a transaction sends and answers its configuration with it.
    struct Kept {
        // Shared by the two handlers below. Each holds its own share of the object, so it lives as
        // long as they do.
        std::mutex mutex;
        std::string config;
    };
    auto kept = std::make_shared<Kept>();
    Reply started = Reply::text(204, "");
    started.headers = {{"Qnly-Tx-Id", "17"}};
    hub->on("POST", "/v1/config/deploy/start", started);
    hub->hub().on("POST", "/v1/config/deploy/blocks", [kept](const testkit::fake_server::RecordedRequest& r) {
        std::lock_guard lock(kept->mutex);
        kept->config = r.body;
        return Reply::text(204, "");
    });
    hub->on("PUT", "/v1/config/deploy/program", Reply::text(204, ""));
    hub->on("POST", "/v1/config/deploy/end", Reply::text(204, ""));
    // Gives back exactly the text that was deployed, which is what logic_get restores from further
    // down.
    hub->hub().on("GET", "/v1/config", [kept](const testkit::fake_server::RecordedRequest&) {
        std::lock_guard lock(kept->mutex);
        return Reply::json(200, kept->config);
    });

    EXPECT_EQ(call("logic_deploy_start", "{}"), "17");
    EXPECT_EQ(call("logic_deploy_config", R"({"txId":17})"), "null");
    EXPECT_EQ(call("logic_deploy_programs", R"({"txId":17})"), "null");
    EXPECT_EQ(call("logic_deploy_end", R"({"txId":17})"), "null");
    const auto sent = hub->requests();
    // The order of the requests is fixed, so the paths are compared as a list. Which program goes
    // first is left open, so their ids are collected in a set.
    std::vector<std::string> paths;
    std::set<std::string> programs;
    for (const auto& r : sent) {
        paths.push_back(r.method + " " + r.path());
        // Skipped because the id comes only with the reply to this request.
        if (r.path() == "/v1/config/deploy/start") continue;
        EXPECT_EQ(r.header("Qnly-Tx-Id"), std::optional<std::string>("17")) << r.path();
        // 53 characters take in the id and its closing quote: 16 for the opening text up to the
        // id, 36 for the UUID and 1 for the quote.
        if (r.path() == "/v1/config/deploy/program") programs.insert(r.body.substr(0, 53));
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"POST /v1/config/deploy/start", "POST /v1/config/deploy/blocks",
                                        "PUT /v1/config/deploy/program", "PUT /v1/config/deploy/program",
                                        "POST /v1/config/deploy/end"}));
    EXPECT_EQ(programs,
              (std::set<std::string>{R"({"mdata":{"id":")" + db::uuid_text(adder.uuid()) + "\"",
                                     R"({"mdata":{"id":")" + db::uuid_text(constant.uuid()) + "\""}));

    const std::string deployed = kept->config;
    // Empties the local logic, so whatever get_config returns afterwards must have come from the
    // hub.
    ASSERT_TRUE(service->clear(kHub));
    EXPECT_EQ(call("logic_get", "{}"), "null");
    const auto restored = deploy->get_config(kHub);
    ASSERT_TRUE(restored);
    // Parses a configuration and sorts its blocks by id, so that two of them compare equal even if
    // restoring has changed the order of the blocks.
    const auto in_order = [](std::string_view text) {
        auto config = commons::logic::block::from_text<commons::logic::block::LogicConfig>(text);
        EXPECT_TRUE(config) << text;
        std::sort(config->blocks.begin(), config->blocks.end(),
                  [](const auto& a, const auto& b) { return a.id.value < b.id.value; });
        return *config;
    };
    EXPECT_EQ(in_order(commons::json::compact(*restored)), in_order(deployed));
    // Makes sure that the two sides are not equal merely by being empty: the room went to the hub
    // and is in the kept text.
    EXPECT_EQ(in_order(deployed).groups.at(0).name, "Kitchen");
}

}  // namespace
