// The hub connection commands through the real bridge executable against the
// fake hub, run under testkit/keyring/run-with-keyring so that the tokens a
// sign-in saves go to a throw-away keyring. Every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/bridge_hub/bridge_hub.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/netns/netns.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testkit::bridge::log_file;
using testkit::bridge::log_shows;
using testkit::bridge::read_text;
using testkit::bridge_hub::Bridge;
using testkit::bridge_hub::Hub;
using testkit::bridge_hub::kHubId;
using testkit::bridge_hub::kPassword;
using testkit::fake_server::Reply;
using testkit::support::TempDir;

// Answers are compared as exact text; this is the one for a command that succeeds without a value.
const std::string kOkNull = R"({"ok":null})";
// Sent over the hub's stream by tests that need the bridge to learn something: afterwards
// "Kitchen" replaces "QH1" in the connection info, and the module list holds QH1.
const std::string kHubModuleFrame =
    R"({"t":"h","v":{"i":"QH1","n":"Kitchen","up":5,"ls":1700000000,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})";

// The JSON library writes object keys in sorted order, which fixes the text compared:
// other_error("invalid token") is {"error":{"kind":"other","message":"invalid token"}}.
std::string other_error(std::string_view text) {
    return json{{"error", {{"kind", "other"}, {"message", text}}}}.dump();
}

// Port 443 needs a network namespace of its own: the child that makes it
// runs the fake hub and the bridge there. First in the file, so that the
// process still has one thread when it forks.
int connect_on_port_443() {
    // The checks run in a forked child, where a failed gtest assertion would not reach the
    // parent's results. Each failure is therefore printed to stderr and turned into status 1. The
    // precision form of `%s` is needed because a string_view need not end in a null byte.
    const auto fail = [](std::string_view what, std::string_view got) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                     static_cast<int>(got.size()), got.data());
        return 1;
    };
    if (!testkit::netns::sh("ip link set lo up")) return fail("loopback", "ip link set lo up failed");
    auto hub = Hub::start(false, std::string(kHubId), "anna", 443);
    if (!hub) return fail("hub on 443", hub.error().message());
    TempDir home("qnly-conn443");
    testkit::bridge_hub::write_installation(home.path());
    Bridge bridge(QNLY_BRIDGE_EXE, home.path());
    if (!bridge.ready()) return fail("bridge", bridge.stderr_text());
    const json signin{{"host", "127.0.0.1"}, {"port", 443}, {"username", "anna"}, {"password", kPassword}};
    if (auto got = bridge.call("qhub_signin", signin.dump()); got != kOkNull) return fail("qhub_signin", got);
    // Unlike the sign-in arguments, these name no port, so the connect has to arrive at 443 by
    // default.
    const json qhub{{"address", "127.0.0.1"}, {"alias", "home"}, {"user", "anna"}, {"id", kHubId}};
    if (auto got = bridge.call("qhub_connect", json{{"qhub", qhub}}.dump()); got != kOkNull)
        return fail("qhub_connect", got);
    // The raw string needs the delimiter `x` because the text itself contains `)"`, which would
    // otherwise end the literal early.
    if (auto got = bridge.call("current_connection_info"); got != R"x({"ok":"QH1 (127.0.0.1)"})x")
        return fail("current_connection_info", got);
    const auto requests = (*hub)->requests();
    std::size_t upgrades = 0;
    for (const auto& r : requests) {
        // The default port never shows in the URL, so neither in the Host header.
        if (r.header("Host") != "127.0.0.1") return fail("Host", r.header("Host").value_or("none"));
        // Adds 1 for a match and 0 otherwise.
        upgrades += r.path() == "/v1/ws";
    }
    // One upgrade belongs to the sign-in and one to the connect that follows it.
    if (upgrades != 2) return fail("upgrades", std::to_string(upgrades));
    return 0;
}

TEST(ConnectionOnPort443, ConnectsToTheSavedEnvironmentOnTheDefaultPort) {
    const auto outcome = testkit::netns::run_in_new_namespace(connect_on_port_443, std::chrono::seconds(120));
    if (outcome.skipped) TESTKIT_UNAVAILABLE() << outcome.reason;
    // Status 0 means that each check in the child held; 1 means that one of them printed its
    // reason and stopped there.
    EXPECT_EQ(outcome.status, 0) << outcome.reason;
}

// Each test gets a new fixture object, and with it its own hub, home directory and bridge, so
// queued replies and request counts start fresh.
class Connection : public testing::Test {
  protected:
    // The installation is written before the bridge process starts on that home. A fatal failure
    // here keeps the test body from running, so the tests may use hub_ and bridge_ without
    // checking them.
    void SetUp() override {
        auto started = Hub::start();
        ASSERT_TRUE(started) << started.error().message();
        hub_ = std::move(*started);
        testkit::bridge_hub::write_installation(home_.path());
        bridge_ = std::make_unique<Bridge>(QNLY_BRIDGE_EXE, home_.path());
        ASSERT_TRUE(bridge_->ready()) << bridge_->stderr_text();
    }
    // Returns an empty string when there is no log file, and a check that something is absent
    // would pass on that. Tests first establish with log_shows that an expected line is there.
    std::string log() const {
        auto path = log_file(home_.path());
        return path ? read_text(*path) : std::string();
    }
    // Hands back the raw answer instead of asserting on it, so that it also serves sign-ins that
    // are meant to fail and those run on another thread.
    std::string signin() const { return bridge_->call("qhub_signin", hub_->signin_args()); }

    // Members are destroyed in reverse order: the bridge goes first, then the hub it talks to, and
    // the home directory last.
    TempDir home_{"qnly-conn"};
    std::unique_ptr<Hub> hub_;
    std::unique_ptr<Bridge> bridge_;
};

TEST_F(Connection, SigninPostsTheCredentialsAloneThenConnectsAndWarmsTheLists) {
    // Settles the starting state, so that the later answers can be put down to the sign-in.
    ASSERT_EQ(bridge_->call("current_connection_info"), R"({"error":"not connected to QHUB"})");
    ASSERT_EQ(signin(), kOkNull);

    const auto requests = hub_->requests();
    // Fatal, because the next lines index the first request.
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path(), "POST /v1/auth");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    // Compared as text, so an additional field or another key order would fail. The doubled braces
    // are fmt's escapes for single ones.
    EXPECT_EQ(requests[0].body, fmt::format(R"({{"username":"anna","passwd":"{}"}})", kPassword));
    // ElementsAre checks the order as well as the set. The lines are read without waiting, so the
    // three list requests must have reached the hub before the sign-in answered.
    EXPECT_THAT(hub_->request_lines(), ElementsAre("POST /v1/auth", "GET /v1/ws", "GET /v1/schedules",
                                                   "GET /v1/modes", "GET /v1/timezones"));
    // Starts at 1 because the sign-in request is the one that carries no bearer token.
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + hub_->auth().access_token()) << i;

    // The session's identity leaves the address empty even though the sign-in named a host; the
    // address shows only in the connection info below.
    EXPECT_EQ(bridge_->call("current_qhub_id"),
              R"({"ok":{"address":"","alias":"","user":"anna","id":"QH1"}})");
    EXPECT_EQ(bridge_->call("current_connection_info"), R"x({"ok":"QH1 (127.0.0.1)"})x");

    ASSERT_TRUE(hub_->server().wait_for_websocket_sessions(1, 5s));
    hub_->server().websocket_sessions()[0]->send_text(kHubModuleFrame);
    std::string info;
    // The frame is handled on its own time, so the command is polled: up to 100 rounds with 50 ms
    // pauses, about 5 s besides the calls themselves.
    for (int i = 0; i < 100 && info != R"x({"ok":"Kitchen (127.0.0.1)"})x"; ++i) {
        std::this_thread::sleep_for(50ms);
        info = bridge_->call("current_connection_info");
    }
    EXPECT_EQ(info, R"x({"ok":"Kitchen (127.0.0.1)"})x");

    // Shows that the log has content before the three absence checks below, which an empty log
    // would satisfy.
    EXPECT_TRUE(log_shows(home_.path(), "Successfully connected to qhub"));
    EXPECT_THAT(log(), Not(HasSubstr(kPassword)));
    EXPECT_THAT(log(), Not(HasSubstr(hub_->auth().refresh_token())));
    EXPECT_THAT(log(), Not(HasSubstr(hub_->auth().access_token())));
}

TEST_F(Connection, AnAddressThatIsNotDottedIpv4IsRefusedBeforeAnythingIsSent) {
    // Host names, an IPv6 address, an octet with a leading zero (some parsers read 010 as octal 8)
    // and a leading space. Both commands that take an address get each of them.
    for (const char* address : {"cloud", "hub.quenoly.test", "::1", "192.168.1.010", " 10.0.0.1"}) {
        const json qhub{{"address", address}, {"alias", "a"}, {"user", "anna"}, {"id", "QH1"}};
        EXPECT_EQ(bridge_->call("qhub_connect", json{{"qhub", qhub}}.dump()),
                  other_error("invalid IPv4 address"))
            << address;
        const json signin{{"host", address}, {"port", hub_->port()}, {"username", "anna"}, {"password", "x"}};
        EXPECT_EQ(bridge_->call("qhub_signin", signin.dump()), other_error("invalid IPv4 address"))
            << address;
    }
    // Read once after the loop, so it covers both commands for each address.
    EXPECT_THAT(hub_->requests(), testing::IsEmpty());
    EXPECT_EQ(bridge_->call("current_qhub_id"), R"({"error":"not connected to QHUB"})");
}

TEST_F(Connection, SchedulesFailingOnlyLogsAndTheOtherListsAreStillAsked) {
    // A queued reply answers one request and is then used up, so only the warm-up's request for
    // schedules fails.
    hub_->server().enqueue("GET", "/v1/schedules",
                           Reply::json(500, R"({"type":"about:blank","status":500,"title":"boom"})"));
    ASSERT_EQ(signin(), kOkNull);
    EXPECT_THAT(hub_->request_lines(), ElementsAre("POST /v1/auth", "GET /v1/ws", "GET /v1/schedules",
                                                   "GET /v1/modes", "GET /v1/timezones"));
    ASSERT_TRUE(log_shows(home_.path(), "Failed to populate schedules cache after connect: "));
    const std::string text = log();
    std::size_t lines = 0;
    // Searching on from `at + 1` steps past the match just found. One match in total means that
    // neither of the other two lists logged a failure.
    for (auto at = text.find("Failed to populate"); at != std::string::npos;
         at = text.find("Failed to populate", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_THAT(text, HasSubstr("[ERROR] Failed to populate schedules cache after connect: "));
}

TEST_F(Connection, AfterARequestedDisconnectReconnectDoesNothing) {
    ASSERT_EQ(signin(), kOkNull);
    // Taken after the sign-in has finished, so that any request made by the reconnect would change
    // the count.
    const std::size_t before = hub_->requests().size();
    EXPECT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    // The answer is `true` when there is nothing to reconnect, whereas the tests that drop the
    // stream get `false` from the reconnect that restores it.
    EXPECT_EQ(bridge_->call("qhub_reconnect"), R"({"ok":true})");
    EXPECT_EQ(hub_->requests().size(), before);
    EXPECT_EQ(bridge_->call("current_qhub_id"), R"({"error":"not connected to QHUB"})");
    EXPECT_EQ(bridge_->call("current_connection_info"), R"({"error":"not connected to QHUB"})");
}

TEST_F(Connection, ADroppedStreamEmitsDisconnectedAndReconnectRestoresIt) {
    // Opened before the sign-in, and the blank line that ends the response headers is awaited, so
    // the listener is in place before an event can be sent.
    testkit::bridge::EventStream events(bridge_->port(),
                                        testkit::bridge::request("GET", "/events", bridge_->auth(), ""));
    ASSERT_TRUE(events.wait_for("\r\n\r\n")) << events.received();
    ASSERT_EQ(signin(), kOkNull);
    ASSERT_TRUE(hub_->server().wait_for_websocket_sessions(1, 5s));
    hub_->server().websocket_sessions()[0]->drop();
    // Waiting for the event makes sure the bridge has noticed the drop; a reconnect asked for
    // sooner could still find the session standing.
    ASSERT_TRUE(events.wait_for("disconnected")) << events.received();
    EXPECT_EQ(bridge_->call("qhub_reconnect"), R"({"ok":false})");
    // The count includes sessions that have ended, so the dropped one and its replacement make
    // two.
    EXPECT_TRUE(hub_->server().wait_for_websocket_sessions(2, 5s));
}

// A hub found on the network names no user: the tokens of the hub signed in
// to never go to it.
TEST_F(Connection, ADiscoveredHubGetsNoForeignToken) {
    ASSERT_EQ(signin(), kOkNull);
    // Its id differs and it has no user, unlike the fixture's hub.
    auto other = Hub::start(false, "QH2", "");
    ASSERT_TRUE(other) << other.error().message();
    const json qhub{{"address", "127.0.0.1"}, {"alias", ""}, {"user", ""}, {"id", "QH2"}};
    const std::string answer = bridge_->call("qhub_connect", json{{"qhub", qhub}}.dump());
    // The other hub sees no request at all, as checked below, so this 401 is the bridge's own
    // answer and not a reply from the network.
    EXPECT_THAT(answer, HasSubstr(R"("kind":"problem")"));
    EXPECT_THAT(answer, HasSubstr(R"("status":401)"));
    EXPECT_TRUE(log_shows(home_.path(), "[WARN ] Unable to get session token"));
    EXPECT_THAT((*other)->requests(), testing::IsEmpty());
    // The failed connect leaves the session with the first hub in place.
    EXPECT_EQ(bridge_->call("current_qhub_id"),
              R"({"ok":{"address":"","alias":"","user":"anna","id":"QH1"}})");
}

// While the hub never answers the upgrade, the UI's reconnects every 100 ms
// share the one attempt under way.
TEST_F(Connection, ReconnectsAgainstAStalledHubRunOneAttemptAtATime) {
    testkit::bridge::EventStream events(bridge_->port(),
                                        testkit::bridge::request("GET", "/events", bridge_->auth(), ""));
    ASSERT_TRUE(events.wait_for("\r\n\r\n")) << events.received();
    ASSERT_EQ(signin(), kOkNull);
    ASSERT_TRUE(hub_->server().wait_for_websocket_sessions(1, 5s));
    // More stalls than the single attempt expected, so that a surplus attempt would hang as well
    // instead of getting connected.
    for (int i = 0; i < 3; ++i)
        hub_->server().enqueue_websocket("/v1/ws", testkit::fake_server::WsAnswer::stall());
    hub_->server().websocket_sessions()[0]->drop();
    ASSERT_TRUE(events.wait_for("disconnected")) << events.received();

    // Sized up front: each thread writes to its own element, and the vector must not reallocate
    // while they run.
    std::vector<std::string> answers(8);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // `i` is captured by value, since the loop goes on changing it while the thread runs.
        callers.emplace_back([&, i] { answers[i] = bridge_->call("qhub_reconnect"); });
        std::this_thread::sleep_for(100ms);
    }
    const auto upgrades = [&] {
        std::size_t n = 0;
        for (const auto& line : hub_->request_lines()) n += line == "GET /v1/ws";
        return n;
    };
    // The sign-in's upgrade plus one shared attempt. It is read before the joins, some 800 ms
    // after the first of the eight reconnects was asked for.
    EXPECT_EQ(upgrades(), 2u);
    for (auto& caller : callers) caller.join();
    // Callers that share an attempt also share its outcome; here that is an error, as the hub
    // never answers.
    for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
    EXPECT_THAT(answers[0], HasSubstr(R"("error")"));
}

TEST_F(Connection, ARefusedOrUnreadableSigninConnectsNothing) {
    const std::string problem = R"({"type":"about:blank","title":"Unauthorized","status":401,"instance":1})";
    // Answers are matched by their beginning, so the last case fixes the error's kind but not its
    // message. A problem body is reported as a problem with status 201 just as with 401, so a 2xx
    // status alone does not make a sign-in.
    const struct {
        Reply reply;
        std::string answer_part;
    } cases[] = {
        {Reply::json(401, problem),
         R"({"error":{"kind":"problem","message":{"type":"about:blank","title":"Unauthorized","status":401)"},
        {Reply::json(201, problem),
         R"({"error":{"kind":"problem","message":{"type":"about:blank","title":"Unauthorized","status":401)"},
        {Reply::json(200, "[1]"), other_error("Error reading response data")},
        {Reply::json(200, R"({"token_type":"Bearer","access_token":"x","refresh_token":"y"})"),
         R"({"error":{"kind":"other","message":")"},
    };
    for (const auto& c : cases) {
        // One reply is queued for each sign-in, so the cases cannot run into each other.
        hub_->server().enqueue("POST", "/v1/auth", c.reply);
        EXPECT_THAT(signin(), testing::StartsWith(c.answer_part)) << c.answer_part;
    }
    // No upgrade or list request follows any of the four sign-ins.
    EXPECT_THAT(hub_->request_lines(), testing::Each("POST /v1/auth"));
    EXPECT_EQ(bridge_->call("current_qhub_id"), R"({"error":"not connected to QHUB"})");
}

// One hub's modules and lists never show as another's.
TEST_F(Connection, SigningInToAnotherHubForgetsTheLastHubsModulesAndLists) {
    // Set before the sign-in, because it is the sign-in that fetches the lists.
    hub_->on("GET", "/v1/timezones", Reply::json(200, R"([{"i":1,"n":"Europe/Oslo"}])"));
    ASSERT_EQ(signin(), kOkNull);
    ASSERT_TRUE(hub_->server().wait_for_websocket_sessions(1, 5s));
    hub_->server().websocket_sessions()[0]->send_text(kHubModuleFrame);
    std::string modules;
    // The module list fills once the frame has been handled, so it is polled for about 5 s at
    // most. The test needs it filled, or the empty list checked later would prove nothing.
    for (int i = 0; i < 100 && modules.find("QH1") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        modules = bridge_->call("modules_find_all");
    }
    ASSERT_THAT(modules, HasSubstr("QH1"));

    // Same user but another hub id, and no disconnect in between: the change of hub alone must
    // clear what was held.
    auto other = Hub::start(false, "QH2", "anna");
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_EQ(bridge_->call("qhub_signin", (*other)->signin_args()), kOkNull);
    // The second hub has sent no frame and the Oslo entry was set on the first hub only, so either
    // one showing up here would be left over from QH1.
    EXPECT_EQ(bridge_->call("modules_find_all"), R"({"ok":[]})");
    EXPECT_EQ(bridge_->call("modules_get_timezones"), R"({"ok":[]})");
    EXPECT_EQ(bridge_->call("current_connection_info"), R"x({"ok":"QH2 (127.0.0.1)"})x");
}

// A reconnect to the same hub keeps what it has.
TEST_F(Connection, AReconnectToTheSameHubKeepsItsLists) {
    hub_->on("GET", "/v1/timezones", Reply::json(200, R"([{"i":1,"n":"Europe/Oslo"}])"));
    ASSERT_EQ(signin(), kOkNull);
    ASSERT_TRUE(hub_->server().wait_for_websocket_sessions(1, 5s));
    // Changed after the sign-in has fetched the list. If the reconnect emptied the cache or
    // fetched again, the last check would see `[]` instead of the Oslo entry.
    hub_->on("GET", "/v1/timezones", Reply::json(200, "[]"));
    hub_->server().websocket_sessions()[0]->drop();
    std::string answer;
    // This test has no event stream to tell when the drop is noticed, so it keeps asking until the
    // answer is the one a restored stream gives.
    for (int i = 0; i < 100 && answer != R"({"ok":false})"; ++i) {
        std::this_thread::sleep_for(50ms);
        answer = bridge_->call("qhub_reconnect");
    }
    ASSERT_EQ(answer, R"({"ok":false})");
    EXPECT_EQ(bridge_->call("modules_get_timezones"), R"({"ok":[{"i":1,"n":"Europe/Oslo"}]})");
}

// Waits (bounded) until the hub holds a request on that line.
bool hub_holds(const Hub& hub, std::string_view line) {
    // Up to 600 rounds of 50 ms, about 30 s, then false. Tests use it to know that a call made on
    // another thread has reached the hub before they act on it.
    for (int i = 0; i < 600; ++i) {
        for (const auto& seen : hub.request_lines())
            if (seen == line) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A disconnect asked for while a connect waits on the hub ends that connect.
TEST_F(Connection, ADisconnectDuringAConnectWins) {
    // The stall keeps the sign-in waiting on its upgrade, which leaves a window for the
    // disconnect.
    hub_->server().enqueue_websocket("/v1/ws", testkit::fake_server::WsAnswer::stall());
    std::string answer;
    // `call` returns only with the answer, so the sign-in needs a thread of its own.
    std::thread signing([&] { answer = signin(); });
    // Not fatal, so the test runs on to `join`: destroying a thread that is still joinable ends
    // the process.
    EXPECT_TRUE(hub_holds(*hub_, "GET /v1/ws"));
    EXPECT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    // `answer` is written by the thread and may be read only after this.
    signing.join();
    EXPECT_EQ(answer, other_error("disconnected during connect"));
    EXPECT_EQ(bridge_->call("current_qhub_id"), R"({"error":"not connected to QHUB"})");
    EXPECT_EQ(bridge_->call("modules_find_all"), R"({"ok":[]})");
}

// A second sign-in is not queued behind one a trickling hub holds: it
// answers by itself (a closed port refuses at once), and the held one ends.
TEST_F(Connection, ASecondSigninIsNotQueuedBehindAStalledOne) {
    testkit::fake_server::Reply trickle = testkit::fake_server::Reply::text(200, std::string(10000, ' '));
    // One byte every 2 s makes the 10000-byte body last 20000 s, over five hours, so the first
    // sign-in cannot end by itself within the test.
    trickle.trickle_piece = 1;
    trickle.trickle_pause = 2s;
    hub_->server().enqueue("POST", "/v1/auth", trickle);
    std::string first;
    std::thread signing([&] { first = signin(); });
    ASSERT_TRUE(hub_holds(*hub_, "POST /v1/auth"));
    const json closed{{"host", "127.0.0.1"}, {"port", 1}, {"username", "anna"}, {"password", "x"}};
    // Called while the first sign-in is still held; were it queued, it would not come back with
    // its own refusal.
    const std::string second = bridge_->call("qhub_signin", closed.dump());
    signing.join();
    EXPECT_THAT(second, testing::HasSubstr("Connection refused"));
    // The held sign-in is ended by the newer one, not by a timeout.
    EXPECT_THAT(first, testing::HasSubstr("was stopped"));
}

// A hub that trickles one byte every 2 s never trips the read bound; the
// whole-exchange bound (shortened here, yet long beside a busy machine's
// connect and handshake) ends the sign-in while the hub trickles, and names it.
TEST_F(Connection, ATricklingHubFailsTheSigninWithTheExchangeBound) {
    TempDir home{"qnly-bound"};
    testkit::bridge_hub::write_installation(home.path());
    // The bound is passed through the environment, which is set as the process starts, so this
    // test needs a bridge and a home apart from the fixture's. The 10000 ms come back as "10 s" in
    // the message checked below.
    Bridge bounded(QNLY_BRIDGE_EXE, home.path(), {{"QNLY_HUB_EXCHANGE_BOUND_MS", "10000"}});
    ASSERT_TRUE(bounded.ready()) << bounded.stderr_text();
    testkit::fake_server::Reply trickle = testkit::fake_server::Reply::text(200, std::string(10000, ' '));
    trickle.trickle_piece = 1;
    trickle.trickle_pause = 2s;
    hub_->server().enqueue("POST", "/v1/auth", trickle);
    EXPECT_THAT(bounded.call("qhub_signin", hub_->signin_args()),
                HasSubstr(fmt::format("the exchange with 127.0.0.1:{} took longer than its bound of 10 s",
                                      hub_->port())));
    // The request reached the hub: the cut came while it trickled, not while connecting.
    EXPECT_THAT(hub_->request_lines(), testing::Contains("POST /v1/auth"));
}

// Exit is not held by a hub call in flight.
TEST_F(Connection, ExitEndsWithAStalledHubCallInFlight) {
    hub_->server().enqueue("POST", "/v1/auth", testkit::fake_server::Reply::stall());
    // The answer is dropped, since the exit cuts the call off.
    std::thread signing([&] { (void)signin(); });
    // Only once the hub holds the request is the call in flight, which is the state that the exit
    // has to cope with.
    ASSERT_TRUE(hub_holds(*hub_, "POST /v1/auth"));
    (void)bridge_->call("plugin:process|exit", R"({"code":0})");
    // The call's own bound is 120 s; ten times the quiet figure is far below it.
    const auto status = bridge_->wait_exit(60s);
    // Joined before the fatal check, so a bridge that fails to exit is still reported as a test
    // failure.
    signing.join();
    ASSERT_TRUE(status.has_value()) << bridge_->stderr_text();
    // The code given to the exit command.
    EXPECT_EQ(*status, 0);
}

// The counterpart of Connection for cloud connects: the fake hub plays the relay, and the
// installation names it as the place to go.
class CloudConnection : public testing::Test {
  protected:
    void SetUp() override {
        // The relay has to run first, since its port goes into the installation, and that has to
        // be written before the bridge starts on it.
        auto relay = Hub::start(true);
        ASSERT_TRUE(relay) << relay.error().message();
        relay_ = std::move(*relay);
        testkit::bridge_hub::write_installation(home_.path(), fmt::format("localhost:{}", relay_->port()));
        bridge_ = std::make_unique<Bridge>(QNLY_BRIDGE_EXE, home_.path());
        ASSERT_TRUE(bridge_->ready()) << bridge_->stderr_text();
    }

    TempDir home_{"qnly-cloud"};
    std::unique_ptr<Hub> relay_;
    std::unique_ptr<Bridge> bridge_;
};

TEST_F(CloudConnection, ArgumentsThatNameNoHubAreRefused) {
    // Explicit nulls count the same as missing arguments. The last token has its three
    // dot-separated parts, but '%' is no base64url character, so the middle one cannot be decoded.
    const struct {
        std::string args;
        std::string answer;
    } cases[] = {
        {"{}", other_error("either token or qhub_id required")},
        {R"({"qhub":null,"token":null})", other_error("either token or qhub_id required")},
        {R"({"token":"no-dot-here"})", other_error("invalid token")},
        {R"({"token":"a.%%%.b"})", other_error("invalid token")},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_->call("qhub_cloud_connect", c.args), c.answer) << c.args;
    // All four are turned down by the bridge itself, before it contacts the relay.
    EXPECT_THAT(relay_->requests(), testing::IsEmpty());
}

// The command saves nothing itself: only the pair the relay rotates a pasted
// token into is kept, by the session's token task.
TEST_F(CloudConnection, APastedTokenConnectsThroughTheRelayAndOnlyItsRotationIsSaved) {
    const json args{{"token", relay_->auth().refresh_token()}};
    // Makes the first refresh fail. That connect must leave nothing saved, and the same token
    // still works for the second try, because the queued reply stood in for the relay's own
    // rotation.
    relay_->server().enqueue("GET", testkit::hub_auth::kRefreshRoute, Reply::json(401, R"({"status":401})"));
    EXPECT_EQ(bridge_->call("qhub_cloud_connect", args.dump()), other_error("failed to refresh token"));
    EXPECT_EQ(bridge_->call("settings_get_qhubs"), R"({"ok":[]})");

    ASSERT_EQ(bridge_->call("qhub_cloud_connect", args.dump()), kOkNull);
    EXPECT_THAT(relay_->request_lines(), testing::Contains("GET /v1/ws"));
    EXPECT_EQ(bridge_->call("current_connection_info"), R"x({"ok":"QH1 (localhost)"})x");
    // The warm-up goes with the pair the connect was rotated to: no second rotation.
    EXPECT_EQ(relay_->auth().refreshes(), 1u);
    ASSERT_TRUE(log_shows(home_.path(), "Successfully connected to qhub"));
    // `log_file` may be dereferenced because the fatal check above has already found a line in the
    // log.
    EXPECT_THAT(read_text(*log_file(home_.path())), Not(HasSubstr("Failed to populate")));
    // The entry is saved under the address "cloud", although the connection info names the host
    // "localhost".
    EXPECT_EQ(bridge_->call("settings_get_qhubs"),
              R"({"ok":[{"address":"cloud","alias":"","user":"anna","id":"QH1"}]})");
}

TEST_F(CloudConnection, ASavedEnvironmentConnectsThroughTheRelay) {
    // Signing in and disconnecting leaves saved tokens but no live session, which is what the
    // cloud connect then starts from.
    ASSERT_EQ(bridge_->call("qhub_signin", relay_->signin_args()), kOkNull);
    ASSERT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    const json qhub{{"address", "cloud"}, {"alias", "x"}, {"user", "anna"}, {"id", "QH1"}};
    ASSERT_EQ(bridge_->call("qhub_cloud_connect", json{{"qhub", qhub}}.dump()), kOkNull);
    EXPECT_EQ(bridge_->call("current_connection_info"), R"x({"ok":"QH1 (localhost)"})x");
    // The address "cloud" and the alias "x" given to the connect do not come back in the session's
    // identity.
    EXPECT_EQ(bridge_->call("current_qhub_id"),
              R"({"ok":{"address":"","alias":"","user":"anna","id":"QH1"}})");
}

// Connecting again after a sign-out wants the session again: the stream's
// next drop reconnects. Signed out again, a reconnect does nothing.
TEST_F(CloudConnection, AConnectAfterASignOutReconnectsAfterADrop) {
    ASSERT_EQ(bridge_->call("qhub_signin", relay_->signin_args()), kOkNull);
    ASSERT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    const json qhub{{"address", "cloud"}, {"alias", "x"}, {"user", "anna"}, {"id", "QH1"}};
    ASSERT_EQ(bridge_->call("qhub_cloud_connect", json{{"qhub", qhub}}.dump()), kOkNull);
    // Sessions of the sign-in and of the cloud connect; the first has ended but still counts.
    ASSERT_TRUE(relay_->server().wait_for_websocket_sessions(2, 30s));
    // The newest session is the live one.
    relay_->server().websocket_sessions().back()->drop();
    std::string answer;
    // The bridge may not have noticed the drop at once, so the reconnect is repeated, for up to
    // 200 rounds of 50 ms or about 10 s, and the pause is skipped once it succeeds.
    for (int i = 0; i < 200 && answer != R"({"ok":false})"; ++i) {
        answer = bridge_->call("qhub_reconnect");
        if (answer != R"({"ok":false})") std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(answer, R"({"ok":false})");
    // Two earlier sessions plus the restored one.
    EXPECT_TRUE(relay_->server().wait_for_websocket_sessions(3, 30s));
    EXPECT_EQ(bridge_->call("current_connection_info"), R"x({"ok":"QH1 (localhost)"})x");

    ASSERT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    // Taken after the disconnect, so that only requests caused by the reconnect would show.
    const std::size_t before = relay_->requests().size();
    EXPECT_EQ(bridge_->call("qhub_reconnect"), R"({"ok":true})");
    EXPECT_EQ(relay_->requests().size(), before);
}

// A disconnect asked for while a cloud connect waits on the relay ends it,
// and leaves nothing for a reconnect.
TEST_F(CloudConnection, ADisconnectDuringAConnectAfterASignOutWins) {
    ASSERT_EQ(bridge_->call("qhub_signin", relay_->signin_args()), kOkNull);
    ASSERT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    // Queued after the sign-in, whose own upgrade would otherwise have taken the stall.
    relay_->server().enqueue_websocket("/v1/ws", testkit::fake_server::WsAnswer::stall());
    const auto upgrades = [&] {
        std::size_t n = 0;
        for (const auto& line : relay_->request_lines()) n += line == "GET /v1/ws";
        return n;
    };
    // The sign-in has already left one upgrade line, so merely finding such a line would not show
    // that the cloud connect is waiting. The count has to reach 2.
    ASSERT_EQ(upgrades(), 1u);
    const json qhub{{"address", "cloud"}, {"alias", "x"}, {"user", "anna"}, {"id", "QH1"}};
    std::string answer;
    std::thread connecting([&] {
        answer = bridge_->call("qhub_cloud_connect", json{{"qhub", qhub}}.dump());
    });
    // Waits at most about 30 s for the second upgrade to reach the relay, so that the disconnect
    // falls within the connect.
    for (int i = 0; i < 600 && upgrades() < 2; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(upgrades(), 2u);
    EXPECT_EQ(bridge_->call("qhub_disconnect"), kOkNull);
    connecting.join();
    EXPECT_EQ(answer, other_error("disconnected during connect"));
    const std::size_t before = relay_->requests().size();
    // `true` with an unchanged request count means that the interrupted connect left no session to
    // restore.
    EXPECT_EQ(bridge_->call("qhub_reconnect"), R"({"ok":true})");
    EXPECT_EQ(relay_->requests().size(), before);
    EXPECT_EQ(bridge_->call("current_qhub_id"), R"({"error":"not connected to QHUB"})");
}

}  // namespace
