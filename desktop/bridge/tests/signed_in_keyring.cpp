// The hub commands through the real bridge after a sign-in at the simulated
// hub: what the UI gets back, what reaches the hub, the pushes that follow,
// and what the log file must never hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/bridge/bridge.hpp"
#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hubsim/hub_sim.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testkit::bridge::event_data;
using testkit::bridge::EventStream;
using testkit::bridge::log_file;
using testkit::bridge::read_bytes;
using testkit::bridge::read_text;
using testkit::bridge::request;
using testkit::hubsim::Fault;
using testkit::hubsim::HubSim;
using testkit::hubsim::StreamFault;
using testkit::support::TempDir;
using namespace std::chrono_literals;

// The log check at the end of the user test searches for each password as a plain substring, so
// every one has to be distinctive enough not to turn up in the log by chance.
constexpr std::string_view kPassword = "Sim-pw-7f3a21";
// No event stream holds this byte: waiting for it only reads.
constexpr std::string_view kNeverSent = "\x01";
constexpr std::string_view kUserPassword = "Carl-pw-90be44";
// Differs from the first password so that finding it in the hub's state proves the change arrived,
// not just the creation of the user.
constexpr std::string_view kNewUserPassword = "Carl-pw-2d17c5";

// The bridge on a fresh HOME (its development installation made at start),
// the simulated hub holding that installation's hub certificate, signed in as
// "admin", the event stream open before the sign-in.
class SignedIn : public testing::Test {
  protected:
    // The order matters: the bridge's start makes the certificate files, the hub is configured
    // from them, and the sign-in needs the hub's port. A failed ASSERT here ends the setup, and
    // the test body is then not run.
    void SetUp() override {
        // Polish incident texts; the tokens saved in the throw-away keyring when there is one.
        std::vector<std::pair<std::string, std::string>> env = {{"LANG", "pl_PL.UTF-8"}};
        // getenv gives null when the variable is unset; it is then left out of the environment
        // rather than passed on empty.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
        bridge_ = std::make_unique<testkit::bridge::Process>(QNLY_BRIDGE_EXE, home_.path(),
                                                             std::vector<std::string>{}, std::move(env));
        ASSERT_TRUE(bridge_->ready()) << bridge_->stderr_text();
        // Switched on before the sign-in, so that the later search for secrets covers the verbose
        // lines of the whole session too. The exact answer also shows that commands work before
        // any hub is connected.
        ASSERT_EQ(call("settings_update_logger_verbose", {{"verbose", true}}), json({{"ok", nullptr}}));

        const fs::path dir = home_.path() / ".config" / "quenolyapp";
        testkit::hubsim::Options options;
        // The hub's certificate and its client CA both come from the installation under this HOME,
        // so the bridge and the simulated hub belong to the same installation. A certificate from
        // elsewhere would not match.
        options.tls.cert_pem = read_text(dir / "hubsim" / "hub-cert.pem");
        options.tls.key_pem = read_text(dir / "hubsim" / "hub-key.pem");
        options.tls.client_ca_der = read_bytes(dir / "tls" / "ca-root.der");
        options.password = std::string(kPassword);
        // Read during SetUp, which runs after the fixture's constructor: a derived fixture has to
        // set the flag in its constructor, as a change in the test body comes too late.
        if (with_firmware_) {
            // On the port the development installation names for it.
            testkit::fake_server::TlsSettings firmware;
            firmware.cert_pem = read_text(dir / "hubsim" / "firmware-cert.pem");
            firmware.key_pem = read_text(dir / "hubsim" / "firmware-key.pem");
            firmware.client_ca_der = options.tls.client_ca_der;
            // The firmware test compares firmware_host() with a text holding this number, so the
            // two change together. Being fixed, it also keeps two such tests from listening on one
            // machine at the same time.
            firmware.port = 8444;
            options.firmware_tls = std::move(firmware);
        }
        auto sim = HubSim::start(std::move(options));
        ASSERT_TRUE(sim) << sim.error().message();
        sim_ = std::move(*sim);

        // Opened before the sign-in because connecting makes the hub push its modules at once. A
        // later stream could miss some of those device events, and the tests that wait for six of
        // them would time out.
        events_ =
            std::make_unique<EventStream>(bridge_->port(), request("GET", "/events", bridge_->auth(), ""));
        ASSERT_EQ(sign_in(), json({{"ok", nullptr}}));
    }

    // Returns the answer instead of checking it, so that a test can also use it to sign in again
    // after a disconnect. The port is asked from the running hub each time.
    json sign_in() const {
        return call(
            "qhub_signin",
            {{"host", "127.0.0.1"}, {"port", sim_->port()}, {"username", "admin"}, {"password", kPassword}});
    }

    // Posts {"cmd": ..., "args": ...} to /ipc and returns the parsed body. A command that fails
    // still comes with HTTP status 200 and an "error" key, so callers have to look at the body;
    // another status is a failure of the bridge itself.
    json call(std::string_view cmd, json args = json::object()) const {
        json message = {{"cmd", cmd}, {"args", std::move(args)}};
        auto reply = testkit::bridge::send_request(bridge_->port(),
                                                   request("POST", "/ipc", bridge_->auth(), message.dump()));
        EXPECT_TRUE(reply) << cmd;
        // ASSERT macros need a function returning void, so the failure is recorded by EXPECT above
        // and null is returned. It equals none of the answers the tests compare with.
        if (!reply) return json();
        EXPECT_EQ(reply->status, 200) << cmd << ": " << reply->body;
        return json::parse(reply->body);
    }

    // The requests the hub saw from `from` on, as "METHOD target status".
    std::vector<std::string> seen_since(std::size_t from) const {
        std::vector<std::string> out;
        // One copy serves the whole loop, so its size and entries stay consistent while the hub
        // goes on serving. With 12 requests seen at the mark and 14 now, entries 12 and 13 are
        // returned.
        const auto all = sim_->requests();
        for (std::size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].method + " " + all[i].target + " " + std::to_string(all[i].status));
        return out;
    }

    // Holds every event of that name since the stream was opened, oldest first, not just those
    // since the last call. Tests therefore note the size before an action and compare with it
    // afterwards.
    std::vector<json> events_named(std::string_view name) const {
        std::vector<json> out;
        for (const auto& data : event_data(events_->received(), name)) out.push_back(json::parse(data));
        return out;
    }

    // Waits until `count` events of that name have arrived.
    bool wait_events(std::string_view name, std::size_t count, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (event_data(events_->received(), name).size() < count) {
            // The count is checked before the clock, so events already there succeed without
            // waiting. A round lasts up to about 50 ms, by which the limit can be overrun.
            if (std::chrono::steady_clock::now() > deadline) return false;
            events_->wait_for(kNeverSent, 50ms);  // reads what comes meanwhile
        }
        return true;
    }

    // Gives an empty text when there is no log file. A test that looks for something absent must
    // first assert a line known to be present, or it would pass on nothing.
    std::string log() const {
        const auto path = log_file(home_.path());
        return path ? read_text(*path) : std::string();
    }

    bool with_firmware_ = false;
    // Members are destroyed in reverse order: the event stream first, then the hub, then the
    // bridge, and the directory last. The bridge process thus never outlives the HOME it was
    // started on.
    TempDir home_{"qnly-bridge"};
    std::unique_ptr<testkit::bridge::Process> bridge_;
    std::unique_ptr<HubSim> sim_;
    std::unique_ptr<EventStream> events_;
};

// Keeps the order of the list, so comparing the result checks order, gaps and duplicates at once.
// An incident without a counter throws and fails the test.
std::vector<int> counters(const json& incidents) {
    std::vector<int> out;
    for (const auto& i : incidents) out.push_back(i.at("counter").get<int>());
    return out;
}

TEST_F(SignedIn, EventsListTheHubsFirstBatchAndAppendLiveOnes) {
    // Labels come with the modules the hub pushes on connect.
    ASSERT_TRUE(wait_events("device", 6));
    json first = call("events_get_all", {{"lang", "en"}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    ASSERT_EQ(counters(first["ok"]), (std::vector<int>{1, 2, 3}));
    // Named by label when the registry holds one, else by id; severities as display texts.
    EXPECT_EQ(first["ok"][0]["module"], "Simulated hub");
    // Polish although the call passes "en": the text follows the LANG given to the bridge in
    // SetUp, not the argument.
    EXPECT_EQ(first["ok"][0]["description"], "Moduł uruchomiony ponownie");
    // An incident without data has no such key at all, rather than a null or an empty list.
    EXPECT_FALSE(first["ok"][0].contains("data"));
    // The value is passed on unscaled: -40 in tenths of a degree stands for -4.0 degrees Celsius,
    // and the description tells the UI the unit.
    EXPECT_EQ(first["ok"][1]["data"], json::parse(R"([{"title":"Temperatura","description":)"
                                                  R"("Dziesiąte części stopnia Celsjusza","value":-40}])"))
        << first["ok"][1].dump();
    EXPECT_EQ(first["ok"][1]["module"], "4000000001");
    EXPECT_EQ(first["ok"][0]["severity"], "info");
    EXPECT_EQ(first["ok"][2]["severity"], "error");

    ASSERT_TRUE(
        sim_->add_event(R"({"t":1765000000,"k":{"s":1,"g":2,"c":1},"c":4,"m":"2000000001","d":null})"));
    // Has to succeed before front() is used below, which is undefined on an empty vector.
    ASSERT_TRUE(wait_events("incident", 1));
    const json live = events_named("incident").front();
    EXPECT_EQ(live["counter"], 4);
    EXPECT_EQ(live["module"], "Hall lights");
    EXPECT_EQ(live["severity"], "warn");
    EXPECT_EQ(live["description"], "Temperatura poza zakresem");

    // The hub's list now differs; the connection keeps the list it built.
    Fault other_list;
    other_list.kind = Fault::Kind::Body;
    other_list.status = 200;
    other_list.body = "[]";
    sim_->add_fault("GET", "/v1/events", other_list);
    const std::size_t mark = sim_->requests().size();
    json second = call("events_get_all", {{"lang", "en"}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(counters(second["ok"]), (std::vector<int>{1, 2, 3, 4}));
    // The listed entry equals the pushed one in full, so the UI can treat an incident the same
    // whichever way it came.
    EXPECT_EQ(second["ok"][3], live);
    // The hub is still asked once on a later read, although its empty answer leaves the four
    // listed incidents as they are.
    EXPECT_EQ(seen_since(mark), (std::vector<std::string>{"GET /v1/events 200"}));
}

// Each fault is used up by one request: the second read meets the malformed body and the third the
// hub's real list, with nothing cleared in between.
TEST_F(SignedIn, EventsFailuresReachTheUiByKind) {
    Fault problem;
    problem.kind = Fault::Kind::Status;
    problem.status = 500;
    sim_->add_fault("GET", "/v1/events", problem);
    json failed = call("events_get_all", {{"lang", "en"}});
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(failed["error"]["kind"], "problem");
    // The hub's status travels inside the error message; the bridge's own reply is still a 200,
    // which call() checks.
    EXPECT_EQ(failed["error"]["message"]["status"], 500) << failed.dump();

    Fault malformed;
    malformed.kind = Fault::Kind::Body;
    malformed.status = 200;
    // Valid JSON of the wrong shape, so the request itself succeeds and only the conversion of the
    // events fails. That is why the kind differs from the one above.
    malformed.body = R"([{"t":"soon"}])";
    sim_->add_fault("GET", "/v1/events", malformed);
    json unread = call("events_get_all", {{"lang", "en"}});
    ASSERT_TRUE(unread.contains("error")) << unread.dump();
    EXPECT_EQ(unread["error"]["kind"], "other");

    // Neither failure left a batch behind: the next good read converts the hub's list.
    json good = call("events_get_all", {{"lang", "en"}});
    ASSERT_TRUE(good.contains("ok")) << good.dump();
    EXPECT_EQ(counters(good["ok"]), (std::vector<int>{1, 2, 3}));
}

TEST_F(SignedIn, ALiveEventBeforeTheFirstReadKeepsTheHubsWholeList) {
    // A live event that comes before a connection's first read is listed once, after the hub's list.
    ASSERT_EQ(call("events_get_all", {{"lang", "en"}})["ok"].size(), 3u);
    ASSERT_EQ(call("qhub_disconnect"), json({{"ok", nullptr}}));
    ASSERT_EQ(sign_in(), json({{"ok", nullptr}}));

    ASSERT_TRUE(sim_->add_event(R"({"t":1765000000,"k":{"s":0,"g":2,"c":2},"c":9,"m":"5000000001","d":[]})"));
    // The event has to be in the bridge before the read below, otherwise the test would not cover
    // this order. No incident was pushed earlier on this stream, so a count of one is enough.
    ASSERT_TRUE(wait_events("incident", 1));
    json after = call("events_get_all", {{"lang", "en"}});
    ASSERT_TRUE(after.contains("ok")) << after.dump();
    // A list begun by the live event alone would be just 9, and appending it blindly to a fetched
    // list that already held it would show 9 twice.
    EXPECT_EQ(counters(after["ok"]), (std::vector<int>{1, 2, 3, 9}));
}

TEST_F(SignedIn, ModeScheduleAndTimeZoneCommandsSpeakToTheHub) {
    // In these initialisers a list of name and value pairs becomes an object, and one more pair of
    // braces round it makes an array of one object, as for "e". Dropping that pair would change
    // the JSON sent.
    const json schedule = {
        {"i", 2},
        {"t", 1},
        {"n", "Garden"},
        {"v", 1},
        {"m", {2}},
        {"e", {{{"i", 1}, {"m", 2}, {"st", 64800}, {"et", 82800}, {"a", true}, {"t", 1}, {"v", 0}}}}};
    // Taken before the first change, as the row that reads the schedules runs before those that
    // alter them.
    const json seeded_schedules = json::parse(sim_->state())["schedules"];
    struct Case {
        const char* command;
        json args;
        json answer;
        std::vector<std::string> sent;  // "METHOD target status", in order
    };
    // The warm-up at sign-in filled every cache: reads send nothing until a change refreshes them.
    const std::vector<Case> cases = {
        {"logic_config_get_modes",
         json::object(),
         {{"ok", json::parse(R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"},{"i":3,"n":"Night"}])")}},
         {}},
        {"logic_config_add_mode",
         {{"name", "Party"}},
         {{"ok", nullptr}},
         {"PUT /v1/modes 201", "GET /v1/modes 200"}},
        {"logic_config_update_mode_name",
         {{"id", 4}, {"name", "Guests"}},
         {{"ok", nullptr}},
         {"PATCH /v1/modes 204", "GET /v1/modes 200"}},
        {"logic_config_get_modes",
         json::object(),
         {{"ok", json::parse(
                     R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"},{"i":3,"n":"Night"},{"i":4,"n":"Guests"}])")}},
         {}},
        {"logic_config_delete_mode",
         {{"id", 4}},
         {{"ok", nullptr}},
         {"DELETE /v1/modes 204", "GET /v1/modes 200"}},
        {"logic_config_get_schedules", json::object(), {{"ok", seeded_schedules}}, {}},
        {"logic_config_add_schedule",
         {{"scheduleType", 0}, {"name", "Boiler"}, {"value", -5}},
         {{"ok", nullptr}},
         {"PUT /v1/schedules 201", "GET /v1/schedules 200"}},
        {"logic_config_update_schedule",
         {{"schedule", schedule}},
         {{"ok", nullptr}},
         {"PATCH /v1/schedules 204", "GET /v1/schedules 200"}},
        {"logic_config_delete_schedule",
         {{"id", 3}},
         {{"ok", nullptr}},
         {"DELETE /v1/schedules 204", "GET /v1/schedules 200"}},
        {"modules_get_timezones",
         json::object(),
         {{"ok", json::parse(R"([{"i":0,"n":"UTC"},{"i":1,"n":"Europe/Warsaw"},{"i":2,"n":"Europe/Berlin"},)"
                             R"({"i":3,"n":"America/New_York"}])")}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Marked anew for each row, so a row answers only for its own requests.
        const std::size_t mark = sim_->requests().size();
        json answer = call(c.command, c.args);
        EXPECT_EQ(answer, c.answer) << answer.dump();
        // Compared right after the answer, so the GET that refreshes the cache must be finished
        // before the command replies. An empty list proves that a read came from the cache.
        EXPECT_EQ(seen_since(mark), c.sent);
    }

    // The hub's own state shows every change, and the cached list is the hub's.
    const json state = json::parse(sim_->state());
    // Three modes at the start, one added and one deleted.
    EXPECT_EQ(state["modes"].size(), 3u);
    json schedules = call("logic_config_get_schedules")["ok"];
    ASSERT_EQ(schedules.size(), 2u) << schedules.dump();
    EXPECT_EQ(schedules[1], schedule);
    EXPECT_EQ(schedules, state["schedules"]);
}

TEST_F(SignedIn, ARelaySwitchComesBackAsOneDeviceEvent) {
    ASSERT_TRUE(wait_events("device", 6));  // the modules the hub sent on connect
    const std::size_t before = events_named("device").size();

    // The register goes out as the number 0 but comes back as the key "0", since JSON object keys
    // are strings; its value is text in both directions.
    EXPECT_EQ(call("modules_write_register", {{"module", "2000000001"}, {"register", 0}, {"value", "1"}}),
              json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_events("device", before + 1));
    const json changed = events_named("device").back();
    EXPECT_EQ(changed["id"], "2000000001");
    EXPECT_EQ(changed["registers"]["0"], "1");
    json found = call("modules_find", {{"id", "2000000001"}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    EXPECT_EQ(found["ok"]["registers"]["0"], "1");
    // wait_events is content with more events than asked for, so only this extra time can bring a
    // second one to light before the exact count.
    events_->wait_for(kNeverSent, 300ms);
    EXPECT_EQ(events_named("device").size(), before + 1);
}

TEST_F(SignedIn, ALabelShowsAtOnceWithoutADeviceEvent) {
    ASSERT_TRUE(wait_events("device", 6));
    const std::size_t before = events_named("device").size();
    // The hub accepts without pushing the module again: the label comes from the command alone.
    Fault accepted;
    accepted.kind = Fault::Kind::Body;
    accepted.status = 204;
    sim_->add_fault("PATCH", "/v1/modules/3000000001", accepted);

    // The answer is 200 although the hub said 204, so it is not the hub's status passed through.
    EXPECT_EQ(call("modules_update_label", {{"id", "3000000001"}, {"label", "Kitchen"}}),
              json({{"ok", 200}}));
    json found = call("modules_find", {{"id", "3000000001"}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    EXPECT_EQ(found["ok"]["label"], "Kitchen");
    // That nothing was pushed can only be seen after giving a late event time to arrive.
    events_->wait_for(kNeverSent, 300ms);
    EXPECT_EQ(events_named("device").size(), before);
}

// The result points into the array passed in and is valid only as long as that array lives
// unchanged. For an array that is a temporary, it may only be compared with null.
const json* user_named(const json& users, std::string_view name) {
    for (const auto& u : users)
        if (u.value("i", "") == name) return &u;
    return nullptr;
}

TEST_F(SignedIn, AUsersLifeAndAGroupWithPolicies) {
    const json ok_null = {{"ok", nullptr}};
    ASSERT_EQ(
        call("users_add_user", {{"username", "carl"}, {"displayName", "Carl"}, {"password", kUserPassword}}),
        ok_null);
    json users = call("users_get_users")["ok"];
    ASSERT_NE(user_named(users, "carl"), nullptr) << users.dump();
    EXPECT_EQ((*user_named(users, "carl"))["n"], "Carl");

    EXPECT_EQ(call("users_update_user_flags", {{"username", "carl"}, {"flags", 1}}), ok_null);
    EXPECT_EQ(call("users_update_user_disp_name", {{"username", "carl"}, {"displayName", "Carl B."}}),
              ok_null);
    EXPECT_EQ(call("users_update_user_password", {{"username", "carl"}, {"password", kNewUserPassword}}),
              ok_null);
    EXPECT_EQ(call("users_update_user_groups",
                   {{"username", "carl"}, {"groups", {{{"i", 2}, {"n", "Residents"}}}}}),
              ok_null);
    users = call("users_get_users")["ok"];
    ASSERT_NE(user_named(users, "carl"), nullptr) << users.dump();
    const json carl = *user_named(users, "carl");
    EXPECT_EQ(carl["n"], "Carl B.");
    EXPECT_EQ(carl["f"], 1);
    // Groups are sent as objects with id and name, but the user holds only the ids: the group with
    // id 2 comes back as [2].
    EXPECT_EQ(carl["g"], json::array({2})) << carl.dump();
    // The user list is not checked for the password; the simulated hub's state holds it as plain
    // text and so can confirm the change.
    EXPECT_THAT(sim_->state(), HasSubstr(kNewUserPassword));

    json token = call("users_generate_token", {{"username", "carl"}});
    ASSERT_TRUE(token.contains("ok") && token["ok"].is_string()) << token.dump();
    const std::string refresh = token["ok"].get<std::string>();
    // Also needed by the log check below: every text contains the empty string, so an empty token
    // would make that check fail for the wrong reason.
    ASSERT_FALSE(refresh.empty());

    EXPECT_EQ(call("users_delete_user", {{"username", "carl"}}), ok_null);
    EXPECT_EQ(user_named(call("users_get_users")["ok"], "carl"), nullptr);

    json added = call("users_add_group", {{"name", "Staff"}});
    ASSERT_TRUE(added.contains("ok") && added["ok"].is_number_unsigned()) << added.dump();
    const unsigned id = added["ok"].get<unsigned>();
    const json allow = json::parse(R"([{"r":"viewer","l":["home"]}])");
    const json deny = json::parse(R"([{"r":"operator","l":["garage","lights"]}])");
    EXPECT_EQ(call("users_update_group_policies", {{"id", id}, {"allow", allow}, {"deny", deny}}), ok_null);
    json groups = call("users_get_groups")["ok"];
    // A group without an id reads as 0 instead of throwing, so one odd entry does not end the
    // search.
    const auto staff = std::ranges::find_if(groups, [&](const json& g) { return g.value("i", 0u) == id; });
    ASSERT_NE(staff, groups.end()) << groups.dump();
    EXPECT_EQ((*staff)["n"], "Staff");
    EXPECT_EQ((*staff)["a"], allow);
    EXPECT_EQ((*staff)["d"], deny);
    EXPECT_EQ(call("users_delete_group", {{"id", id}}), ok_null);

    // Neither a password nor the generated token reaches the log file.
    const std::string text = log();
    // Proves that the log was found and covers the token command; on an empty text the checks
    // below would pass without meaning anything.
    ASSERT_THAT(text, HasSubstr("generate token for user: carl"));
    for (std::string_view secret : {kPassword, kUserPassword, kNewUserPassword, std::string_view(refresh)})
        EXPECT_THAT(text, Not(HasSubstr(std::string(secret))));
}

// Blocks come in no defined order.
json by_id(json config) {
    auto& blocks = config["blocks"];
    std::sort(blocks.begin(), blocks.end(),
              [](const json& a, const json& b) { return a.at("id") < b.at("id"); });
    return config;
}

TEST_F(SignedIn, ADeploymentOfLibraryBlocksComesBackThroughLogicGet) {
    // The rooms come as JSON text inside the JSON answer, hence the second parse. The
    // configuration is sent the same way below, as dumped text.
    const json rooms = json::parse(call("logic_get_rooms")["ok"].get<std::string>());
    ASSERT_EQ(rooms.size(), 1u) << rooms.dump();
    const std::string constant = "6f1c2a4e-1111-4a5b-8c6d-000000000001";
    const std::string limit = "6f1c2a4e-1111-4a5b-8c6d-000000000002";
    const json config = {
        {"groups",
         {{{"id", rooms[0]["id"]},
           {"name", "Kitchen"},
           {"create_date", "2025-03-01T10:20:30Z"},
           {"blocks",
            {{{"block_id", constant}, {"pos_x", 10}, {"pos_y", 20}},
             {{"block_id", limit}, {"pos_x", 200}, {"pos_y", 20}}}}}}},
        {"blocks",
         {{{"id", constant},
           {"descriptor_id", {{"name", "constant"}, {"provider", "qnly"}, {"version", 1}}},
           {"d_id", nullptr},
           {"group", "input"},
           {"name", "Set point"},
           {"ioType", "constant"},
           {"ioRegister", nullptr},
           {"config", {{"value", "25"}}}},
          {{"id", limit},
           {"descriptor_id", {{"name", "threshold"}, {"provider", "qnly"}, {"version", 1}}},
           {"d_id", nullptr},
           {"group", "process"},
           {"name", "Too warm"},
           {"ioType", nullptr},
           {"ioRegister", nullptr},
           {"config", {{"limit", "20"}}}}}},
        {"links",
         {{{"src", {{"blockId", constant}, {"channelId", 0}}},
           {"dst", {{"blockId", limit}, {"channelId", 0}}}}}},
    };
    ASSERT_EQ(call("logic_set_full_config", {{"config", config.dump()}}), json({{"ok", nullptr}}));
    // What the bridge exports, not the text sent above, is the yardstick for the restored
    // configuration, so any form the bridge gives it on import does not matter.
    const json exported = call("logic_get_full_config");
    ASSERT_TRUE(exported.contains("ok")) << exported.dump();
    ASSERT_EQ(exported["ok"]["blocks"].size(), 2u) << exported.dump();

    const std::size_t mark = sim_->requests().size();
    const json tx = call("logic_deploy_start");
    ASSERT_TRUE(tx.contains("ok") && tx["ok"].is_number_unsigned()) << tx.dump();
    // Each later step names the transaction that the start returned.
    const json step = {{"txId", tx["ok"]}};
    EXPECT_EQ(call("logic_deploy_config", step), json({{"ok", nullptr}}));
    EXPECT_EQ(call("logic_deploy_programs", step), json({{"ok", nullptr}}));
    EXPECT_EQ(call("logic_deploy_end", step), json({{"ok", nullptr}}));
    // The single logic_deploy_programs call accounts for both program requests, and the other
    // three steps for one each. The order is checked as well.
    EXPECT_EQ(seen_since(mark), (std::vector<std::string>{
                                    "POST /v1/config/deploy/start 204", "POST /v1/config/deploy/blocks 204",
                                    "PUT /v1/config/deploy/program 204", "PUT /v1/config/deploy/program 204",
                                    "POST /v1/config/deploy/end 204"}));

    // Cleared here, restored from the hub.
    json cleared = call("logic_clear_configuration");
    ASSERT_TRUE(cleared.contains("ok")) << cleared.dump();
    // Shows that the clearing worked; otherwise blocks left in the bridge could pass for restored
    // ones.
    EXPECT_EQ(call("logic_get_full_config")["ok"]["blocks"], json::array());
    // Loads the hub's configuration into the bridge and answers with null, so the result has to be
    // read by a separate export.
    EXPECT_EQ(call("logic_get"), json({{"ok", nullptr}}));
    const json restored = call("logic_get_full_config");
    ASSERT_TRUE(restored.contains("ok")) << restored.dump();
    EXPECT_EQ(by_id(restored["ok"]), by_id(exported["ok"]));
}

TEST_F(SignedIn, ARestartWithCallbacksPendingEndsWithinItsBound) {
    const json rooms = json::parse(call("logic_get_rooms")["ok"].get<std::string>());
    ASSERT_EQ(rooms.size(), 1u) << rooms.dump();
    const std::vector<std::string> ids = {"6f1c2a4e-2222-4a5b-8c6d-000000000001",
                                          "6f1c2a4e-2222-4a5b-8c6d-000000000002"};
    json config = {{"groups",
                    {{{"id", rooms[0]["id"]},
                      {"name", "Hall"},
                      {"create_date", "2025-03-01T10:20:30Z"},
                      {"blocks", json::array()}}}},
                   {"blocks", json::array()},
                   {"links", json::array()}};
    // Each block is entered twice under the same id: in its group with a position, and in the list
    // of blocks with its settings.
    for (const auto& id : ids) {
        config["groups"][0]["blocks"].push_back({{"block_id", id}, {"pos_x", 0}, {"pos_y", 0}});
        config["blocks"].push_back(
            {{"id", id},
             {"descriptor_id", {{"name", "delay"}, {"provider", "qnly"}, {"version", 1}}},
             {"d_id", nullptr},
             {"group", "process"},
             {"name", "Stairs"},
             {"ioType", nullptr},
             {"ioRegister", nullptr},
             {"config", {{"seconds", "3600"}}}});
    }
    ASSERT_EQ(call("logic_set_full_config", {{"config", config.dump()}}), json({{"ok", nullptr}}));
    // Each run leaves its block's callback due in an hour.
    for (const auto& id : ids) {
        const json ran = call("logic_execute", {{"blockId", id}});
        EXPECT_TRUE(ran.contains("ok")) << ran.dump();
    }
    ASSERT_TRUE(testkit::bridge::log_shows(home_.path(), "Scheduling callback.. - done"));
    const std::string text = log();
    std::size_t scheduled = 0;
    // Each search starts one character past the last match. The phrase cannot overlap itself, so
    // every occurrence is counted once.
    for (auto at = text.find("Scheduling callback.. - done"); at != std::string::npos;
         at = text.find("Scheduling callback.. - done", at + 1))
        ++scheduled;
    EXPECT_EQ(scheduled, ids.size()) << text;

    // Importing the bridge's own export makes sure that the data is acceptable and that the
    // restart is what gets tested.
    const json exported = call("settings_export_storage");
    ASSERT_TRUE(exported.contains("ok")) << exported.dump();
    // How soon it ends is bench/process's figure; this guards against a hang.
    EXPECT_EQ(call("settings_import_storage", {{"data", exported["ok"]}}), json({{"ok", nullptr}}));
    // A successful import ends the process with the restart status. The 60 s are far below the
    // 3600 s of the pending callbacks, so a bridge that waited for them would fail here.
    EXPECT_EQ(bridge_->wait_exit(60s), std::optional<int>(qnly::bridge::kRestartStatus));
}

TEST_F(SignedIn, ATcpDropDisconnectsAtOnce) {
    ASSERT_TRUE(wait_events("device", 6));
    StreamFault drop;
    drop.kind = StreamFault::Kind::Drop;
    sim_->stream_fault(drop);
    // The watchdog could not pass this: it needs more than 20 s without a frame, and the last ping
    // is at most 10 s old at the drop, so it would act after more than 10 s.
    EXPECT_TRUE(wait_events("disconnected", 1, 10s)) << events_->received();
}

TEST_F(SignedIn, ASilentHubDisconnectsWithinTheWatchdog) {
    ASSERT_TRUE(wait_events("device", 6));
    sim_->set_silent(true);
    const auto begun = std::chrono::steady_clock::now();
    // The watchdog looks every 20 s and gives up on a hub unheard for more than one period: at
    // most 40 s after the last frame, which came before the silence. The wait has room for a
    // busy machine; without the watchdog nothing would come at all.
    ASSERT_TRUE(wait_events("disconnected", 1, 90s)) << events_->received();
    const auto took = std::chrono::steady_clock::now() - begun;
    // The hub's last ping came at most one ping period (10 s) before the silence.
    EXPECT_GT(took, 8s);
}

TEST_F(SignedIn, MalformedFramesLeaveTheSessionUp) {
    ASSERT_TRUE(wait_events("device", 6));
    // The frames go wrong at different depths, from text that is no JSON to JSON of an unexpected
    // shape. The binary one gives its length because it begins with a zero byte, at which a plain
    // literal would end.
    const std::vector<StreamFault> frames = {
        {StreamFault::Kind::Text, "not json at all", 1000},
        {StreamFault::Kind::Text, R"({"t":"zz","v":{"x":1}})", 1000},
        {StreamFault::Kind::Text, R"({"t":"m","v":"no module"})", 1000},
        {StreamFault::Kind::Text, R"({"v":1})", 1000},
        {StreamFault::Kind::Binary, std::string("\x00\xff\x10", 3), 1000},
    };
    for (const auto& frame : frames) sim_->stream_fault(frame);
    events_->wait_for(kNeverSent, 500ms);
    EXPECT_TRUE(events_named("disconnected").empty()) << events_->received();
    EXPECT_EQ(sim_->sessions(), 1u);

    // The stream still carries the hub's pushes.
    const std::size_t before = events_named("device").size();
    EXPECT_EQ(call("modules_write_register", {{"module", "2000000001"}, {"register", 0}, {"value", "1"}}),
              json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_events("device", before + 1)) << events_->received();
    EXPECT_EQ(events_named("device").back()["id"], "2000000001");
    EXPECT_TRUE(events_named("disconnected").empty());
}

class SignedInWithFirmware : public SignedIn {
  protected:
    // Set in the constructor because SetUp reads it.
    SignedInWithFirmware() { with_firmware_ = true; }
};

TEST_F(SignedInWithFirmware, AnUpdateReportsEachStageThenTheHubReboots) {
    ASSERT_EQ(sim_->firmware_host(), std::optional<std::string>("localhost:8444"));
    ASSERT_TRUE(wait_events("device", 6));
    const std::size_t mark = sim_->requests().size();
    EXPECT_EQ(call("update_firmware", {{"filename", "hub-2.4.0.bin"}, {"group", "prod"}}),
              json({{"ok", nullptr}}));
    // Download, upload, flash, reboot: each done stage one empty progress.
    ASSERT_TRUE(wait_events("progress", 4)) << events_->received();
    // Each event's data is the JSON string "", not an empty line, so it parses. Comparing the
    // whole vector also rules out a fifth event by this time.
    EXPECT_EQ(events_named("progress"), std::vector<json>(4, json("")));
    // Four stages but three requests: the download does not go through the hub's own interface and
    // leaves no entry here.
    EXPECT_EQ(seen_since(mark),
              (std::vector<std::string>{"PUT /fw/upload 204", "POST /fw/flash 204", "POST /reboot 204"}));
    // The reboot ends the hub's sessions.
    EXPECT_TRUE(wait_events("disconnected", 1)) << events_->received();
}

}  // namespace
