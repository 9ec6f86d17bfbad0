// The module write commands as the page calls them, against the fake hub on
// loopback with a session the test fills: what reaches the hub, byte for
// byte, and what the page gets back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commons/logger/log.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/support/answers.hpp"

namespace {

namespace model = commons::modules::model;
using commons::logger::Capture;
using commons::logger::Level;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::commands::Runs;
using testkit::fake_server::Reply;
using testkit::hub_session::HubSession;
using testkit::support::kDecodeErrorAnswer;
using testkit::support::kNoSessionAnswer;

// The members are out of the record's order and `detail` is missing, so an answer that merely
// passed this text on would differ from the expected one below. `instance` is a number here and
// has to stay one.
constexpr std::string_view kBusyProblem =
    R"({"type":"about:blank","status":409,"title":"Busy","instance":4})";
// The same document as the page gets it: every member, in the record's order.
constexpr std::string_view kBusyAnswer =
    R"({"type":"about:blank","title":"Busy","status":409,"detail":null,"instance":4})";

// A telemetry answer in the hub's own key order.
const std::string kTraffic = R"({"i":{"m":1,"b":2},"o":{"m":3,"b":4}})";
const std::string kTp = R"({"i":5,"o":6})";
// The expected answer is this same text, which fixes three things: the member order, that a null
// such as `"e":null` stays in place, and that members absent from `local` are not added. It is
// built from `kTraffic` and `kTp`, which must be defined above it because strings at this level
// are initialized in the order they are written.
const std::string kTelemetry = R"({"cloud":{"s":2,"c":true,"cc":1,"wsd":0,"ns":3,"ct":-4,"r":)" + kTraffic +
                               R"(,"w":)" + kTraffic + R"(,"tp":)" + kTp +
                               R"(,"ts":{"c":1,"cc":2,"e":null,"s":4,"r":5,"ns":6},"nd":{},"er":[]},)" +
                               R"("local":{"cc":2,"r":)" + kTraffic + R"(,"w":)" + kTraffic + R"(,"tp":)" +
                               kTp + R"(,"ts":{"c":7,"s":null,"r":9}}})";

// Fixture with a fresh fake hub, session and app for each test, around a module registry that all
// tests of the process share. `SetUp` does not sign in; a test that needs a token does that
// itself.
class ModuleWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = HubSession::start();
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        app = std::make_unique<FakeApp>();
        app->managed.manage(hub->session());
        qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) {
            // Cleared before it is filled, so each test starts with `m1` alone. The module gets no
            // label and no aliases, which lets the tests see whether a command wrote one.
            registry.clear();
            model::Module m;
            m.id = "m1";
            m.ntype = model::ModuleType::RelayHp;
            registry.add_module(std::move(m));
        });
    }
    // The registry is the process's: the next suite must not find "m1" in it.
    void TearDown() override {
        app.reset();
        hub.reset();
        qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) { registry.clear(); });
    }

    // The answer as the page gets it; async commands run as one task each.
    std::string call(std::string_view name, std::string_view args) {
        return testkit::commands::call(*app, name, args, Runs::AsTask);
    }

    // Looks a module up under the registry's read access and returns its own copy, so the checks
    // need no further access. An unknown id records a failure and gives a default module.
    model::Module module(const std::string& id) {
        auto found = qnly::modules::service::MODULES_SERVICE->read_registry(
            [&](const auto& registry) { return registry.find(id); });
        // Has to be an `EXPECT`: the fatal form returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(found) << id;
        return found.value_or(model::Module{});
    }

    std::unique_ptr<HubSession> hub;
    std::unique_ptr<FakeApp> app;  // goes first: it holds the session too
};

// Each row queues one reply, runs one command and compares the one request that reached the hub
// with the answer for the page. The rows run in order over the same registry, so the checks after
// the loop see what all of them left behind.
TEST_F(ModuleWrites, WhatReachesTheHubAndWhatThePageGets) {
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view method;
        std::string_view target;
        Reply reply;
        // Empty means that the request carries no body, and then no `Content-Type` is expected
        // either.
        std::string_view body;  // sent
        std::string answer;
    };
    // The hub's problem document is placed in `message` as an object, not as an escaped string.
    const std::string problem = R"(error {"kind":"problem","message":)" + std::string(kBusyAnswer) + "}";
    const Case cases[] = {
        {"modules_write_register", R"({"module":"m1","register":100,"value":"1"})", "PATCH",
         "/v1/modules/m1/registers", Reply::text(200, ""), R"({"i":100,"v":1})", "null"},
        {"modules_write_register", R"({"module":"m1","register":100,"value":"1"})", "PATCH",
         "/v1/modules/m1/registers", Reply::text(204, ""), R"({"i":100,"v":1})", "null"},
        {"modules_write_register", R"({"module":"m1","register":0,"value":"-9223372036854775808"})", "PATCH",
         "/v1/modules/m1/registers", Reply::text(201, ""), R"({"i":0,"v":-9223372036854775808})",
         kDecodeErrorAnswer},
        {"modules_write_register", R"({"module":"m1","register":255,"value":"+7"})", "PATCH",
         "/v1/modules/m1/registers", Reply::json(409, std::string(kBusyProblem)), R"({"i":255,"v":7})",
         problem},
        {"modules_write_config", R"({"module":"m1","format":6,"key":1,"value":"10.0.0.1"})", "PATCH",
         "/v1/modules/m1/configs", Reply::text(204, ""), R"({"k":1,"v":167772161})", "null"},
        {"modules_write_config", R"({"module":"m1","format":6,"key":1,"value":"255.255.255.255"})", "PATCH",
         "/v1/modules/m1/configs", Reply::text(204, ""), R"({"k":1,"v":4294967295})", "null"},
        {"modules_write_config", R"({"module":"m1","format":0,"key":5})", "PATCH", "/v1/modules/m1/configs",
         Reply::text(204, ""), R"({"k":5,"v":null})", "null"},
        {"modules_write_config", R"({"module":"m1","format":6,"key":5,"value":null})", "PATCH",
         "/v1/modules/m1/configs", Reply::text(204, ""), R"({"k":5,"v":null})", "null"},
        // No bound or Bool check: the hub decides.
        {"modules_write_config", R"({"module":"m1","format":0,"key":2,"value":"7"})", "PATCH",
         "/v1/modules/m1/configs", Reply::text(204, ""), R"({"k":2,"v":7})", "null"},
        {"modules_write_config", R"({"module":"m1","format":1,"key":2,"value":"-3"})", "PATCH",
         "/v1/modules/m1/configs", Reply::text(200, ""), R"({"k":2,"v":-3})", kDecodeErrorAnswer},
        {"modules_update_register_name", R"({"id":"m1","registerIndex":5,"name":""})", "PATCH",
         "/v1/modules/m1", Reply::text(204, ""), R"({"a":{"i":5,"n":""}})", "null"},
        {"modules_update_register_name", R"({"id":"m1","registerIndex":4294967295,"name":"Lamp"})", "PATCH",
         "/v1/modules/m1", Reply::json(409, std::string(kBusyProblem)),
         R"({"a":{"i":4294967295,"n":"Lamp"}})", problem},
        {"modules_update_label", R"({"id":"m1","label":"Kitchen"})", "PATCH", "/v1/modules/m1",
         Reply::text(204, ""), R"({"n":"Kitchen"})", "200"},
        {"modules_update_label", R"({"id":"ghost","label":"Kitchen"})", "PATCH", "/v1/modules/ghost",
         Reply::text(204, ""), R"({"n":"Kitchen"})", "200"},
        {"modules_update_label", R"({"id":"m1","label":"Hall"})", "PATCH", "/v1/modules/m1",
         Reply::text(200, "{}"), R"({"n":"Hall"})", kDecodeErrorAnswer},
        {"modules_reboot", R"({"module":"m1"})", "POST", "/v1/modules/m1/reboot", Reply::text(204, ""), "",
         "null"},
        {"modules_reboot", R"({"module":"m1"})", "POST", "/v1/modules/m1/reboot", Reply::text(200, ""), "",
         kDecodeErrorAnswer},
        {"modules_locate", R"({"id":"m1"})", "POST", "/v1/locate/m1", Reply::text(204, ""), "", "200"},
        // The id is one segment whatever it holds.
        {"modules_locate", R"({"id":"a/b?c"})", "POST", "/v1/locate/a%2Fb%3Fc", Reply::text(204, ""), "",
         "200"},
        {"modules_locate", R"({"id":".."})", "POST", "/v1/locate/%2E%2E", Reply::text(204, ""), "", "200"},
        {"modules_get_cloud_telemetry", "{}", "GET", "/v1/telemetry/tcp", Reply::json(200, kTelemetry), "",
         kTelemetry},
        {"modules_get_cloud_telemetry", "{}", "GET", "/v1/telemetry/tcp", Reply::text(204, ""), "",
         kDecodeErrorAnswer},
        {"modules_get_cloud_telemetry", "{}", "GET", "/v1/telemetry/tcp", Reply::json(200, R"({"cloud":{}})"),
         "", kDecodeErrorAnswer},
        {"modules_get_cloud_telemetry", "{}", "GET", "/v1/telemetry/tcp",
         Reply::json(409, std::string(kBusyProblem)), "", problem},
    };
    hub->sign_in();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args));
        // Makes `requests()` below hold this row's traffic only.
        hub->mark();
        // Replies are queued by path, while the full target is compared later. Without a `?` the
        // search gives `npos` and the whole target is kept. In `a%2Fb%3Fc` the question mark is
        // encoded, so nothing is cut off there either.
        const std::string path(c.target.substr(0, c.target.find('?')));
        hub->hub().enqueue(c.method, path, c.reply);
        EXPECT_EQ(call(c.command, c.args), c.answer);
        const auto sent = hub->requests();
        // Besides guarding `sent[0]`, this shows that a 409 or an unexpected status is not
        // retried.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + hub->auth().access_token());
        // For a request without a body the header must be absent, which is not the same as empty.
        EXPECT_EQ(sent[0].header("Content-Type"),
                  c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
    }

    // Only accepted property changes reach the registry; the unknown module is not added.
    const auto m1 = module("m1");
    // "Hall" came later but was answered with 200, which the command does not accept, so the label
    // of the earlier 204 stays.
    EXPECT_EQ(m1.label, std::optional<std::string>("Kitchen"));
    // An empty name is stored as an alias and does not remove the entry. "Lamp" at 4294967295 was
    // refused with 409 and left no trace.
    EXPECT_EQ(m1.register_aliases, (std::map<std::uint32_t, std::string>{{5, ""}}));
    EXPECT_FALSE(qnly::modules::service::MODULES_SERVICE->read_registry(
        [](const auto& registry) { return registry.find("ghost").has_value(); }));
    EXPECT_TRUE(app->emitted().empty()) << "no write raises an event";
}

TEST_F(ModuleWrites, ARefreshedTokenIsUsedOnceAndTheRequestRepeated) {
    hub->sign_in();
    hub->on("POST", "/v1/locate/m1", Reply::text(204, ""));
    // Expires the token at the hub only. The session still believes in its copy and sends it,
    // which leads to the refusal, one refresh and the second request.
    hub->auth().expire_access();
    EXPECT_EQ(call("modules_locate", R"({"id":"m1"})"), "200");
    EXPECT_EQ(hub->auth().refreshes(), 1u);
    const auto sent = hub->requests();
    // The refused request and its repetition; the refresh itself is not in this list.
    ASSERT_EQ(sent.size(), 2u);
    // `access_token()` is read after the refresh, so this compares with the new token.
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + hub->auth().access_token());
}

// Commands whose arguments are refused here never get as far as the hub. Errors come in two forms:
// a plain string when an argument cannot be read, and an object with `kind` when the command
// itself rejects what it was given.
TEST_F(ModuleWrites, RefusalsSendNothing) {
    // Builds the plain string form, which names both the argument and the command.
    const auto invalid = [](std::string_view key, std::string_view command, std::string_view reason) {
        return "error \"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason) + "\"";
    };
    const std::string bad_config = R"(error {"kind":"other","message":"invalid config value"})";
    const std::string bad_ipv4 = R"(error {"kind":"other","message":"invalid IPv4 address syntax"})";
    const std::string empty = R"(error {"kind":"other","message":"empty path segment"})";
    const struct {
        std::string_view command;
        std::string_view args;
        std::string answer;
    } cases[] = {
        {"modules_write_config", R"({"module":"m1","format":0,"key":1,"value":"abc"})", bad_config},
        {"modules_write_config", R"({"module":"m1","format":0,"key":1,"value":"0x10"})", bad_config},
        {"modules_write_config", R"({"module":"m1","format":0,"key":1,"value":"1.5"})", bad_config},
        {"modules_write_config", R"({"module":"m1","format":3,"key":1,"value":""})", bad_config},
        {"modules_write_config", R"({"module":"m1","format":1,"key":1,"value":"9223372036854775808"})",
         bad_config},
        {"modules_write_config", R"({"module":"m1","format":6,"key":1,"value":"10.0.0"})", bad_ipv4},
        {"modules_write_config", R"({"module":"m1","format":6,"key":1,"value":"010.0.0.1"})", bad_ipv4},
        {"modules_write_config", R"({"module":"m1","format":6,"key":1,"value":"10.0.0.256"})", bad_ipv4},
        {"modules_write_config", R"({"module":"m1","format":6,"key":1,"value":"167772161"})", bad_ipv4},
        {"modules_write_register", R"({"module":"","register":1,"value":"1"})", empty},
        {"modules_write_config", R"({"module":"","format":0,"key":1,"value":"1"})", empty},
        {"modules_update_register_name", R"({"id":"","registerIndex":1,"name":"x"})", empty},
        {"modules_update_label", R"({"id":"","label":"x"})", empty},
        {"modules_reboot", R"({"module":""})", empty},
        {"modules_locate", R"({"id":""})", empty},
        {"modules_write_register", R"({"module":"m1","register":256,"value":"1"})",
         invalid("register", "modules_write_register", "invalid value: integer `256`, expected u8")},
        {"modules_write_register", R"({"module":"m1","register":1,"value":1})",
         invalid("value", "modules_write_register", "invalid type: integer `1`, expected a string")},
        {"modules_write_register", R"({"module":"m1","register":1,"value":"0x1"})",
         invalid("value", "modules_write_register", "invalid digit found in string")},
        {"modules_write_config", R"({"module":"m1","format":10,"key":1})",
         invalid("format", "modules_write_config",
                 "invalid value: 10, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9")},
        {"modules_write_config", R"({"module":"m1","format":0,"key":1,"value":7})",
         invalid("value", "modules_write_config", "invalid type: integer `7`, expected a string")},
        {"modules_update_register_name", R"({"id":"m1","registerIndex":-1,"name":"x"})",
         invalid("registerIndex", "modules_update_register_name",
                 "invalid value: integer `-1`, expected u32")},
        {"modules_update_label", R"({"id":"m1"})",
         invalid("label", "modules_update_label", "command modules_update_label missing required key label")},
    };
    // Needed so that the answers come from the checks of the arguments: without a session the
    // object-form rows would answer that there is no session.
    hub->sign_in();
    hub->mark();
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    EXPECT_TRUE(hub->requests().empty());
    const auto m1 = module("m1");
    // The registry is untouched as well, so no refused name or label was applied ahead of the
    // hub's answer.
    EXPECT_FALSE(m1.label);
    EXPECT_TRUE(m1.register_aliases.empty());
}

TEST_F(ModuleWrites, LogLinesAreWrittenBeforeTheSessionCheck) {
    // Each command runs once without a session, then once signed in: the same lines both times.
    const struct {
        std::string_view command;
        std::string_view args;
        // The expected message, or nothing where the command logs no line under the module target.
        // A format is logged by name, so 6 reads `IPv4` and 0 reads `Bool`, and a missing value
        // reads `(none)`.
        std::optional<std::string> line;
    } cases[] = {
        {"modules_write_register", R"({"module":"m1","register":7,"value":"-12"})",
         "modules_write_register - module: m1, register: 7, value: -12"},
        {"modules_write_config", R"({"module":"m1","format":6,"key":3,"value":"10.0.0.1"})",
         "modules_write_config - module: m1, key: 3, value: 10.0.0.1, format: IPv4"},
        {"modules_write_config", R"({"module":"m1","format":0,"key":3,"value":"abc"})",
         "modules_write_config - module: m1, key: 3, value: abc, format: Bool"},
        {"modules_write_config", R"({"module":"m1","format":9,"key":3})",
         "modules_write_config - module: m1, key: 3, value: (none), format: Enum"},
        {"modules_get_cloud_telemetry", "{}", "modules:get_cloud_telemetry"},
        {"modules_update_register_name", R"({"id":"m1","registerIndex":1,"name":"x"})", std::nullopt},
        {"modules_update_label", R"({"id":"m1","label":"x"})", std::nullopt},
        {"modules_reboot", R"({"module":"m1"})", std::nullopt},
        {"modules_locate", R"({"id":"m1"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Made anew for each row, so its entries belong to one command.
        Capture capture;
        // Nobody has signed in, so a line captured here was written before the command gave up.
        // The row with the value "abc" gets this answer too, which shows that the session is
        // checked before the config value is converted.
        EXPECT_EQ(call(c.command, c.args), kNoSessionAnswer);
        const auto entries = capture.entries();
        std::vector<std::string> lines;
        for (const auto& e : entries)
            if (e.target == "qnly::modules::interface") {
                lines.push_back(e.message);
                // Telemetry only reads and is logged at Debug; the logged writes use Info.
                EXPECT_EQ(e.level, c.command == "modules_get_cloud_telemetry" ? Level::Debug : Level::Info);
            }
        // Comparing whole lists catches a repeated or unexpected line as well as a missing one.
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
    // Asks the fake server for its full list, as no mark was set in this test.
    EXPECT_TRUE(hub->hub().requests().empty());
}

}  // namespace
