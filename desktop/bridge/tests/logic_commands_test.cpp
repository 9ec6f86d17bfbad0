// The logic page's commands through the real bridge executable while nobody
// is signed in: the argument reader refuses before a command runs, and each
// command answers in its own error form.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/support/answers.hpp"

namespace {

using testkit::bridge::log_shows;
using testkit::bridge::request;
using testkit::support::TempDir;

// Posts one command to the running bridge and returns the raw body, so the caller compares the
// exact text. A failed exchange comes back as "no reply", which equals no expected answer and so
// fails the comparison in the caller.
std::string logic_ipc_text(const testkit::bridge::Process& bridge, std::string_view cmd,
                           std::string_view args) {
    // args is pasted in unquoted and must already be valid JSON. Doubled braces are fmt's escape
    // for single ones: logic_get with {} becomes {"cmd":"logic_get","args":{}}.
    const std::string message = fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args);
    auto reply =
        testkit::bridge::send_request(bridge.port(), request("POST", "/ipc", bridge.auth(), message));
    if (!reply) return "no reply";
    // Refusals are expected under status 200 as well, with the error in the body. EXPECT rather
    // than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(reply->status, 200) << reply->body;
    return reply->body;
}

// One bridge serves the whole table in order. The txId rows sit on both sides of the u8 range: 0,
// 7 and 255 pass the argument reader and meet the missing session, while 256 and -1 are refused
// with the argument's name.
TEST(LogicCommandsThroughTheBridge, WithoutASessionEachAnswersInItsForm) {
    const std::string no_session = testkit::support::kNoSessionEnvelope;
    const std::string no_hub = R"({"error":"QHUB_ID not set"})";
    // An empty line means that the log is not checked for that row, not that the log must stay
    // silent.
    const struct {
        std::string_view command, args;
        std::string answer;
        std::string line;  // as written to the log file, level first
    } cases[] = {
        {"logic_deploy_start", "{}", no_session, "[INFO ] logic:deploy_start"},
        {"logic_deploy_config", R"({"txId":7})", no_session, "[INFO ] logic:update_qhub"},
        {"logic_deploy_programs", R"({"txId":0})", no_session, "[INFO ] logic:deploy_programs"},
        {"logic_deploy_end", R"({"txId":255})", no_session, "[INFO ] logic:deploy_end"},
        {"logic_get", "{}", no_session, "[INFO ] logic_get"},
        {"logic_deploy_config", R"({"txId":256})",
         R"({"error":"invalid args `txId` for command `logic_deploy_config`: invalid value: integer `256`, )"
         R"(expected u8"})",
         ""},
        {"logic_deploy_end", R"({"txId":-1})",
         R"({"error":"invalid args `txId` for command `logic_deploy_end`: invalid value: integer `-1`, )"
         R"(expected u8"})",
         ""},
        {"logic_get_full_config", "{}", R"({"error":"logic:get_full_config called with no session"})",
         "[INFO ] logic:get_full_config"},
        {"logic_get_rooms", "{}", no_hub, "[INFO ] logic:logic_get_rooms"},
        {"logic_clear_configuration", "{}", no_hub, "[INFO ] logic_clear_configuration"},
        {"logic_undo_command", "{}", no_hub, ""},
        {"logic_set_full_config", R"({"config":"{\"groups\":[],\"blocks\":[],\"links\":[]}"})", no_hub, ""},
        {"logic_set_full_config", R"({"config":"{"})",
         R"({"error":"EOF while parsing an object at line 1 column 1"})", ""},
        {"logic_get_linked_blocks", "{}", R"({"ok":"{\"blocks\":[],\"links\":[]}"})",
         "[INFO ] logic:get_linked_blocks"},
        {"logic_execute", R"({"blockId":"in","value":5})",
         R"({"error":"invalid args `value` for command `logic_execute`: invalid type: integer `5`, )"
         R"(expected a string"})",
         ""},
        {"logic_execute", R"({"blockId":"nope","value":"1"})", R"({"error":"block not found"})",
         "[INFO ] logic:logic_execute: block: nope, io: Some(RegisterValue(1))"},
    };

    // Declared before the bridge, so it is destroyed after it and the directory outlives the
    // object that uses it.
    TempDir home("qnly-bridge");
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    for (const auto& c : cases) {
        // The rows share one loop body, so the trace names the command and its arguments when a
        // check fails.
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args));
        EXPECT_EQ(logic_ipc_text(bridge, c.command, c.args), c.answer);
        if (!c.line.empty()) {
            EXPECT_TRUE(log_shows(home.path(), c.line));
        }
    }
}

}  // namespace
