// The hub-facing module write and identity commands through the real bridge
// executable while nobody is signed in: each answers "session not
// initialized", its entry line reaches the log file, and no password does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/support/answers.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;
using testkit::bridge::log_file;
using testkit::bridge::log_shows;
using testkit::bridge::read_text;
using testkit::bridge::request;
using testkit::support::TempDir;

// Occurs in the password arguments and in no expected log line, so finding it in the log at the
// end can only mean that a password was written there.
constexpr std::string_view kPassword = "Pw-4c1d9e";

// Sends one command and returns the answer body as text. It takes the process as a parameter and
// uses its port and credentials for the request.
std::string ipc_text(const testkit::bridge::Process& bridge, std::string_view cmd, std::string_view args) {
    // `args` is inserted as it stands and must already be valid JSON; nothing is escaped here.
    const std::string message = fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args);
    auto reply =
        testkit::bridge::send_request(bridge.port(), request("POST", "/ipc", bridge.auth(), message));
    // Returned in place of a body, so that the comparison in the caller fails with this text.
    if (!reply) return "no reply";
    // Refusals are expected with status 200 as well; the body tells them apart from results.
    EXPECT_EQ(reply->status, 200) << reply->body;
    return reply->body;
}

// Runs the whole table against one bridge. The arguments in each row are valid, so the answer must
// come from the missing session and not from a failed argument check.
TEST(HubCommandsThroughTheBridge, WithoutASessionEachLogsItsLineAndRefuses) {
    const std::string password_args =
        fmt::format(R"({{"username":"carl","displayName":"Carl","password":"{}"}})", kPassword);
    const std::string new_password = fmt::format(R"({{"username":"carl","password":"{}"}})", kPassword);
    // The lines also show how arguments are decoded before the session is looked at: format 0 is
    // logged as `Bool`, `i` and `n` become `id` and `name`, `r` and `l` become `role` and
    // `labels`, and a group without policies gets empty `allow` and `deny` lists.
    const struct {
        std::string_view command;
        std::string args;
        // Left empty where the test makes no claim about the log; the loop then checks just the
        // answer.
        std::string line;  // as written to the log file, level first
    } cases[] = {
        {"modules_write_register", R"({"module":"m1","register":100,"value":"1"})",
         "[INFO ] modules_write_register - module: m1, register: 100, value: 1"},
        {"modules_write_config", R"({"module":"m1","format":0,"key":5,"value":"abc"})",
         "[INFO ] modules_write_config - module: m1, key: 5, value: abc, format: Bool"},
        {"modules_get_cloud_telemetry", "{}", "[DEBUG] modules:get_cloud_telemetry"},
        {"modules_update_register_name", R"({"id":"m1","registerIndex":5,"name":""})", ""},
        {"modules_update_label", R"({"id":"m1","label":"Kitchen"})", ""},
        {"modules_reboot", R"({"module":"m1"})", ""},
        {"modules_locate", R"({"id":"m1"})", ""},
        {"users_get_users", "{}", "[INFO ] get all users"},
        {"users_add_user", password_args, "[INFO ] add user"},
        {"users_delete_user", R"({"username":"carl"})", "[INFO ] delete user"},
        {"users_update_user_flags", R"({"username":"carl","flags":1})", "[INFO ] update user"},
        {"users_update_user_disp_name", R"({"username":"carl","displayName":"C"})",
         "[INFO ] update user display name"},
        {"users_update_user_password", new_password, "[INFO ] update user password"},
        {"users_update_user_groups", R"({"username":"carl","groups":[{"i":3,"n":"a"}]})",
         R"([INFO ] update user groups: carl, [Group { id: 3, name: "a", allow: [], deny: [] }])"},
        {"users_generate_token", R"({"username":"carl"})", "[INFO ] generate token for user: carl"},
        {"users_get_groups", "{}", "[INFO ] get all groups"},
        {"users_add_group", R"({"name":"Staff"})", "[INFO ] add group"},
        {"users_update_group_name", R"({"id":7,"name":"x"})", "[INFO ] update group name"},
        {"users_update_group_policies", R"({"id":7,"allow":[],"deny":[{"r":"admin","l":["x"]}]})",
         R"([INFO ] update group policies: 7, [], [Policy { role: "admin", labels: ["x"] }])"},
        {"users_delete_group", R"({"id":7})", "[INFO ] delete group"},
        {"users_get_roles", "{}", "[INFO ] get all roles"},
        {"users_get_labels", "{}", "[INFO ] get all labels"},
        {"users_add_label", R"({"name":"x","description":"X"})", "[INFO ] add label"},
        {"users_update_label_description", R"({"id":"x","description":"X"})",
         "[INFO ] update label description"},
        {"users_delete_label", R"({"name":"x"})", "[INFO ] delete label"},
    };

    // Declared before the bridge, so the process is destroyed first and the log file stays in
    // place for the whole test.
    TempDir home("qnly-bridge");
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // Debug too, so that the telemetry line shows.
    EXPECT_EQ(ipc_text(bridge, "settings_update_logger_verbose", R"({"verbose":true})"), R"({"ok":null})");
    for (const auto& c : cases) {
        // Adds the command name to any failure inside this round, including one raised in
        // ipc_text().
        SCOPED_TRACE(c.command);
        // Asked first, since the call is what produces the log line looked for next.
        EXPECT_EQ(ipc_text(bridge, c.command, c.args), testkit::support::kNoSessionEnvelope);
        if (!c.line.empty()) {
            EXPECT_TRUE(log_shows(home.path(), c.line));
        }
    }
    // Read after the last command, so the check covers both commands that take a password,
    // users_add_user and users_update_user_password. Verbose logging is on, which brings Debug
    // lines into the search as well.
    const auto log = log_file(home.path());
    // The path is dereferenced below, so a missing log file must stop the test here. It would
    // otherwise have nothing to search.
    ASSERT_TRUE(log);
    EXPECT_THAT(read_text(*log), Not(HasSubstr(kPassword)));
}

}  // namespace
