// The mode, schedule and time-zone commands through the real bridge before
// anybody signs in: every one answers "session not initialized" and sends
// nothing; arguments out of range never reach the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/support/answers.hpp"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testkit::bridge::log_file;
using testkit::bridge::log_shows;
using testkit::bridge::read_text;
using testkit::bridge::request;
using testkit::support::TempDir;

// Sends commands as JSON values and returns the parsed answer, so the tests here compare content
// and do not depend on key order or spacing.
class ListsBridge : public testkit::bridge::Process {
  public:
    explicit ListsBridge(const std::filesystem::path& home) : Process(QNLY_BRIDGE_EXE, home) {}

    // The default is an explicit empty object because a default json value is null, which would
    // send `"args":null`.
    json call(std::string_view cmd, json args = json::object()) const {
        json message = {{"cmd", cmd}, {"args", std::move(args)}};
        auto reply = testkit::bridge::send_request(port(), request("POST", "/ipc", auth(), message.dump()));
        EXPECT_TRUE(reply) << cmd;
        // The null value returned here equals no expected answer, so the caller's check fails too
        // and the missing reply is never dereferenced.
        if (!reply) return json();
        EXPECT_EQ(reply->status, 200) << cmd << ": " << reply->body;
        // A body that is not JSON makes parse() throw, which gtest reports as a failure of the
        // test.
        return json::parse(reply->body);
    }
};

// A complete schedule that the command accepts. The extra braces matter: `{2}` is a list with one
// number, and `e` is a list with one object. The second test removes the outer `v` from a copy to
// get an incomplete one.
const json kSchedule = {
    {"i", 1},  {"t", 0},   {"n", "Heat"},
    {"v", -5}, {"m", {2}}, {"e", {{{"m", 2}, {"st", 0}, {"et", 60}, {"a", false}, {"t", 1}, {"v", 21}}}}};

TEST(HubListCommands, WithoutASessionEveryCommandFailsAndSendsNothing) {
    TempDir home("qnly-bridge");
    ListsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // Must come before the commands, because the entry lines checked below are written at Debug
    // level.
    ASSERT_EQ(bridge.call("settings_update_logger_verbose", {{"verbose", true}}), json({{"ok", nullptr}}));

    struct Case {
        const char* command;
        json args;
        const char* entry_line;  // the command's Debug line, written before the session is read
    };
    // The values sit on the edges of their types: ids 0 and 255 for u8 and -2147483648 for i32.
    // They must get as far as the session check, while the next test steps just past such limits.
    // The `id: 1` of the update comes from `i` in kSchedule.
    const Case cases[] = {
        {"logic_config_get_modes", json::object(), "logic_config:get_modes"},
        {"logic_config_add_mode", {{"name", "Away"}}, "logic_config:add_mode"},
        {"logic_config_update_mode_name",
         {{"id", 255}, {"name", "Out"}},
         "logic_config:update_mode_name - id: 255, name: Out"},
        {"logic_config_delete_mode", {{"id", 0}}, "logic_config:delete_mode - id: 0"},
        {"logic_config_get_schedules", json::object(), "logic_config:get_schedules"},
        {"logic_config_add_schedule",
         {{"scheduleType", 2}, {"name", "Lamp"}, {"value", -2147483648}},
         "logic_config:add_schedule"},
        {"logic_config_update_schedule", {{"schedule", kSchedule}}, "logic_config:update_schedule - id: 1"},
        {"logic_config_delete_schedule", {{"id", 9}}, "logic_config:delete_schedule - id: 9"},
        {"modules_get_timezones", json::object(), "modules:get_timezones"},
    };
    // The shared envelope is text, so it is parsed once to be comparable with what call() returns.
    const json not_initialized = json::parse(testkit::support::kNoSessionEnvelope);
    for (const auto& c : cases) {
        EXPECT_EQ(bridge.call(c.command, c.args), not_initialized) << c.command;
        // Finding the line shows that the command body was entered, so the refusal came from the
        // session and not from the arguments.
        EXPECT_TRUE(log_shows(home.path(), std::string("[DEBUG] ") + c.entry_line)) << c.command;
    }
    // Stands for "sends nothing": with Debug on and all the commands done, the log has no line
    // about an HTTP response.
    EXPECT_THAT(read_text(*log_file(home.path())), Not(HasSubstr("HTTP RESPONSE")));
}

TEST(HubListCommands, ArgumentsOutOfRangeAreRefusedBeforeTheCommand) {
    TempDir home("qnly-bridge");
    ListsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // Debug must be on here too. Otherwise the missing entry lines at the end would prove nothing,
    // as they would be hidden anyway.
    ASSERT_EQ(bridge.call("settings_update_logger_verbose", {{"verbose", true}}), json({{"ok", nullptr}}));

    json no_default = kSchedule;
    // Removes the outer `v` only; the one inside `e` stays, so the error must concern the schedule
    // itself.
    no_default.erase("v");
    struct Case {
        const char* command;
        json args;
        // The full error text, which names the argument, the command and the reason.
        const char* error;
    };
    // Each row has one fault. 256 and -1 lie just outside u8, and 2147483648 is one above the
    // largest i32. A field missing inside `schedule` is reported as a missing field, whereas a
    // missing argument has its own wording with the command name and the key.
    const Case cases[] = {
        {"logic_config_delete_mode",
         {{"id", 256}},
         "invalid args `id` for command `logic_config_delete_mode`: invalid value: integer `256`, expected "
         "u8"},
        {"logic_config_update_mode_name",
         {{"id", -1}, {"name", "x"}},
         "invalid args `id` for command `logic_config_update_mode_name`: invalid value: integer `-1`, "
         "expected u8"},
        {"logic_config_delete_schedule",
         {{"id", 256}},
         "invalid args `id` for command `logic_config_delete_schedule`: invalid value: integer `256`, "
         "expected u8"},
        {"logic_config_add_schedule",
         {{"scheduleType", 300}, {"name", "x"}, {"value", 0}},
         "invalid args `scheduleType` for command `logic_config_add_schedule`: invalid value: integer `300`, "
         "expected u8"},
        {"logic_config_add_schedule",
         {{"scheduleType", 1}, {"name", "x"}, {"value", 2147483648}},
         "invalid args `value` for command `logic_config_add_schedule`: invalid value: integer `2147483648`, "
         "expected i32"},
        {"logic_config_update_schedule",
         {{"schedule", no_default}},
         "invalid args `schedule` for command `logic_config_update_schedule`: missing field `v`"},
        {"logic_config_add_mode", json::object(),
         "invalid args `name` for command `logic_config_add_mode`: command logic_config_add_mode missing "
         "required "
         "key name"},
    };
    for (const auto& c : cases) {
        const json answer = bridge.call(c.command, c.args);
        // The order of the two conditions matters: on a const json value, reading a key that is
        // absent is undefined, so contains() has to come first. Stopping here also keeps the get()
        // below from throwing.
        ASSERT_TRUE(answer.contains("error") && answer["error"].is_string()) << c.command << answer.dump();
        EXPECT_EQ(answer["error"].get<std::string>(), c.error) << answer.dump();
    }
    // No command body ran: none wrote its entry line.
    const std::string log = read_text(*log_file(home.path()));
    // The colon makes the search precise. Entry lines begin with `logic_config:`, while the
    // command names in error texts go on with an underscore, so a logged error would not count as
    // a command that ran.
    EXPECT_THAT(log, Not(HasSubstr("logic_config:")));
}

}  // namespace
