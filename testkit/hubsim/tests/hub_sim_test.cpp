// The simulated hub through the application's own HTTPS client and test PKI:
// each route's exact status and body, writes showing in later reads and
// pushes, the token road (expire, refresh, rotation, revocation), faults, and
// the application's readers accepting every fixture record and push.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "commons/cloud/client/firmware.hpp"
#include "commons/events/event.hpp"
#include "commons/json/record.hpp"
#include "commons/logic_config/modes/operation_mode.hpp"
#include "commons/logic_config/schedules/schedule.hpp"
#include "commons/modules/model/module.hpp"
#include "commons/modules/timezones/timezone.hpp"
#include "commons/qhub/message/ws_message.hpp"
#include "commons/qhub/telemetry/telemetry.hpp"
#include "commons/qhub/token/token.hpp"
#include "commons/text/base64.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "commons/users/users.hpp"
#include "testkit/fake_server/ws_probe.hpp"
#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/hubsim/control.hpp"
#include "testkit/hubsim/handlers.hpp"
#include "testkit/hubsim/hub_sim.hpp"
#include "testkit/hubsim/state.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/eventually.hpp"

namespace {

namespace json = commons::json;
namespace tls = commons::tls;
using namespace std::chrono_literals;
using testkit::fake_server::WsFrame;
using testkit::fake_server::WsProbe;
using testkit::fake_server::WsProbeOptions;
using testkit::hubsim::Fault;
using testkit::hubsim::HubSim;

// The start of the fixed clock. Last-seen times, firmware times and event times in the expected
// texts are all built from it.
constexpr std::uint64_t kSimT0 = 1'765'000'000;
// Given to the simulator as its password at start. Several request bodies below spell the same
// text out as a literal, so the two have to change together.
constexpr std::string_view kPassword = "pw-for-tests";

// Hub, clients and firmware server all take their certificates from this one shared PKI; it also
// holds a client identity of another CA for the refusal tests.
const testkit::pki::TestPki& sim_pki() { return testkit::pki::shared(); }

// The exact refusal text, as `send` returns it. sim_problem(401, 2) has no code key at all, while
// sim_problem(401, 1, 1) ends in `"instance":1,"code":1}`.
std::string sim_problem(unsigned status, int instance, std::optional<int> code = std::nullopt) {
    return fmt::format(
        R"({} {{"type":"about:blank","title":null,"status":{},"detail":null,"instance":{}{}}})", status,
        status, instance, code ? fmt::format(R"(,"code":{})", *code) : "");
}

std::shared_ptr<tls::HttpsClient> client_with(const testkit::pki::Issued& identity,
                                              std::string server_name = sim_pki().hub_host_name) {
    tls::ClientOptions options;
    options.hub_host_name = std::move(server_name);
    // Generous limits, so that a busy machine doesn't turn an ordinary exchange into a failure.
    // The test of stalled answers makes its own client with a short one.
    options.timeouts = {30000ms, 30000ms};
    auto made = tls::HttpsClient::create(*tls::read_ca_root(sim_pki().ca.root().cert_der),
                                         *tls::read_identity(identity.identity_pem()), options);
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : nullptr;
}

// A running simulator, a client and a signed-in admin for each test. Derived fixtures change the
// clock and the periods in their constructors, which works because the test object is fully built
// before SetUp reads those members.
class HubSimTest : public ::testing::Test {
  public:
    // The order is fixed: the client needs a running hub to talk to, and the sign-in needs the
    // client. The sign-in also means the request log is not empty when a test starts, so tests on
    // the log count from a mark.
    void SetUp() override {
        testkit::hubsim::Options options;
        options.tls = {sim_pki().hub_server.cert_pem, sim_pki().hub_server.key_pem,
                       sim_pki().ca.root().cert_der};
        options.password = std::string(kPassword);
        // With a value the hub's clock stands still until a test advances it; with none it runs
        // with the wall clock.
        options.fixed_clock = clock;
        options.random_seed = 7;
        options.ping_period = ping_period;
        options.status_period = status_period;
        auto started = HubSim::start(std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        sim = std::move(*started);
        client = client_with(sim_pki().client);
        ASSERT_TRUE(client);
        auto pair = sign_in("admin", kPassword);
        ASSERT_TRUE(pair);
        tokens = *pair;
    }

    // "STATUS BODY" of one exchange.
    std::string send(std::string_view method, std::string_view path, std::string_view body = "",
                     std::optional<std::string> bearer = std::nullopt) {
        tls::Request r;
        // Anything that is none of the four named methods is sent as DELETE, so a new method needs
        // its own branch here.
        r.method = method == "GET"     ? tls::Method::Get
                   : method == "POST"  ? tls::Method::Post
                   : method == "PUT"   ? tls::Method::Put
                   : method == "PATCH" ? tls::Method::Patch
                                       : tls::Method::Delete;
        r.url = sim->url(path);
        r.bearer_token = std::move(bearer);
        // An empty text sends no body at all. The sign-in rows rely on this: a missing body
        // answers code -1, a body that is there but is not JSON answers -5.
        if (!body.empty()) r.body = tls::Body::json(std::string(body));
        auto got = client->send(r);
        // A failed exchange becomes text starting with "error", which can't equal any "STATUS
        // BODY" a test expects, so the reason appears in the failure message.
        if (!got) return "error " + got.error().message();
        return fmt::format("{} {}", got->status, got->body);
    }

    // Uses the token pair from SetUp and never refreshes it. Once a test expires the access tokens
    // or moves the clock far enough, these requests answer 401.
    std::string signed_send(std::string_view method, std::string_view path, std::string_view body = "") {
        return send(method, path, body, tokens.access_token);
    }

    // Gives nothing both for a refused sign-in and for a reply that can't be read. Name and
    // password are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
    std::optional<tls::AccessTokenResponse> sign_in(std::string_view user, std::string_view password) {
        auto got =
            send("POST", "/v1/auth", fmt::format(R"({{"username":"{}","passwd":"{}"}})", user, password));
        if (!got.starts_with("200 ")) return std::nullopt;
        auto read = json::read_text<tls::AccessTokenResponse>(got.substr(4));
        if (!read) return std::nullopt;
        return *read;
    }

    // Members are destroyed in reverse order, so with the hub declared first the client goes away
    // before the server it talks to.
    std::unique_ptr<HubSim> sim;
    std::shared_ptr<tls::HttpsClient> client;
    tls::AccessTokenResponse tokens;
    // Ten seconds keeps pings out of the way of tests that don't look at the stream; the stream
    // fixtures shorten it.
    std::chrono::milliseconds ping_period{10'000};
    std::optional<std::uint64_t> clock = kSimT0;
    std::optional<std::chrono::milliseconds> status_period;
};

TEST_F(HubSimTest, SignInGivesTokensTheApplicationReads) {
    EXPECT_EQ(tokens.token_type, "Bearer");
    for (const std::string* token : {&tokens.access_token, &tokens.refresh_token}) {
        // Two dots mean the three parts of a JWT. None of the characters "=", "+" and "/" may
        // occur, since the parts are base64url without padding.
        EXPECT_EQ(std::ranges::count(*token, '.'), 2);
        EXPECT_EQ(token->find_first_of("=+/"), std::string::npos) << *token;
    }
    auto access = commons::qhub::token::AccessToken::from_text(tokens.access_token);
    ASSERT_TRUE(access) << access.error().message();
    EXPECT_EQ(access->get_qhub_id(), sim->hub_id());
    EXPECT_EQ(access->get_user(), "admin");
    EXPECT_EQ(access->allow(), std::vector<std::string>{"admin"});
    auto refresh = commons::qhub::token::RefToken::from_text(tokens.refresh_token);
    ASSERT_TRUE(refresh) << refresh.error().message();
    EXPECT_EQ(refresh->get_qhub_id(), sim->hub_id());
    EXPECT_EQ(refresh->get_user(), "admin");
}

struct Row {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    // Which token goes with the request: none, the valid access token, the refresh token in its
    // place, or the access token with its signature replaced.
    enum { None, Access, Refresh, Forged } bearer;
    std::string expected;
};

// All rows run in order against one simulator, and the list rows expect the seed's exact text. A
// row that changes a listed record would have to come after them.
TEST_F(HubSimTest, EveryRouteAnswersItsExactStatusAndBody) {
    // Some pairs belong together. An unknown user answers just like a wrong password, so the reply
    // doesn't tell which it was. The locked user gives the right password and still gets its own
    // code. An escaped slash is decoded after the path is split: "admin%2Fx" is one id that no
    // user has (instance 8), while "admin/x" has a segment too many and matches no route (instance
    // 3).
    const std::vector<Row> rows = {
        {"wrong password", "POST", "/v1/auth", R"({"username":"admin","passwd":"nope"})", Row::None,
         sim_problem(401, 1, 1)},
        {"unknown user", "POST", "/v1/auth", R"({"username":"nobody","passwd":"nope"})", Row::None,
         sim_problem(401, 1, 1)},
        {"locked user", "POST", "/v1/auth", R"({"username":"locked","passwd":"pw-for-tests"})", Row::None,
         sim_problem(401, 1, 2)},
        {"sign-in body not JSON", "POST", "/v1/auth", "{", Row::None, sim_problem(400, 9, -5)},
        {"sign-in body missing", "POST", "/v1/auth", "", Row::None, sim_problem(400, 9, -1)},
        {"no token", "GET", "/v1/modes", "", Row::None, sim_problem(401, 2)},
        {"forged token", "GET", "/v1/modes", "", Row::Forged, sim_problem(401, 2)},
        {"refresh token as access token", "GET", "/v1/modes", "", Row::Refresh, sim_problem(401, 2)},
        {"access token as refresh token", "GET", "/v1/auth/refresh", "", Row::Access, sim_problem(401, 2)},
        {"modes", "GET", "/v1/modes", "", Row::Access,
         R"(200 [{"i":1,"n":"Home"},{"i":2,"n":"Away"},{"i":3,"n":"Night"}])"},
        {"time zones", "GET", "/v1/timezones", "", Row::Access,
         R"(200 [{"i":0,"n":"UTC"},{"i":1,"n":"Europe/Warsaw"},{"i":2,"n":"Europe/Berlin"},{"i":3,"n":"America/New_York"}])"},
        {"labels", "GET", "/v1/iam/labels", "", Row::Access,
         R"(200 [{"i":"home","d":"Every module of the house"},{"i":"lights","d":"Lighting"},{"i":"garage","d":"Garage and drive"}])"},
        {"roles", "GET", "/v1/iam/roles", "", Row::Access,
         R"(200 [{"i":"admin","r":["operator","viewer"],"p":["iam:*","modules:*","logic:*"]},{"i":"operator","r":["viewer"],"p":["modules:write"]},{"i":"viewer","r":[],"p":["modules:read","events:read"]}])"},
        {"users without passwords", "GET", "/v1/iam/users", "", Row::Access,
         R"(200 [{"i":"admin","n":"Administrator","f":0,"g":[1]},{"i":"guest","n":"Guest","f":0,"g":[2]},{"i":"locked","n":"Locked user","f":1,"g":[2]}])"},
        {"events", "GET", "/v1/events", "", Row::Access,
         R"(200 [{"t":1764990000,"k":{"s":2,"g":1,"c":1},"c":1,"m":"1000000001","d":null},{"t":1764993600,"k":{"s":1,"g":2,"c":1},"c":2,"m":"4000000001","d":[{"n":0,"v":"-40"}]},{"t":1764997200,"k":{"s":0,"g":2,"c":2},"c":3,"m":"5000000001","d":[{"n":0,"v":"1"},{"n":1,"v":"850"}]}])"},
        {"locate", "POST", "/v1/locate/2000000001", "", Row::Access, "204 "},
        {"unknown route", "GET", "/v1/nothing", "", Row::Access, sim_problem(404, 3)},
        {"id where none is taken", "DELETE", "/v1/modes/1", "", Row::Access, sim_problem(404, 3)},
        {"group add without its slash", "PUT", "/v1/iam/groups", R"({"n":"x"})", Row::Access,
         sim_problem(404, 3)},
        {"unknown module", "PATCH", "/v1/modules/9999", R"({"n":"x"})", Row::Access, sim_problem(404, 5)},
        {"unknown module to locate", "POST", "/v1/locate/9999", "", Row::Access, sim_problem(404, 5)},
        {"broken escape in an id", "PATCH", "/v1/modules/%zz", R"({"n":"x"})", Row::Access,
         sim_problem(400, 9, -9)},
        {"cut escape in an id", "PATCH", "/v1/iam/users/ab%2", R"({"n":"x"})", Row::Access,
         sim_problem(400, 9, -9)},
        {"escaped slash stays in one id", "PATCH", "/v1/iam/users/admin%2Fx", R"({"n":"x"})", Row::Access,
         sim_problem(404, 8)},
        {"an id of two segments", "PATCH", "/v1/iam/users/admin/x", R"({"n":"x"})", Row::Access,
         sim_problem(404, 3)},
        {"body not JSON", "PATCH", "/v1/modules/2000000001", "{", Row::Access, sim_problem(400, 9, -5)},
        {"register write without value", "PATCH", "/v1/modules/2000000001/registers", R"({"i":0})",
         Row::Access, sim_problem(400, 9, -5)},
        {"register out of range", "PATCH", "/v1/modules/2000000001/registers", R"({"i":300,"v":1})",
         Row::Access, sim_problem(400, 9, -5)},
        {"register the module lacks", "PATCH", "/v1/modules/2000000001/registers", R"({"i":9,"v":1})",
         Row::Access, sim_problem(400, 9, -8)},
        {"properties with neither key", "PATCH", "/v1/modules/2000000001", "{}", Row::Access,
         sim_problem(400, 9, -2)},
        {"token for an unknown user", "POST", "/v1/auth/gen", R"({"u":"nobody"})", Row::Access,
         sim_problem(404, 8)},
        {"user added twice", "PUT", "/v1/iam/users", R"({"i":"admin","n":"A","p":"x"})", Row::Access,
         sim_problem(400, 8)},
        {"unknown group", "PATCH", "/v1/iam/groups", R"({"i":77,"n":"x"})", Row::Access, sim_problem(404, 8)},
        {"unknown mode", "DELETE", "/v1/modes", R"({"i":77})", Row::Access, sim_problem(404, 9)},
    };
    for (const Row& row : rows) {
        // Stays empty for rows without a token, so the request then carries no token at all
        // instead of an empty one.
        std::optional<std::string> bearer;
        if (row.bearer == Row::Access) bearer = tokens.access_token;
        if (row.bearer == Row::Refresh) bearer = tokens.refresh_token;
        // Keeps header and payload with their last dot and swaps only the signature: "h.p.s"
        // becomes "h.p.AAAA". The claims stay valid, so only the signature check can refuse it.
        if (row.bearer == Row::Forged)
            bearer = tokens.access_token.substr(0, tokens.access_token.rfind('.') + 1) + "AAAA";
        EXPECT_EQ(send(row.method, row.path, row.body, bearer), row.expected) << row.name;
    }
}

TEST_F(HubSimTest, TheApplicationsReadersAcceptEveryListReply) {
    // Checks the status, then cuts off the four characters "200 " so that a reader gets the bare
    // body.
    const auto body = [&](std::string_view path) {
        auto got = signed_send("GET", path);
        EXPECT_TRUE(got.starts_with("200 ")) << path << ": " << got;
        return got.substr(4);
    };
    // The readers return different result types, so each is wrapped to say only whether it
    // accepted the text. Groups, schedules and telemetry have no exact-text row in the route
    // table; here they are at least read.
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> rows = {
        {"/v1/iam/users", [](const std::string& b) { return commons::users::read_users(b).has_value(); }},
        {"/v1/iam/groups", [](const std::string& b) { return commons::users::read_groups(b).has_value(); }},
        {"/v1/iam/roles", [](const std::string& b) { return commons::users::read_roles(b).has_value(); }},
        {"/v1/iam/labels", [](const std::string& b) { return commons::users::read_labels(b).has_value(); }},
        {"/v1/modes",
         [](const std::string& b) {
             return commons::logic_config::modes::read_operation_modes(b).has_value();
         }},
        {"/v1/schedules",
         [](const std::string& b) {
             return commons::logic_config::schedules::read_schedules(b).has_value();
         }},
        {"/v1/timezones",
         [](const std::string& b) { return commons::modules::timezones::read_timezones(b).has_value(); }},
        {"/v1/events", [](const std::string& b) { return commons::events::read_events(b).has_value(); }},
        {"/v1/telemetry/tcp",
         [](const std::string& b) { return commons::qhub::read_telemetry(b).has_value(); }},
    };
    for (const auto& [path, reads] : rows) EXPECT_TRUE(reads(body(path))) << path;
}

TEST(HubSimRuns, AFixedClockSeedAndKeyRepeatTheTokensAndKeepThemValid) {
    // Starts a hub in which only the random seed differs between runs. The signing key is given
    // outright, as the last check needs one run to accept a token signed by another.
    const auto run = [](std::uint64_t seed) {
        testkit::hubsim::Options options;
        options.tls = {sim_pki().hub_server.cert_pem, sim_pki().hub_server.key_pem,
                       sim_pki().ca.root().cert_der};
        options.password = std::string(kPassword);
        options.signing_key = std::string(32, 'k');
        options.fixed_clock = kSimT0;
        options.random_seed = seed;
        return HubSim::start(std::move(options));
    };
    auto client = client_with(sim_pki().client);
    // Returns the whole reply body so that two runs can be compared as text. A failed exchange
    // gives its error text, which the later read of the reply would refuse.
    const auto sign_in = [&](HubSim& sim) {
        tls::Request r{tls::Method::Post,
                       sim.url("/v1/auth"),
                       {},
                       std::nullopt,
                       tls::Body::json(R"({"username":"admin","passwd":"pw-for-tests"})")};
        auto got = client->send(r);
        return got ? got->body : got.error().message();
    };
    // The first hub is gone before the next one starts, so equal replies can't come from shared
    // state. The second stays up while the third comes and goes.
    std::string first, again, other;
    {
        auto sim = run(1);
        ASSERT_TRUE(sim);
        first = sign_in(**sim);
    }
    auto sim = run(1);
    ASSERT_TRUE(sim);
    again = sign_in(**sim);
    {
        auto another = run(2);
        ASSERT_TRUE(another);
        other = sign_in(**another);
    }
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // A token of an earlier run is good in this one: the key is what counts.
    auto reply = json::read_text<tls::AccessTokenResponse>(other);
    ASSERT_TRUE(reply);
    // This token was issued by the run with seed 2, which has already ended, and is shown to the
    // run with seed 1. It passes because clock and key are the same in both.
    tls::Request r{tls::Method::Get, (*sim)->url("/v1/modes"), {}, reply->access_token, std::nullopt};
    EXPECT_EQ(client->send(r)->status, 200u);
}

// Reads the simulator's state, writes it again and compares the two texts. The fixture form
// includes the passwords, which is why the first account still has the one given at start.
TEST_F(HubSimTest, StatePassesThroughTheFixtureFormUnchanged) {
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->to_fixture(), sim->state());
    EXPECT_EQ(state->accounts.front().password, kPassword);
}

TEST(HubSimFixture, TheSeedHoldsWhatTheApplicationReads) {
    auto state = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(state) << state.error().message();
    std::vector<std::uint32_t> kinds;
    for (const auto& m : state->modules) {
        auto module = commons::modules::model::Module::try_from(m);
        EXPECT_TRUE(module) << m.i;
        kinds.push_back(m.t);
    }
    // The order counts as well as the kinds: the first module is the hub itself, and other tests
    // find modules by the ids that come with this list.
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 20}));
    EXPECT_EQ(state->modules.front().n, "Simulated hub");
    // The lowest flag bit marks a locked user, and the sign-in tests need exactly one such account
    // in the seed.
    EXPECT_EQ(std::ranges::count_if(state->accounts, [](const auto& a) { return (a.user.flags & 1u) != 0; }),
              1);
    EXPECT_EQ(state->modes.size(), 3u);
    EXPECT_EQ(state->schedules.size(), 2u);
    // The frames a new session is greeted with must all pass the application's own message reader,
    // for each kind of module in the seed.
    for (const auto& frame : testkit::hubsim::module_frames(*state))
        EXPECT_TRUE(commons::qhub::WsMessage::from_text(frame)) << frame;
}

TEST(HubSimFixture, BrokenFixturesAreRefusedWithTheReadersText) {
    // The last row shows where a position points. Counted from the start of the whole fixture,
    // column 21 is the brace that closes the module object, the place where the reader knows that
    // `up` is missing.
    const std::pair<std::string, std::string> rows[] = {
        {"[]", "fixture: not a JSON object"},
        {"{}", "fixture: missing field `modules`"},
        {R"({"modules":[{"i":"1"}]})", "fixture `modules`: missing field `up` at line 1 column 21"},
    };
    for (const auto& [text, error] : rows) {
        auto state = testkit::hubsim::State::from_fixture(text);
        // Stops the test if a broken fixture is accepted, because the next line reads the error,
        // which exists only on failure.
        ASSERT_FALSE(state) << text;
        EXPECT_EQ(state.error().message(), error);
    }
}

TEST_F(HubSimTest, WritesShowInLaterReads) {
    struct Step {
        std::string method, path, body, expected;
        // What to fetch after the write and a piece of text the reply must contain. Matching a
        // piece keeps a step independent of the other records in the list.
        std::string read_path, read_contains;
    };
    // The steps build on one another, so their order is part of the test. Group 3 is created,
    // given to the guest, and its deletion takes it from the guest again. Deleting a label or a
    // mode likewise clears it from groups and schedules. A new mode after 1 to 3 gets id 4, and a
    // schedule entry sent without an id beside entry 4 gets 5.
    const std::vector<Step> steps = {
        {"PUT", "/v1/iam/groups/", R"({"n":"Guests"})", R"(201 {"i":3})", "/v1/iam/groups",
         R"({"i":3,"n":"Guests","a":[],"d":[]})"},
        {"PATCH", "/v1/iam/users/guest", R"({"g":[2,3]})", "204 ", "/v1/iam/users",
         R"({"i":"guest","n":"Guest","f":0,"g":[2,3]})"},
        {"PATCH", "/v1/iam/users/guest", R"({"g":[99]})", sim_problem(400, 9, -8), "/v1/iam/users",
         R"({"i":"guest","n":"Guest","f":0,"g":[2,3]})"},
        {"DELETE", "/v1/iam/groups", R"({"i":3})", "204 ", "/v1/iam/users",
         R"({"i":"guest","n":"Guest","f":0,"g":[2]})"},
        {"PATCH", "/v1/iam/groups", R"({"i":2,"n":"Family"})", "204 ", "/v1/iam/groups",
         R"({"i":2,"n":"Family","a")"},
        {"PATCH", "/v1/iam/labels/lights", R"({"d":"Lamps"})", "204 ", "/v1/iam/labels",
         R"({"i":"lights","d":"Lamps"})"},
        {"DELETE", "/v1/iam/labels", R"({"i":"lights"})", "204 ", "/v1/iam/groups",
         R"({"r":"operator","l":[]})"},
        {"PUT", "/v1/modes", R"({"n":"Holiday"})", "201 ", "/v1/modes", R"({"i":4,"n":"Holiday"})"},
        {"PATCH", "/v1/modes", R"({"i":4,"n":"Vacation"})", "204 ", "/v1/modes", R"({"i":4,"n":"Vacation"})"},
        {"DELETE", "/v1/modes", R"({"i":3})", "204 ", "/v1/schedules",
         R"({"i":1,"t":0,"n":"Heating","v":200,"m":[1],"e":[{"i":1,"m":1,"st":21600,"et":79200,"a":false,"t":1,"v":215}]})"},
        {"PUT", "/v1/schedules", R"({"t":1,"n":"Porch","v":0})", "201 ", "/v1/schedules",
         R"({"i":3,"t":1,"n":"Porch","v":0,"m":[],"e":[]})"},
        {"PATCH", "/v1/schedules",
         R"({"i":3,"t":1,"n":"Porch","v":0,"m":[1],"e":[{"i":4,"m":1,"st":0,"et":60,"a":false,"t":1,"v":1},{"m":1,"st":60,"et":120,"a":false,"t":1,"v":0}]})",
         "204 ", "/v1/schedules", R"({"i":5,"m":1,"st":60,"et":120,"a":false,"t":1,"v":0})"},
        {"DELETE", "/v1/schedules", R"({"i":3})", "204 ", "/v1/schedules",
         R"("n":"Garden lights","v":0,"m":[2],"e":[{"i":1,"m":2,"st":64800,"et":82800,"a":true,"t":1,"v":1}]}])"},
        {"PUT", "/v1/iam/users", R"({"i":"new","n":"Newcomer","p":"pw-new"})", "201 ", "/v1/iam/users",
         R"({"i":"new","n":"Newcomer","f":0,"g":[]})"},
        {"DELETE", "/v1/iam/users", R"({"i":"locked"})", "204 ", "/v1/iam/users", R"({"i":"new",)"},
    };
    // The read follows even a refused write. The guest given the unknown group 99 must still have
    // groups 2 and 3 afterwards.
    for (const Step& s : steps) {
        EXPECT_EQ(signed_send(s.method, s.path, s.body), s.expected)
            << s.method << " " << s.path << " " << s.body;
        std::string read = signed_send("GET", s.read_path);
        EXPECT_TRUE(read.starts_with("200 ")) << read;
        EXPECT_NE(read.find(s.read_contains), std::string::npos) << s.path << " " << s.body << "\n" << read;
    }
    EXPECT_TRUE(sign_in("new", "pw-new"));
    // The closing bracket in the searched text makes this a check of position: the added user
    // stands last in the list, even after the locked one was deleted.
    EXPECT_NE(signed_send("GET", "/v1/iam/users").find(R"({"i":"new","n":"Newcomer","f":0,"g":[]}])"),
              std::string::npos);
}

TEST_F(HubSimTest, ModuleWritesArePushedInTheHubsForms) {
    struct Step {
        std::string method, path, body;
        // Exact texts, so the order of keys and the choice between a short frame and the whole
        // record are tested too.
        std::vector<std::string> frames;  // what the write pushes, in order
    };
    // A write leaves the module's uptime at the seed's value but stamps its last-seen time from
    // the hub clock, and the frames that carry a module's state show both.
    const std::string up_ls = fmt::format(R"("up":3600000000,"ls":{})", kSimT0);
    // Each kind of write has its own frame: "r" for a register, "c" for a setting, "a" for a
    // register name, and "h" with the whole record for a new module name. The "h" after the rename
    // collects the earlier steps: register 0 is -5, setting 4 is 7, and setting 0 is gone because
    // its null value removed it. A restart gives "h" with uptime 0, then "e".
    const std::vector<Step> steps = {
        {"PATCH",
         "/v1/modules/2000000001/registers",
         R"({"i":0,"v":-5})",
         {fmt::format(R"({{"t":"r","v":{{"i":"2000000001",{},"t":2,"r":[{{"i":0,"v":-5}}]}}}})", up_ls)}},
        {"PATCH",
         "/v1/modules/2000000001/configs",
         R"({"k":0,"v":null})",
         {fmt::format(R"({{"t":"c","v":{{"i":"2000000001",{},"t":2,"c":[{{"k":0}}]}}}})", up_ls)}},
        {"PATCH",
         "/v1/modules/2000000001/configs",
         R"({"k":4,"v":7})",
         {fmt::format(R"({{"t":"c","v":{{"i":"2000000001",{},"t":2,"c":[{{"k":4,"v":7}}]}}}})", up_ls)}},
        {"PATCH",
         "/v1/modules/2000000001",
         R"({"a":{"i":1,"n":"Wall"}})",
         {R"({"t":"a","v":{"m":"2000000001","i":1,"n":"Wall"}})"}},
        {"PATCH",
         "/v1/modules/2000000001",
         R"({"n":"Hall"})",
         {fmt::format(
             R"({{"t":"h","v":{{"i":"2000000001","n":"Hall","ra":[{{"n":"Ceiling","i":100}},{{"n":"Wall","i":1}}],{},"t":2,"fw":72620544081403648,"fwt":1764000000,"hw":72339069014638592,"pd":1735689600,"r":[{{"i":0,"v":-5}},{{"i":1,"v":1}},{{"i":100,"v":1}},{{"i":101,"v":0}},{{"i":102,"v":0}},{{"i":103,"v":1}}],"c":[{{"k":4,"v":7}}]}}}})",
             up_ls)}},
        {"POST",
         "/v1/modules/3000000001/reboot",
         "",
         {fmt::format(
              R"({{"t":"h","v":{{"i":"3000000001","n":"Garage I/O","ra":[],"up":0,"ls":{},"t":3,"fw":72620544081403648,"fwt":1764000000,"hw":72339069014638592,"pd":1735689600,"r":[{{"i":0,"v":0}},{{"i":1,"v":0}},{{"i":2,"v":1}},{{"i":60,"v":1}},{{"i":61,"v":0}},{{"i":62,"v":1}},{{"i":63,"v":0}},{{"i":64,"v":0}},{{"i":65,"v":0}},{{"i":66,"v":0}},{{"i":67,"v":1}},{{"i":100,"v":1}},{{"i":101,"v":0}},{{"i":102,"v":1}},{{"i":103,"v":0}},{{"i":104,"v":0}},{{"i":105,"v":0}},{{"i":106,"v":0}},{{"i":107,"v":0}}],"c":[{{"k":0,"v":0}}]}}}})",
              kSimT0),
          // The seed's last event counter is 3.
          fmt::format(
              R"({{"t":"e","v":{{"t":{},"k":{{"s":2,"g":1,"c":1}},"c":4,"m":"3000000001","d":null}}}})",
              kSimT0)}},
    };
    // How many frames earlier steps produced. The simulator's list keeps growing, so each step
    // compares only the part past this mark.
    std::size_t pushed = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(signed_send(s.method, s.path, s.body), "204 ") << s.path << " " << s.body;
        auto frames = sim->frames();
        ASSERT_EQ(frames.size(), pushed + s.frames.size()) << s.path;
        const std::vector<std::string> got(frames.begin() + static_cast<std::ptrdiff_t>(pushed),
                                           frames.end());
        EXPECT_EQ(got, s.frames);
        for (const auto& frame : got) {
            // Besides matching the expected text, each frame must be readable by the application,
            // so a mistake copied into the expected text doesn't go unnoticed.
            auto message = commons::qhub::WsMessage::from_text(frame);
            EXPECT_TRUE(message) << (message ? "" : message.error().message());
        }
        pushed = frames.size();
    }
    // A refused write pushes nothing.
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001/registers", R"({"i":9,"v":1})"),
              sim_problem(400, 9, -8));
    // The count must not have moved: a register the module lacks is refused before anything is
    // sent out.
    EXPECT_EQ(sim->frames().size(), pushed);
}

// Sends requests through the application's own token handling, which refreshes and repeats by
// itself. The plain `send` of the base fixture shows the hub's raw answers instead.
class TokenRoadTest : public HubSimTest {
  public:
    // The refresh token comes first, then the access token; both are strings, so swapping them
    // would still compile. The last member is the refresh gate, and null means that the request
    // refreshes on its own.
    tls::TokenData token_data(const tls::AccessTokenResponse& pair) {
        return tls::TokenData{pair.refresh_token, pair.access_token, channel.first, 1, nullptr};
    }
    // A failure to attach the token and a failure to send both come back as the same kind of
    // error, so a test checks only one result.
    tls::Result<tls::Response> get_modes(tls::TokenData data) {
        auto request = tls::TlsRequest::new_with_client(client, tls::Method::Get,
                                                        *tls::WebUrl::parse(sim->url("/v1/modes")))
                           .with_auth(std::move(data));
        if (!request) return std::unexpected(request.error());
        return std::move(*request).send();
    }
    // The simulator's log as "METHOD TARGET STATUS" lines, oldest first, starting with the sign-in
    // from SetUp.
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (const auto& r : sim->requests())
            out.push_back(fmt::format("{} {} {}", r.method, r.target, r.status));
        return out;
    }
    // Carries refreshed pairs from the client back to the test. It has room for two, so a test
    // with more refreshes has to empty it as it goes.
    std::pair<tls::TokenSender, commons::concurrency::Receiver<tls::TokenPair>> channel =
        commons::concurrency::Channel<tls::TokenPair>::bounded(2);
};

TEST_F(TokenRoadTest, AnExpiredAccessTokenIsRefreshedAndTheRequestRepeated) {
    sim->expire_access_tokens();
    // A mark in the log, so that the comparison below holds only what this one request caused: the
    // refusal, the refresh and the repeat.
    auto before = seen().size();
    auto got = get_modes(token_data(tokens));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200u);
    auto after = seen();
    EXPECT_EQ(
        std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()),
        (std::vector<std::string>{"GET /v1/modes 401", "GET /v1/auth/refresh 200", "GET /v1/modes 200"}));
    // The new pair must also reach the caller through the channel, or the application would go on
    // using the old one. Both parts are checked: the refresh token differs and the access token is
    // accepted.
    auto pair = channel.second.try_recv();
    ASSERT_TRUE(pair);
    EXPECT_NE(pair->refresh_token, tokens.refresh_token);
    EXPECT_EQ(send("GET", "/v1/modes", "", pair->access_token).substr(0, 3), "200");
}

TEST_F(TokenRoadTest, ConcurrentRefreshesOfOneTokenMeetAStrictHub) {
    // In strict mode a refresh token dies with its first exchange. Without it the old token would
    // live on for a while and all four requests could succeed even with no gate.
    sim->set_strict(true);
    const auto run_four = [&](std::shared_ptr<tls::RefreshGate> gate) {
        // Every run signs in afresh, since the run before used up its refresh token. The access
        // tokens are then expired, so all four threads start with a stale one and hold the same
        // refresh token.
        auto pair = sign_in("admin", kPassword);
        sim->expire_access_tokens();
        std::vector<std::thread> threads;
        // Each thread writes only its own element and the vector never grows, so no lock is
        // needed. The values are read after every thread has been joined.
        std::vector<unsigned> statuses(4, 0);
        for (std::size_t n = 0; n < statuses.size(); ++n)
            threads.emplace_back([&, n] {
                auto data = token_data(*pair);
                data.gate = gate;
                auto got = get_modes(std::move(data));
                // A request that ends in an error has no response to take a status from; it is
                // entered as 401 so that it doesn't count among the successes.
                statuses[n] = got ? got->status : 401;
                // Takes out whatever pairs have arrived, since the channel holds two and four
                // threads may each send one.
                while (channel.second.try_recv()) {}
            });
        for (auto& t : threads) t.join();
        return std::ranges::count(statuses, 200u);
    };
    // Each request refreshing on its own: the hub honours the first exchange only.
    EXPECT_EQ(run_four(nullptr), 1);
    // One shared exchange: every request goes through.
    EXPECT_EQ(run_four(std::make_shared<tls::RefreshGate>()), 4);
}

TEST_F(TokenRoadTest, TheAccessTokenLapsesWithTheHubClock) {
    EXPECT_EQ(signed_send("GET", "/v1/modes").substr(0, 3), "200");
    // The limit itself is already too late: with a token issued at second 0, a request at second
    // 900 is refused.
    sim->advance_clock(900);
    EXPECT_EQ(signed_send("GET", "/v1/modes"), sim_problem(401, 2));
}

TEST_F(TokenRoadTest, RevokedRefreshTokensEndTheRoadWithTheStatus) {
    // There is no separate call to expire the access token, yet the request has to fail. Neither
    // the token in hand nor a refresh may carry it through, and the caller sees the refusing
    // status as the error.
    sim->revoke_refresh_tokens();
    auto got = get_modes(token_data(tokens));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "401 Unauthorized");
}

TEST_F(TokenRoadTest, AnExchangedRefreshTokenLivesOnBrieflyUnlessStrict) {
    const auto refresh = [&](const std::string& token) {
        // Only the status digits are compared, because the body of a successful refresh holds new
        // tokens.
        return send("GET", "/v1/auth/refresh", "", token).substr(0, 3);
    };
    EXPECT_EQ(refresh(tokens.refresh_token), "200");
    // The used token is good for less than 30 seconds: it passes at second 29 and fails at second
    // 30. The exchange at 29 does not start the time anew, or the try one second later would still
    // pass.
    sim->advance_clock(29);
    EXPECT_EQ(refresh(tokens.refresh_token), "200");
    sim->advance_clock(1);
    EXPECT_EQ(refresh(tokens.refresh_token), "401");

    sim->set_strict(true);
    // A new pair is needed because the first refresh token is dead by now. In strict mode the
    // second exchange fails with no time passing at all.
    auto fresh = sign_in("admin", kPassword);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(refresh(fresh->refresh_token), "200");
    EXPECT_EQ(refresh(fresh->refresh_token), "401");
}

TEST_F(TokenRoadTest, GeneratedTokensAreRefreshTokensOfThatUser) {
    // The admin's token asks for a token of another user, without that user's password. What comes
    // back is a refresh token, so it has to be exchanged before it opens other routes.
    auto got = signed_send("POST", "/v1/auth/gen", R"({"u":"guest"})");
    ASSERT_TRUE(got.starts_with("200 ")) << got;
    auto reply = json::parse(got.substr(4));
    ASSERT_TRUE(reply);
    ASSERT_NE(reply->find("refresh_token"), nullptr);
    auto token = commons::qhub::token::RefToken::from_text(reply->find("refresh_token")->as_string());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->get_user(), "guest");
    EXPECT_EQ(send("GET", "/v1/auth/refresh", "", reply->find("refresh_token")->as_string()).substr(0, 3),
              "200");
}

TEST_F(HubSimTest, FaultsReplaceTheAnswerTheirNumberOfTimes) {
    // The values are kind, number of times, status, instance and code. Two requests get the fault,
    // and the third reaches the real route again.
    sim->add_fault("GET", "/v1/modes", Fault{Fault::Kind::Status, 2, 500, 9, -8});
    // No number is given here, so the fault applies once. The body goes out as it stands, which
    // lets a test send something that is not JSON.
    sim->add_fault("GET", "/v1/timezones",
                   Fault{.kind = Fault::Kind::Body, .status = 502, .body = "<html>gateway</html>"});
    EXPECT_EQ(signed_send("GET", "/v1/modes"), sim_problem(500, 9, -8));
    EXPECT_EQ(signed_send("GET", "/v1/modes"), sim_problem(500, 9, -8));
    EXPECT_EQ(signed_send("GET", "/v1/modes").substr(0, 3), "200");
    EXPECT_EQ(signed_send("GET", "/v1/timezones"), "502 <html>gateway</html>");
    EXPECT_EQ(signed_send("GET", "/v1/timezones").substr(0, 3), "200");
}

TEST_F(HubSimTest, StalledDroppedAndSlowAnswers) {
    // A client of its own with a one-second limit, so that waiting for answers that never come
    // stays short. The lambda runs at once and `quick` holds the finished client.
    auto quick = [&] {
        tls::ClientOptions options;
        options.hub_host_name = sim_pki().hub_host_name;
        options.timeouts = {10000ms, 1000ms};
        return *tls::HttpsClient::create(*tls::read_ca_root(sim_pki().ca.root().cert_der),
                                         *tls::read_identity(sim_pki().client.identity_pem()), options);
    }();
    const auto get = [&](std::string_view path) {
        tls::Request r{tls::Method::Get, sim->url(path), {}, tokens.access_token, std::nullopt};
        return quick->send(r);
    };
    // A stalled and a dropped connection both reach the caller as a failed exchange, without any
    // status.
    sim->add_fault("GET", "/v1/modes", Fault{.kind = Fault::Kind::Stall});
    EXPECT_FALSE(get("/v1/modes"));
    sim->add_fault("GET", "/v1/modes", Fault{.kind = Fault::Kind::Drop});
    EXPECT_FALSE(get("/v1/modes"));
    // Pauses far shorter than the read time-out keep the exchange alive.
    sim->add_fault("GET", "/v1/modes", Fault{.kind = Fault::Kind::Trickle, .pause = 20ms, .piece = 16});
    // The body is 59 bytes, so in pieces of 16 it takes at least four, with 20 ms between them.
    // The limit is one second, and the slow answer still arrives whole.
    auto trickled = get("/v1/modes");
    ASSERT_TRUE(trickled) << trickled.error().message();
    EXPECT_EQ(trickled->body, R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"},{"i":3,"n":"Night"}])");
    // Three seconds against a limit of one: the answer would be complete, but the client has given
    // up before it comes.
    sim->add_fault("GET", "/v1/modes", Fault{.kind = Fault::Kind::Delay, .pause = 3000ms});
    EXPECT_FALSE(get("/v1/modes"));
    // Counted from the end, the last four requests are the stalled, dropped, trickled and delayed
    // ones. Status 0 in the log marks a request that never got an answer.
    auto statuses = sim->requests();
    EXPECT_EQ(statuses[statuses.size() - 4].status, 0u);
    EXPECT_EQ(statuses[statuses.size() - 3].status, 0u);
}

TEST_F(HubSimTest, ForeignClientCertificatesAreRefused) {
    // A valid certificate of its own, but signed by a CA the hub does not trust. The sign-in it
    // sends is correct, so only the certificate can be the reason for a failure.
    auto foreign = client_with(sim_pki().other_ca_client);
    ASSERT_TRUE(foreign);
    tls::Request r{tls::Method::Post,
                   sim->url("/v1/auth"),
                   {},
                   std::nullopt,
                   tls::Body::json(R"({"username":"admin","passwd":"pw-for-tests"})")};
    EXPECT_FALSE(foreign->send(r));
    // The very same request through the usual client succeeds, which shows that the request was
    // good and the hub is still serving.
    EXPECT_TRUE(client->send(r));
}

TEST_F(HubSimTest, ControlRoutesDriveTheSimulator) {
    struct Case {
        std::string method, path, body;
        unsigned status;
    };
    // The control function is called directly here, with no connection. A clock can't be both
    // fixed and advanced in one call, a fault needs a known kind, and its route must name the
    // method as well as the path.
    const std::vector<Case> cases = {
        {"POST", "/clock", R"({"advance":5})", 204},
        {"POST", "/clock", R"({"fixed":1,"advance":5})", 400},
        {"POST", "/fault", R"({"route":"GET /v1/modes","kind":"status","status":503,"instance":9})", 204},
        {"POST", "/fault", R"({"route":"GET /v1/modes","kind":"melt"})", 400},
        {"POST", "/fault", R"({"route":"/v1/modes","kind":"drop"})", 400},
        {"POST", "/upgrade-fault", R"({"kind":"refuse","status":500})", 204},
        {"POST", "/strict", R"({"on":false})", 204},
        {"GET", "/nothing", "", 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testkit::hubsim::control(*sim, c.method, c.path, c.body).status, c.status)
            << c.path << " " << c.body;
    // Only the first clock request counted. Had the refused one been applied in part, the clock
    // would stand at 1 or at ten seconds past the start.
    EXPECT_EQ(sim->now(), kSimT0 + 5);
    EXPECT_EQ(signed_send("GET", "/v1/modes"), sim_problem(503, 9));
    // Taking a fault uses it up: this one was set for a single time, so the next call finds none.
    EXPECT_EQ(sim->take_upgrade_fault()->status, 500u);
    EXPECT_FALSE(sim->take_upgrade_fault());
    auto state = testkit::hubsim::control(*sim, "GET", "/state", "");
    EXPECT_EQ(state.body, sim->state());
    auto seen = testkit::hubsim::control(*sim, "GET", "/requests", "");
    EXPECT_NE(seen.body.find(R"({"method":"GET","target":"/v1/modes","status":503})"), std::string::npos);
    // The log lists method, target and status; the password sent in the sign-in body must not turn
    // up in it.
    EXPECT_EQ(seen.body.find(kPassword), std::string::npos);
}

class HubSimWebSocketTest : public HubSimTest {
  public:
    // Set in the constructor because SetUp copies it into the options. At 150 ms a test sees
    // several pings within a second, so these tests have to expect pings between other frames.
    HubSimWebSocketTest() { ping_period = 150ms; }

    // Opens a stream with the client certificate and, if given, an access token. Without a token
    // the header is left out entirely. A refusal comes back as an error such as "status 401". The
    // shorter time-out is for tests in which the hub never answers.
    commons::error::Result<std::unique_ptr<WsProbe>> open(std::optional<std::string> access,
                                                          std::chrono::milliseconds timeout = 10000ms) {
        WsProbeOptions options;
        options.port = sim->port();
        options.identity_pem = sim_pki().client.identity_pem();
        if (access) options.headers = {{"Authorization", "Bearer " + *access}};
        options.timeout = timeout;
        return WsProbe::connect(options);
    }

    // Text frames only, until `n` arrived or the time ran out.
    static std::vector<std::string> texts(WsProbe& probe, std::size_t n) {
        // May come back with fewer than `n` when the stream ends or falls quiet, so callers
        // compare the size or the whole list. Pings and other frames are passed over.
        std::vector<std::string> out;
        while (out.size() < n) {
            auto frame = probe.next(2000ms);
            if (!frame) break;
            if (frame->kind == WsFrame::Kind::Text) out.push_back(frame->data);
        }
        return out;
    }
};

// The last-seen time of each module in "h" frames, in order.
std::vector<std::uint64_t> last_seen(const std::vector<std::string>& frames) {
    std::vector<std::uint64_t> out;
    for (const auto& f : frames) {
        EXPECT_TRUE(f.starts_with(R"({"t":"h",)")) << f;
        // Finds the number in the text itself instead of reading the record. The key with its
        // quotes and colon is 5 characters long, and the conversion stops at the first character
        // that is no digit: `"ls":1765086400,` gives 1765086400. A frame without the key adds
        // nothing, so the list comes out shorter.
        const auto at = f.find(R"("ls":)");
        if (at == std::string::npos) continue;
        out.push_back(std::stoull(f.substr(at + 5)));
    }
    return out;
}

class HubSimFixedLaterClockTest : public HubSimWebSocketTest {
  public:
    // The clock starts one day after the base time, so a last-seen time kept from elsewhere would
    // stand out. The short status period is set on purpose: the test then shows that it has no
    // effect while the clock is fixed.
    HubSimFixedLaterClockTest() {
        clock = kSimT0 + 86'400;
        status_period = 100ms;
    }
};

TEST_F(HubSimFixedLaterClockTest, ModulesAreSeenAtTheStartAndWritesMoveTheirTime) {
    auto probe = open(tokens.access_token);
    ASSERT_TRUE(probe) << probe.error().message();
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    const std::size_t n = state->modules.size();
    // Every module is marked as seen at the start of the simulator, so all greetings carry the
    // same time, one day past the base.
    EXPECT_EQ(last_seen(texts(**probe, n)), std::vector<std::uint64_t>(n, kSimT0 + 86'400));

    sim->advance_clock(60);
    // One minute on, the rename moves the time of the module that was written: 86,400 plus 60
    // gives 86,460. Just one frame is read, as the other modules are not pushed again.
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001", R"({"n":"Porch"})"), "204 ");
    EXPECT_EQ(last_seen(texts(**probe, 1)), std::vector<std::uint64_t>{kSimT0 + 86'460});
    // A fixed clock moves only when told: no status pushes beside the write's.
    EXPECT_EQ(sim->frames().size(), 1u);
}

class HubSimLiveClockTest : public HubSimWebSocketTest {
  public:
    // Without a fixed time the hub follows the wall clock, and the status period then decides how
    // often every module is pushed.
    HubSimLiveClockTest() {
        clock = std::nullopt;
        status_period = 150ms;
    }
};

TEST_F(HubSimLiveClockTest, EveryModuleIsPushedAsSeenNowEachStatusPeriod) {
    // Whole seconds since 1970, the unit of the hub's own times, so the two can be compared
    // directly.
    const auto wall = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    const std::uint64_t started = wall() - 1;  // sign-in came after the start; allow its second
    auto probe = open(tokens.access_token);
    ASSERT_TRUE(probe) << probe.error().message();
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    const std::size_t n = state->modules.size();
    for (std::uint64_t ls : last_seen(texts(**probe, n))) EXPECT_GE(ls, started);

    // The hub's clock jumps ahead: the next status push carries it for every module.
    sim->advance_clock(600);
    std::vector<std::uint64_t> seen;
    // Frames sent before the jump may still be waiting and are read first. Each round takes one
    // frame per module, so rounds stay in step with whole status pushes, and the loop ends with
    // the first push that shows the new time. Fifty rounds of 150 ms give it over seven seconds.
    for (int round = 0; round < 50; ++round) {
        auto frames = texts(**probe, n);
        ASSERT_EQ(frames.size(), n);
        seen = last_seen(frames);
        if (seen.front() >= started + 600) break;
    }
    ASSERT_EQ(seen.size(), n);
    for (std::uint64_t ls : seen) EXPECT_GE(ls, started + 600);
    // The upper bound: the hub is ahead by the jump and no more. The wall clock is read after the
    // frame came, so it can't be behind the time in it.
    EXPECT_LE(seen.front(), wall() + 600);
}

TEST_F(HubSimWebSocketTest, StaleOrMissingTokensAreRefusedWithTheStatus) {
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"no token", std::nullopt},
        {"refresh token", tokens.refresh_token},
        {"forged", "a.b.c"},
    };
    // The refusal happens while the stream is being opened, so there is no session afterwards,
    // only an error with the status.
    for (const auto& [name, token] : rows) {
        auto probe = open(token);
        ASSERT_FALSE(probe) << name;
        EXPECT_EQ(probe.error().message(), "status 401") << name;
    }
    // This token was good when it was issued. Expiring it must close the stream route just as it
    // closes the ordinary ones.
    sim->expire_access_tokens();
    auto stale = open(tokens.access_token);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), "status 401");
}

TEST_F(HubSimWebSocketTest, ASessionGetsEveryModuleThenEveryAcceptedWrite) {
    auto first = open(tokens.access_token);
    ASSERT_TRUE(first) << first.error().message();
    // Two sessions at once, to show that a write goes to every listener and not only to the first
    // or the latest.
    auto second = open(tokens.access_token);
    ASSERT_TRUE(second) << second.error().message();
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    // Computed from the state before any write, so it is the exact greeting both sessions should
    // have received, in module order.
    const auto modules = testkit::hubsim::module_frames(*state);
    EXPECT_EQ(texts(**first, modules.size()), modules);
    EXPECT_EQ(texts(**second, modules.size()), modules);

    // A refused write between the greeting and the accepted ones; if it were pushed, the count of
    // three below would be wrong.
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001/registers", R"({"i":9,"v":1})"),
              sim_problem(400, 9, -8));
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001/registers", R"({"i":1,"v":0})"), "204 ");
    EXPECT_EQ(signed_send("POST", "/v1/modules/2000000001/reboot"), "204 ");
    const auto pushed = sim->frames();
    ASSERT_EQ(pushed.size(), 3u);  // "r", then the restart's "h" and "e"
    for (auto* probe : {first->get(), second->get()}) {
        auto got = texts(*probe, 3);
        // Both sessions must see the same frames in the same order, equal to the simulator's own
        // record of what it pushed.
        EXPECT_EQ(got, pushed);
        for (const auto& frame : got) EXPECT_TRUE(commons::qhub::WsMessage::from_text(frame)) << frame;
    }
}

TEST_F(HubSimWebSocketTest, SessionsArePingedEveryPeriod) {
    auto probe = open(tokens.access_token);
    ASSERT_TRUE(probe);
    std::size_t pings = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    // Module frames arrive first and are read without being counted. The deadline of three seconds
    // leaves room for twenty periods of 150 ms, far more than the two pings needed.
    while (pings < 2 && std::chrono::steady_clock::now() < end) {
        auto frame = (*probe)->next(1000ms);
        if (!frame) break;
        pings += frame->kind == WsFrame::Kind::Ping;
    }
    EXPECT_EQ(pings, 2u);
}

TEST_F(HubSimWebSocketTest, UpgradeFaultsRefuseOrStallTheirNumberOfTimes) {
    // Faults are used up in the order they were added, one for each attempt to open a stream: the
    // first is refused, the second stalls, the third goes through.
    sim->add_upgrade_fault({testkit::hubsim::UpgradeFault::Kind::Refuse, 1, 503});
    sim->add_upgrade_fault({testkit::hubsim::UpgradeFault::Kind::Stall, 1});
    auto refused = open(tokens.access_token);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "status 503");
    // A stalled opening gives no answer at all, so the short time-out is what ends this attempt.
    EXPECT_FALSE(open(tokens.access_token, 500ms));
    EXPECT_TRUE(open(tokens.access_token));
}

TEST_F(HubSimWebSocketTest, AnAddedEventJoinsTheListAndIsPushedAsE) {
    auto probe = open(tokens.access_token);
    ASSERT_TRUE(probe) << probe.error().message();
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    // Reads the greeting away, so that the next text frame on the stream can only be the event.
    ASSERT_EQ(texts(**probe, testkit::hubsim::module_frames(*state).size()).size(),
              testkit::hubsim::module_frames(*state).size());

    // The text already has the hub's own key order and a counter, so stored, listed and pushed
    // forms can all be compared with it as plain text.
    const std::string event = R"({"t":1765000000,"k":{"s":1,"g":2,"c":1},"c":4,"m":"2000000001","d":null})";
    ASSERT_TRUE(sim->add_event(event));
    // Broken JSON is turned down. The next check finds a single frame, so the refused one was not
    // pushed.
    EXPECT_FALSE(sim->add_event(R"({"t":)"));
    const std::string pushed = R"({"t":"e","v":)" + event + "}";
    EXPECT_EQ(sim->frames(), std::vector<std::string>{pushed});
    EXPECT_EQ(texts(**probe, 1), std::vector<std::string>{pushed});
    EXPECT_TRUE(commons::qhub::WsMessage::from_text(pushed));

    const std::string listed = signed_send("GET", "/v1/events");
    EXPECT_TRUE(listed.starts_with("200 [")) << listed;
    // The event goes to the end of the list, after the seed's own, with nothing in it changed.
    EXPECT_TRUE(listed.ends_with("," + event + "]")) << listed;
}

}  // namespace

namespace {

// Text and binary frames until the stream ends: what a reconnecting client reads first.
std::vector<WsFrame> until_end(WsProbe& probe, std::string& ended) {
    std::vector<WsFrame> out;
    const auto limit = std::chrono::steady_clock::now() + 3s;  // pings alone never end it
    while (true) {
        // The clock is looked at before each read, as a stream that still gets pings would keep
        // every read busy. "still open" is this function's own word; other endings are the probe's
        // messages, such as "closed" after a proper close.
        if (std::chrono::steady_clock::now() > limit) {
            ended = "still open";
            return out;
        }
        auto frame = probe.next(2000ms);
        if (!frame) {
            ended = frame.error().message();
            return out;
        }
        if (frame->kind != WsFrame::Kind::Ping) out.push_back(*frame);
    }
}

// Unlike the helper for the pure steps, this leaves alphabet and padding to the encoder's
// defaults, which give the form the upload route accepts.
std::string sim_upload_body(std::span<const std::uint8_t> image) {
    return fmt::format(R"({{"fw":"{}"}})", commons::text::base64_encode(image));
}

TEST_F(HubSimWebSocketTest, AFlashedImageRunsAfterTheRebootThatEndsEverySession) {
    constexpr std::uint64_t kNew = 0x0105020000000001ull;
    // The simulator builds the image with its own key, for kind 1 and the given version, so a test
    // needs no access to that key.
    auto image = sim->firmware_image(1, kNew);
    auto changed = image;
    // One flipped bit in the middle is enough: the upload is still accepted, and the flash is
    // refused with code 2.
    changed[image.size() / 2] ^= 0x20;
    EXPECT_EQ(signed_send("PUT", "/fw/upload", sim_upload_body(changed)), "204 ");
    EXPECT_EQ(signed_send("POST", "/fw/flash"), sim_problem(400, 10, 2));

    auto before = open(tokens.access_token);
    ASSERT_TRUE(before);
    // Receiving a frame proves that the hub has taken the session on. Without this wait the reboot
    // might come before the session exists.
    ASSERT_EQ(texts(**before, 1).size(), 1u);
    const auto hub_id = sim->hub_id();
    EXPECT_EQ(signed_send("PUT", "/fw/upload", sim_upload_body(image)), "204 ");
    EXPECT_EQ(signed_send("POST", "/fw/flash"), "204 ");
    EXPECT_EQ(signed_send("POST", "/reboot"), "204 ");
    std::string ended;
    (void)until_end(**before, ended);
    // Dropped, no closing handshake.
    for (std::string_view clean : {"closed", "timed out", "still open"}) EXPECT_NE(ended, clean);
    // No session may be left over, so the stream opened next belongs to the hub after its restart.
    EXPECT_EQ(sim->sessions(), 0u);

    // The same access token opens the new stream: a reboot ends connections but does not make
    // tokens stale.
    auto after = open(tokens.access_token);
    ASSERT_TRUE(after);
    // The hub is the first module, so its record is the first frame, and a reconnecting client
    // learns of the new version there. The frame must carry the flashed version and the time of
    // the restart.
    auto first = texts(**after, 1);
    ASSERT_EQ(first.size(), 1u);
    auto message = json::parse(first[0]);
    ASSERT_TRUE(message);
    auto hub = message->find("v");
    EXPECT_EQ(hub->find("i")->as_string(), hub_id);
    EXPECT_EQ(hub->find("fw")->as_u64(), kNew);
    EXPECT_EQ(hub->find("fwt")->as_u64(), kSimT0);
    // The restart is also in the list for a client that was not connected when it happened, under
    // the hub's own id.
    auto events = commons::events::read_events(signed_send("GET", "/v1/events").substr(4));
    ASSERT_TRUE(events);
    EXPECT_EQ(events->back().k, (commons::events::EventKey{commons::events::EventSeverity::Info, 1, 1}));
    EXPECT_EQ(events->back().m.value, hub_id);
}

TEST_F(HubSimWebSocketTest, StreamFaultsReachEveryOpenSession) {
    struct Case {
        std::string_view what;
        testkit::hubsim::StreamFault fault;
        std::optional<WsFrame> seen;  // the frame the client gets
        std::string_view ended;       // "" : the session stays up
    };
    // Only the close ends the session; odd or broken frames must leave it up. The binary text
    // gives its length of 3 because it starts with a zero byte, and without the length it would be
    // read as empty.
    const Case cases[] = {
        {"close",
         {testkit::hubsim::StreamFault::Kind::Close, "restart", 1012},
         WsFrame{WsFrame::Kind::Close, "restart", 1012},
         "closed"},
        {"malformed text",
         {testkit::hubsim::StreamFault::Kind::Text, R"({"t":"h","v":)"},
         WsFrame{WsFrame::Kind::Text, R"({"t":"h","v":)"},
         ""},
        {"unknown tag",
         {testkit::hubsim::StreamFault::Kind::Text, R"({"t":"zz","v":{}})"},
         WsFrame{WsFrame::Kind::Text, R"({"t":"zz","v":{}})"},
         ""},
        {"binary",
         {testkit::hubsim::StreamFault::Kind::Binary, std::string("\x00\xff\x01", 3)},
         WsFrame{WsFrame::Kind::Binary, std::string("\x00\xff\x01", 3)},
         ""},
    };
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    const std::size_t modules = state->modules.size();
    for (const auto& c : cases) {
        auto probe = open(tokens.access_token);
        ASSERT_TRUE(probe) << c.what;
        // The whole greeting has to be read first, since the next frame that is no ping is taken
        // to be the fault.
        ASSERT_EQ(texts(**probe, modules).size(), modules) << c.what;
        sim->stream_fault(c.fault);
        std::optional<WsFrame> got;
        while (true) {
            auto frame = (*probe)->next(2000ms);
            ASSERT_TRUE(frame) << c.what << ": " << frame.error().message();
            // A ping may fall between the fault and its frame at any time, so it is skipped
            // instead of being compared.
            if (frame->kind == WsFrame::Kind::Ping) continue;
            got = *frame;
            break;
        }
        EXPECT_EQ(got, c.seen) << c.what;
        if (c.ended.empty()) {
            // Sending a ping and finding a session on the hub shows that the stream survived from
            // both ends.
            EXPECT_TRUE((*probe)->ping()) << c.what;
            EXPECT_GE(sim->sessions(), 1u) << c.what;
        } else {
            std::string ended;
            (void)until_end(**probe, ended);
            EXPECT_EQ(ended, c.ended) << c.what;
        }
        // Ends whatever session this row left open. A stream fault reaches all sessions, so each
        // row should start with only its own.
        sim->stream_fault({testkit::hubsim::StreamFault::Kind::Drop});
    }
}

TEST_F(HubSimWebSocketTest, ADroppedOrSilentStreamSaysNothingMore) {
    auto dropped = open(tokens.access_token);
    ASSERT_TRUE(dropped);
    ASSERT_EQ(texts(**dropped, 1).size(), 1u);  // the session is the hub's now
    sim->stream_fault({testkit::hubsim::StreamFault::Kind::Drop});
    std::string ended;
    (void)until_end(**dropped, ended);
    // A dropped stream ends with a transport error. None of these three endings would be right: a
    // proper close, a wait without result, or a stream that stayed up.
    for (std::string_view clean : {"closed", "timed out", "still open"}) EXPECT_NE(ended, clean);

    // Silence is set before the stream is opened. The opening still succeeds; it is what should
    // follow that stays away.
    sim->set_silent(true);
    auto silent = open(tokens.access_token);
    ASSERT_TRUE(silent);
    // No modules, no pings over several ping periods, no pushes of accepted writes.
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001/registers", R"({"i":1,"v":0})"), "204 ");
    // 600 ms is four ping periods, and the accepted write lies just before it, so any frame at all
    // would show up here.
    auto nothing = (*silent)->next(600ms);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "timed out");
    sim->set_silent(false);
    // When silence ends, the same session goes on: something arrives without a new connection.
    EXPECT_TRUE((*silent)->next(5000ms));
}

TEST_F(HubSimWebSocketTest, HeldFramesWaitInOrderWhilePingsGoOn) {
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    auto expected = testkit::hubsim::module_frames(*state);  // as they are when the session opens
    // Has to come before the stream is opened, so that even the greeting is held back.
    sim->hold_frames(true);
    auto probe = open(tokens.access_token);
    ASSERT_TRUE(probe) << probe.error().message();
    // The client can have its stream open before the hub lists the session. Waiting until it is
    // listed makes sure that the write below finds a listener whose frames are held.
    testkit::support::eventually([&] { return sim->sessions() != 0; }, 10s, 10ms);
    ASSERT_EQ(sim->sessions(), 1u);
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001/registers", R"({"i":1,"v":0})"), "204 ");
    ASSERT_EQ(sim->frames().size(), 1u);
    // The held frames should come out as the greeting followed by this write.
    expected.push_back(sim->frames().back());
    // Ten ping periods: pings only.
    const auto quiet_until = std::chrono::steady_clock::now() + 1500ms;
    std::size_t pings = 0;
    while (std::chrono::steady_clock::now() < quiet_until) {
        auto frame = (*probe)->next(200ms);
        // A read of 200 ms may end without a frame; that is no failure here, the loop just goes on
        // until its time is up.
        if (!frame) continue;
        EXPECT_EQ(frame->kind, WsFrame::Kind::Ping) << frame->data;
        pings += frame->kind == WsFrame::Kind::Ping;
    }
    EXPECT_GE(pings, 1u);

    // On release everything held arrives in order. The greeting still shows register 1 as it was
    // when the stream opened, and the change follows as its own frame, so a client ends up with
    // the right value.
    sim->hold_frames(false);
    EXPECT_EQ(texts(**probe, expected.size()), expected);
    // Let go: later writes go straight out.
    EXPECT_EQ(signed_send("PATCH", "/v1/modules/2000000001/registers", R"({"i":1,"v":1})"), "204 ");
    EXPECT_EQ(texts(**probe, 1), std::vector<std::string>{sim->frames().back()});
}

TEST_F(HubSimTest, ControlAddsEventsAndStreamFaults) {
    struct Case {
        std::string_view path, body;
        unsigned status;
    };
    // No stream is open in this test, so the accepted stream requests show that having no listener
    // is not an error. The refused ones are an event without its module, text that is no JSON,
    // base64 without its padding ("AAE" against "AAE=") and an unknown kind.
    const Case cases[] = {
        {"/event", R"({"t":1765000100,"k":{"s":1,"g":2,"c":1},"m":"4000000001","d":[{"n":0,"v":"-41"}]})",
         204},
        {"/event", R"({"t":1765000100,"k":{"s":1,"g":2,"c":1}})", 400},
        {"/event", "not json", 400},
        {"/stream", R"({"kind":"text","data":"{\"t\":\"q\"}"})", 204},
        {"/stream", R"({"kind":"binary","data":"AAE="})", 204},
        {"/stream", R"({"kind":"binary","data":"AAE"})", 400},
        {"/stream", R"({"kind":"close","code":1011})", 204},
        {"/stream", R"({"kind":"silent"})", 204},
        {"/stream", R"({"kind":"resume"})", 204},
        {"/stream", R"({"kind":"hold"})", 204},
        {"/stream", R"({"kind":"release"})", 204},
        {"/stream", R"({"kind":"drop"})", 204},
        {"/stream", R"({"kind":"loud"})", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testkit::hubsim::control(*sim, "POST", c.path, c.body).status, c.status) << c.body;
    auto events = commons::events::read_events(signed_send("GET", "/v1/events").substr(4));
    ASSERT_TRUE(events);
    EXPECT_EQ(events->back().m.value, "4000000001");
    // The event was sent without a counter and takes the one after the seed's last, 3. The refused
    // events have used none up.
    EXPECT_EQ(events->back().c, 4u);
    ASSERT_FALSE(sim->frames().empty());
    // Still the last frame although text and binary frames were sent after it: what stream faults
    // send is not entered in the list of pushes.
    EXPECT_TRUE(
        sim->frames().back().starts_with(R"({"t":"e","v":{"t":1765000100,"k":{"s":1,"g":2,"c":1},"c":4,)"))
        << sim->frames().back();
}

}  // namespace

namespace {

using commons::cloud::firmware::FirmwareGroup;

// The hub with its firmware server beside it, on the test PKI's "localhost" certificate.
class HubSimFirmwareTest : public HubSimWebSocketTest {
  public:
    // Takes the place of the base SetUp instead of adding to it, so the clock is set here directly
    // and the ping and status periods of the base fixtures are not passed on.
    void SetUp() override {
        testkit::hubsim::Options options;
        options.tls = {sim_pki().hub_server.cert_pem, sim_pki().hub_server.key_pem,
                       sim_pki().ca.root().cert_der};
        // Giving these settings is what makes the simulator start a firmware server too. It shows
        // another certificate than the hub, one for "localhost".
        options.firmware_tls = testkit::fake_server::TlsSettings{sim_pki().localhost_server.cert_pem,
                                                                 sim_pki().localhost_server.key_pem,
                                                                 sim_pki().ca.root().cert_der};
        options.password = std::string(kPassword);
        options.fixed_clock = kSimT0;
        auto started = HubSim::start(std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        sim = std::move(*started);
        client = client_with(sim_pki().client);
        auto pair = sign_in("admin", kPassword);
        ASSERT_TRUE(pair);
        tokens = *pair;
        ASSERT_TRUE(sim->firmware_host());
        installation = testkit::firmware_server::test_installation(sim_pki());
        // The address is known only once the server runs, so it is put into the installation
        // afterwards, and the base URL is worked out from the installation by the application's
        // own function.
        installation.firmware_server = *sim->firmware_host();
        auto url = commons::cloud::client::firmware_server_url(installation);
        ASSERT_TRUE(url) << url.error().message();
        base = *url;
    }

    commons::installation::Installation installation;
    // Empty until SetUp has worked it out; the tests read it without checking, because a failed
    // SetUp keeps their bodies from running.
    std::optional<tls::WebUrl> base;
};

TEST_F(HubSimFirmwareTest, TheFirmwareServerServesTheFixturesCatalogue) {
    auto state = testkit::hubsim::State::from_fixture(sim->state());
    ASSERT_TRUE(state);
    struct Case {
        FirmwareGroup group;
        std::string_view channel;
        bool listed;  // 200 with the fixture's entries; else 204, an empty list
    };
    // The third channel has nothing in the fixture. The server then answers 204, and the client
    // has to turn that into an empty list, not an error.
    const Case cases[] = {{FirmwareGroup::Prod, "prod", true},
                          {FirmwareGroup::Beta, "beta", true},
                          {FirmwareGroup::Dev, "dev", false}};
    for (const auto& c : cases) {
        auto list = commons::cloud::client::get_firmware_list(installation, *base, c.group);
        ASSERT_TRUE(list) << c.channel << ": " << list.error().message();
        // Looks into the fixture only for a listed channel, because at() throws for a name that is
        // missing. The count comes from the fixture, so new entries there need no change here.
        const auto want = c.listed ? state->firmware.at(std::string(c.channel)).items().size() : 0u;
        EXPECT_EQ(list->size(), want) << c.channel;
    }
    auto none =
        commons::cloud::client::download_firmware(installation, *base, "nothing.bin", FirmwareGroup::Prod);
    ASSERT_TRUE(none) << none.error().message();
    // There are two layers: the outer result says that the exchange worked, the inner one that
    // there is no such file. A missing image is therefore not an error.
    EXPECT_FALSE(*none);
    // Served in another channel only.
    auto elsewhere = commons::cloud::client::download_firmware(installation, *base, "hub-2.5.0-beta.bin",
                                                               FirmwareGroup::Prod);
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(*elsewhere);
    // Replaces the download answer until it is cleared. Firmware downloads must come without
    // base64 padding, the opposite of the hub's upload, so the "=" has to be refused.
    sim->firmware_server()->set_download_reply(testkit::fake_server::Reply::json(200, R"({"data":"aGk="})"));
    auto padded =
        commons::cloud::client::download_firmware(installation, *base, "hub-2.4.0.bin", FirmwareGroup::Prod);
    ASSERT_FALSE(padded);
    EXPECT_TRUE(padded.error().message().starts_with("invalid base64")) << padded.error().message();
    // Put back before the next checks, so that they meet the server's real answers.
    sim->firmware_server()->clear_download_reply();
    // A client certificate of another CA is refused; ours, checking "localhost", is not.
    auto foreign = client_with(sim_pki().other_ca_client, "localhost");
    auto ours = client_with(sim_pki().client, "localhost");
    ASSERT_TRUE(foreign && ours);
    // "localhost:PORT": the port after the name.
    tls::Request r{tls::Method::Get,
                   "https://127.0.0.1:" + sim->firmware_host()->substr(10) + "/api/v1/info/prod",
                   {},
                   std::nullopt,
                   std::nullopt};
    EXPECT_FALSE(foreign->send(r));
    auto answered = ours->send(r);
    ASSERT_TRUE(answered) << answered.error().message();
    EXPECT_EQ(answered->status, 200u);
}

TEST_F(HubSimFirmwareTest, ADownloadedImageUpdatesTheHubsVersion) {
    auto catalogue = commons::cloud::client::get_firmware_list(installation, *base, FirmwareGroup::Prod);
    ASSERT_TRUE(catalogue) << catalogue.error().message();
    const auto& entry = catalogue->front();
    // The download uses the first entry by position, so the catalogue's order matters. A changed
    // order stops the test here with a clear reason.
    ASSERT_EQ(entry.filename, "hub-2.4.0.bin");
    auto image =
        commons::cloud::client::download_firmware(installation, *base, entry.filename, FirmwareGroup::Prod);
    // Both layers have to hold before the image is used: the exchange worked and the file was
    // there.
    ASSERT_TRUE(image && *image);

    EXPECT_EQ(signed_send("PUT", "/fw/upload", sim_upload_body(**image)), "204 ");
    EXPECT_EQ(signed_send("POST", "/fw/flash"), "204 ");
    EXPECT_EQ(signed_send("POST", "/reboot"), "204 ");
    auto probe = open(tokens.access_token);
    ASSERT_TRUE(probe);
    auto first = texts(**probe, 1);
    ASSERT_EQ(first.size(), 1u);
    auto message = commons::qhub::WsMessage::from_text(first[0]);
    ASSERT_TRUE(message);
    auto hub = json::parse(first[0]);
    ASSERT_TRUE(hub);
    // Reads the greeting's record as a full module, as the application would, instead of picking
    // single keys.
    auto module = json::read<commons::qhub::mbed::module::MbedModule>(*hub->find("v"), json::Origin::Text);
    ASSERT_TRUE(module);
    // The catalogue's version, packed into one number, must equal what the hub reports. This ties
    // the listed version, the version inside the downloaded image and the version running after
    // the reboot together.
    EXPECT_EQ(module->fw, entry.version.pack());
    EXPECT_EQ(module->fwt, kSimT0);
}

}  // namespace
