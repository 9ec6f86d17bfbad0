// Runs the real bridge executable on a temporary HOME and talks to it over
// 127.0.0.1 as a browser test would. Every wait is bounded; every process
// started is killed at the end of its test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/bridge/bridge.hpp"
#include "desktop/context/asset_request.hpp"
#include "desktop/web/embedded_assets.hpp"
#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/support/answers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testkit::support::TempDir;
using Clock = std::chrono::steady_clock;

// Guards against hangs only: a restart takes about 4.5 s on a quiet machine
// (bench/process has the figure), the waits below far less.
constexpr auto kIoTimeout = 60s;

using testkit::bridge::EventStream;
using testkit::bridge::log_file;
using testkit::bridge::log_shows;
using testkit::bridge::read_text;
using testkit::bridge::request;

// Adds JSON parsing to the testkit's reply. value() throws on a body that is not JSON, which ends
// the test as a failure, so tests of plain page files compare `body` instead.
struct Reply : testkit::bridge::Reply {
    json value() const { return json::parse(body); }
};

// Wraps the testkit's function of the same name, turning its result into the Reply above. An empty
// optional passes through and means that no usable answer came back; tests check for it before
// they look at the status.
std::optional<Reply> send_request(std::uint16_t port, const std::string& raw) {
    auto reply = testkit::bridge::send_request(port, raw);
    if (!reply) return std::nullopt;
    return Reply{std::move(*reply)};
}

// The bridge with its calls in JSON values.
class Bridge : public testkit::bridge::Process {
  public:
    // The arguments in `extra` go to the executable's command line, as the port tests do with
    // "--port". Callers declare the TempDir before the Bridge: locals are destroyed in reverse
    // order, so the process is dealt with while its HOME still exists.
    explicit Bridge(const fs::path& home, std::vector<std::string> extra = {})
        : Process(QNLY_BRIDGE_EXE, home, std::move(extra)) {}

    // Asserts nothing and hands back whatever came, which suits calls that may be refused or cut
    // off: the pollers during a restart and the retry loops of the limit tests use it for that
    // reason.
    std::optional<Reply> ipc(std::string_view cmd, json args = json::object()) const {
        json message = {{"cmd", cmd}, {"args", std::move(args)}};
        return send_request(port(), request("POST", "/ipc", auth(), message.dump()));
    }
    // The command's answer, failing the test on anything but a 200 in the ok/error form.
    json call(std::string_view cmd, json args = json::object()) const {
        // The checks are EXPECT and not ASSERT because ASSERT needs a function that returns void.
        // Without a reply the result is a null value, so a caller comparing it with an {"ok": ...}
        // object fails as well instead of reading a missing reply.
        auto reply = ipc(cmd, std::move(args));
        EXPECT_TRUE(reply) << cmd;
        if (!reply) return json();
        EXPECT_EQ(reply->status, 200) << cmd << ": " << reply->body;
        return reply->value();
    }
};

TEST(LoopbackBridge, PrintsItsAddressAndRefusesEveryRequestWithoutTheToken) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    // MatchesRegex must match the whole text, so this also proves that nothing else is printed
    // before or after the line: the address, one space, 64 lowercase hex digits and the newline.
    EXPECT_THAT(bridge.ready_line(), testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/ [0-9a-f]{64}\n"));
    EXPECT_TRUE(fs::exists(home.path() / ".config/quenolyapp/installation.json"));

    // Changes one digit and keeps both the length and the alphabet, so the wrong token can be told
    // from the right one only by comparing its contents.
    std::string other = bridge.token();
    other[0] = other[0] == 'a' ? 'b' : 'a';
    const std::string update = json{{"cmd", "settings_update_lang"}, {"args", {{"lang", "pl"}}}}.dump();
    // Each entry misses the token in a different way: none at all, one wrong digit, the right
    // token with a digit appended (which a prefix comparison would let in), the wrong scheme, and
    // a query token on a path that does not take one. "/nowhere" must give 401 as well, so an
    // unknown path is not told apart before the token is checked.
    const std::string refused[] = {
        request("POST", "/ipc", "", update),
        request("POST", "/ipc", "Authorization: Bearer " + other + "\r\n", update),
        request("POST", "/ipc", "Authorization: Bearer " + bridge.token() + "0\r\n", update),
        request("POST", "/ipc", "Authorization: Basic " + bridge.token() + "\r\n", update),
        request("POST", "/ipc?token=" + bridge.token(), "", update),
        request("POST", "/invoke/settings_update_lang", "", R"({"lang": "pl"})"),
        request("GET", "/events", "", ""),
        request("GET", "/events?token=" + other, "", ""),
        request("GET", "/nowhere", "", ""),
    };
    for (const auto& raw : refused) {
        auto reply = send_request(bridge.port(), raw);
        ASSERT_TRUE(reply) << raw;
        EXPECT_EQ(reply->status, 401) << raw;
        EXPECT_THAT(reply->head, HasSubstr("WWW-Authenticate: Bearer"));
    }
    // Nothing that was refused ran.
    EXPECT_EQ(bridge.call("settings_get_lang"), json({{"ok", nullptr}}));

    // Every GET is the page's (see ServesThePage...); other methods on unknown paths are not.
    auto lost = send_request(bridge.port(), request("POST", "/nowhere", bridge.auth(), ""));
    // With a valid token the same unknown path gets as far as routing, and the status changes from
    // 401 to 404.
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->status, 404);
}

TEST(LoopbackBridge, SettingsCommandsOnAFreshStoreAndAfterChanges) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();

    // The values a store gives before anything was written. The export is the text "[]" and not an
    // array, because the command hands out the exported document as one string.
    const std::pair<std::string_view, json> fresh[] = {
        {"settings_get_lang", nullptr},        {"settings_get_mode", "Light"},
        {"settings_get_qhubs", json::array()}, {"settings_get_font_size", "14px"},
        {"settings_get_blocks_dir", nullptr},  {"settings_get_logger_verbose", false},
        {"settings_export_storage", "[]"},
    };
    for (const auto& [name, value] : fresh) EXPECT_EQ(bridge.call(name), json({{"ok", value}})) << name;

    // The space in the name checks that the path goes through the JSON message and the store
    // unchanged.
    const fs::path blocks = home.path() / "my blocks";
    const std::pair<std::string_view, json> updates[] = {
        {"settings_update_lang", {{"lang", "pl"}}},
        {"settings_update_mode", {{"mode", "Dark"}}},
        {"settings_update_font_size", {{"size", "18px"}}},
        {"settings_update_blocks_dir", {{"dir", blocks.string()}}},
    };
    for (const auto& [name, args] : updates)
        EXPECT_EQ(bridge.call(name, args), json({{"ok", nullptr}})) << name;

    const std::pair<std::string_view, json> changed[] = {
        {"settings_get_lang", "pl"},
        {"settings_get_mode", "Dark"},
        {"settings_get_font_size", "18px"},
        {"settings_get_blocks_dir", blocks.string()},
    };
    for (const auto& [name, value] : changed) EXPECT_EQ(bridge.call(name), json({{"ok", value}})) << name;
    // The update does more than save the text: the directory did not exist in this new HOME, and
    // now it has a "blocks" folder inside.
    EXPECT_TRUE(fs::is_directory(blocks / "blocks"));

    // The command's own error value, exactly as the window's page would get it.
    EXPECT_EQ(bridge.call("settings_update_mode", {{"mode", "dark"}}),
              json({{"error",
                     "invalid args `mode` for command `settings_update_mode`: unknown variant `dark`, "
                     "expected one of `Light`, `Dark`, `System`"}}));
    // The refused value "dark" left the earlier "Dark" in place, so the argument is checked before
    // anything is stored.
    EXPECT_EQ(bridge.call("settings_get_mode"), json({{"ok", "Dark"}}));
    // An unknown command is still a 200 with an "error" member, since call() expects that status.
    // Statuses in the 400 range are kept for messages that never became a command call.
    EXPECT_EQ(bridge.call("no_such_command"), json({{"error", "Command no_such_command not found"}}));

    // Messages that are not a command call get a clear refusal.
    for (std::string_view body : {"", "not json", R"({"args": {}})", R"([1, 2])"}) {
        auto reply = send_request(bridge.port(), request("POST", "/ipc", bridge.auth(), body));
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(reply->status, 400) << body;
        EXPECT_TRUE(reply->value().contains("error")) << reply->body;
    }
    auto huge = send_request(bridge.port(),
                             "POST /ipc HTTP/1.1\r\n" + bridge.auth() + "Content-Length: 999999999\r\n\r\n");
    // No body follows the head, so an answer can come only if the bridge judges the announced
    // length by itself and does not wait for the bytes.
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
    auto wrong_method = send_request(bridge.port(), request("GET", "/ipc", bridge.auth(), ""));
    ASSERT_TRUE(wrong_method);
    EXPECT_EQ(wrong_method->status, 405);
}

// The /invoke route names the command in the path and takes the bare arguments as its body. Its
// answers carry a boolean "ok" beside "value" or "error", unlike /ipc, where "ok" or "error" is
// itself the key of the result.
TEST(LoopbackBridge, ThePageTransportSpeaksEnvelopes) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    const std::string json_type = bridge.auth() + "Content-Type: application/json\r\n";

    auto set = send_request(bridge.port(), request("POST", "/invoke/settings_update_font_size", json_type,
                                                   R"({"size": "20px"})"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->value(), json::parse(R"({"ok": true, "value": null})"));
    auto got =
        send_request(bridge.port(), request("POST", "/invoke/settings_get_font_size", json_type, "{}"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value(), json::parse(R"({"ok": true, "value": "20px"})"));
    // "%20" in the path reaches the dispatcher as a space, as the name in the error text shows.
    auto missing = send_request(bridge.port(), request("POST", "/invoke/no%20such", json_type, "{}"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->value(), json::parse(R"({"ok": false, "error": "Command no such not found"})"));
    // A body that is not JSON gets status 400 and no envelope, even though the command named in
    // the path exists and needs no arguments.
    auto bad = send_request(bridge.port(), request("POST", "/invoke/settings_get_lang", json_type, "{oops"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

// Follows one export through four processes on two HOME directories: a source that writes it, a
// target that imports it, the target's next start that must show the values and then clears them,
// and a last start that must be back at the defaults. A restart here means that the process exits
// with a status and the test starts it again.
TEST(LoopbackBridge, ExportImportAndClearRestartWithTheirStatus) {
    TempDir source_home("qnly-bridge");
    TempDir target_home("qnly-bridge");
    std::string exported;
    {
        Bridge source(source_home.path());
        ASSERT_TRUE(source.ready()) << source.stderr_text();
        // Two values that differ from the defaults, so that their presence in the target can come
        // from the import alone.
        source.call("settings_update_lang", {{"lang", "de"}});
        source.call("settings_update_font_size", {{"size", "16px"}});
        auto answer = source.call("settings_export_storage");
        ASSERT_TRUE(answer["ok"].is_string()) << answer;
        exported = answer["ok"].get<std::string>();
        EXPECT_THAT(exported, HasSubstr("16px"));
    }

    {
        Bridge target(target_home.path());
        ASSERT_TRUE(target.ready()) << target.stderr_text();
        // A broken import changes nothing and does not restart.
        EXPECT_TRUE(target.call("settings_import_storage", {{"data", "not an export"}}).contains("error"));
        // Checked before the valid import below; a broken import that had been applied in part
        // would show here.
        EXPECT_EQ(target.call("settings_get_lang"), json({{"ok", nullptr}}));

        // Opened before the import and held through it, because a stream has no natural end: its
        // thread must be told to stop, or joining it would hold up the exit.
        EventStream stream(target.port(), request("GET", "/events", target.auth(), ""));
        ASSERT_TRUE(stream.wait_for("\r\n\r\n")) << stream.received();
        // The answer has to arrive before the process goes, so the restart must wait until this
        // reply has been sent.
        EXPECT_EQ(target.call("settings_import_storage", {{"data", exported}}), json({{"ok", nullptr}}));
        EXPECT_EQ(target.wait_exit(kIoTimeout), std::optional<int>(qnly::bridge::kRestartStatus));
        // An open event stream does not keep the process from ending.
        EXPECT_TRUE(stream.wait_closed());
        EXPECT_THAT(target.stderr_text(), HasSubstr("restart requested, exiting with status 75"));
    }
    {
        // Same HOME, new process: the values can only come from what the import left on disk.
        Bridge again(target_home.path());
        ASSERT_TRUE(again.ready()) << again.stderr_text();
        EXPECT_EQ(again.call("settings_get_lang"), json({{"ok", "de"}}));
        EXPECT_EQ(again.call("settings_get_font_size"), json({{"ok", "16px"}}));

        EXPECT_EQ(again.call("settings_clear_storage"), json({{"ok", nullptr}}));
        EXPECT_EQ(again.wait_exit(kIoTimeout), std::optional<int>(qnly::bridge::kRestartStatus));
    }
    // After the clear both the language and the export are as on a fresh store, so no imported
    // record survived.
    Bridge cleared(target_home.path());
    ASSERT_TRUE(cleared.ready()) << cleared.stderr_text();
    EXPECT_EQ(cleared.call("settings_get_lang"), json({{"ok", nullptr}}));
    EXPECT_EQ(cleared.call("settings_export_storage"), json({{"ok", "[]"}}));
}

// Calls whose answers come back once the loop has ended (a page polling as it
// asks for the restart) are turned away instead of holding the exit until
// their timeout; compiling runs as a task and answers through the loop.
TEST(LoopbackBridge, CallsDuringARestartDoNotHoldItUp) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // Tells the pollers to finish. They ignore what their calls return, since during the restart a
    // call may be answered, refused or cut off, and each of these is acceptable here.
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 4; ++i)
        pollers.emplace_back([&] {
            while (!stop) (void)bridge.ipc("compile_code", {{"code", "let x = 1;"}});
        });
    // Gives the four pollers time to have compile calls under way when the restart is requested;
    // without calls in flight the test would prove nothing.
    std::this_thread::sleep_for(200ms);
    (void)bridge.ipc("settings_clear_storage");
    // Held up by the calls, it would end only after their two-minute timeout:
    // this wait is half of that.
    const auto status = bridge.wait_exit(kIoTimeout);
    // The pollers are stopped and joined before the result is checked. Destroying a std::thread
    // that is still joinable ends the whole test program, so no assertion that can return early
    // may stand between their start and this join.
    stop = true;
    for (auto& t : pollers) t.join();
    EXPECT_EQ(status, std::optional<int>(qnly::bridge::kRestartStatus));
}

// Start-up now runs the logic engine's two processors; the bridge still
// answers, and ends for the restart after an import (how soon: bench/process).
TEST(LoopbackBridge, StartsWithTheLogicProcessorsAndEndsForTheRestartAfterAnImport) {
    TempDir home("qnly-bridge");
    std::string exported;
    {
        Bridge bridge(home.path());
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        EXPECT_EQ(bridge.call("is_prod"), json({{"ok", true}}));
        // The store is fresh and takes back its own export, so its contents do not matter here:
        // what is tested is that the import ends the process and that the same HOME starts again.
        exported = bridge.call("settings_export_storage")["ok"].get<std::string>();
        EXPECT_EQ(bridge.call("settings_import_storage", {{"data", exported}}), json({{"ok", nullptr}}));
        EXPECT_EQ(bridge.wait_exit(kIoTimeout), std::optional<int>(qnly::bridge::kRestartStatus));
    }
    Bridge again(home.path());
    ASSERT_TRUE(again.ready()) << again.stderr_text();
    EXPECT_EQ(again.call("is_prod"), json({{"ok", true}}));
}

// Shows the file scope from both sides. The same write to the same path fails before a dialog has
// handed the path out and succeeds afterwards, with nothing but the dialog in between.
TEST(LoopbackBridge, DialogsAnswerWhatTheTestQueuedAndOpenTheirPathsToTheFiles) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    const std::string archive = (home.path() / "archive.json").string();
    const std::string downloads = (home.path() / "Downloads").string();

    EXPECT_EQ(bridge.call("plugin:path|resolve_directory", {{"directory", "download"}}),
              json({{"ok", downloads}}));
    // The path lies in the bridge's own HOME, yet writing it is an error: being under HOME is not
    // enough to be in the scope.
    EXPECT_TRUE(
        bridge.call("plugin:fs|write_text_file", {{"path", archive}, {"contents", "[]"}}).contains("error"));
    // Nothing is queued yet, so the dialog counts as cancelled and gives null. It is still
    // recorded, which is why the list below has two entries.
    EXPECT_EQ(bridge.call("plugin:dialog|save", {{"options", json::object()}}), json({{"ok", nullptr}}));
    // Queuing alone does not open the path; it joins the scope when the next dialog takes the
    // answer.
    EXPECT_EQ(bridge.call("bridge_dialog_answer", {{"answer", archive}}), json({{"ok", nullptr}}));
    EXPECT_EQ(bridge.call("plugin:dialog|save", {{"options", {{"defaultPath", downloads}}}}),
              json({{"ok", archive}}));
    EXPECT_EQ(bridge.call("plugin:fs|write_text_file", {{"path", archive}, {"contents", "[]"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(bridge.call("plugin:fs|read_text_file", {{"path", archive}}), json({{"ok", "[]"}}));
    // Both dialogs appear in the order they were asked, with the options they were given. The call
    // that queued the answer is not a dialog and leaves no entry.
    EXPECT_EQ(
        bridge.call("bridge_dialog_requests"),
        json({{"ok", json::array({{{"command", "save"}, {"options", json::object()}},
                                  {{"command", "save"}, {"options", {{"defaultPath", downloads}}}}})}}));
    // The core set is reachable over the bridge too: listening gives back a numeric id, while the
    // events themselves travel on the stream.
    EXPECT_TRUE(bridge.call("plugin:event|listen", {{"event", "mdns"}})["ok"].is_number());
}

TEST(LoopbackBridge, LogLinesFollowTheVerbosity) {
    TempDir home("qnly-bridge");
    {
        Bridge bridge(home.path());
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        // The log is read from its file while the bridge runs, so a line may appear a little after
        // the answer to the call. log_shows() is used for lines that must come; an absent line
        // needs another line as proof that its time has passed.
        ASSERT_TRUE(log_shows(home.path(), "loopback bridge listening on 127.0.0.1:"));

        // The quieter command is called first on purpose. Once the line of the second is in the
        // file, a line of the first would be there too, so its absence below means that it was
        // filtered out and not just late.
        bridge.call("settings_get_font_size");
        bridge.call("settings_get_qhubs");
        ASSERT_TRUE(log_shows(home.path(), "[INFO ] settings_get_qhubs []"));
        EXPECT_THAT(read_text(*log_file(home.path())), Not(HasSubstr("settings_get_font_size")));

        // Takes effect without a restart: the same call that left no line above leaves a DEBUG
        // line after this.
        bridge.call("settings_update_logger_verbose", {{"verbose", true}});
        ASSERT_TRUE(log_shows(home.path(), "settings_update_logger_verbose: true"));
        EXPECT_TRUE(log_shows(home.path(), "Log level changed to Debug"));
        bridge.call("settings_get_font_size");
        EXPECT_TRUE(log_shows(home.path(), "[DEBUG] settings_get_font_size"));
        // The one settings command whose state is the session: the storage directory, the home of
        // "storage.db".
        const auto data_dir = bridge.call("settings_get_data_dir");
        // ASSERT, since the next line reads "ok" as a string and would throw if the command had
        // answered with an error.
        ASSERT_TRUE(data_dir.contains("ok")) << data_dir.dump();
        EXPECT_TRUE(fs::exists(fs::path(data_dir["ok"].get<std::string>()) / "storage.db"))
            << data_dir.dump();
        EXPECT_TRUE(log_shows(home.path(), "[DEBUG] settings_get_data_dir"));
        // The token never reaches the log.
        EXPECT_THAT(read_text(*log_file(home.path())), Not(HasSubstr(bridge.token())));
    }
    // The saved verbosity holds at the next start: the setup hook's debug lines appear.
    {
        // No verbosity is set in this process before the checks, so DEBUG lines from its start-up
        // show that the saved value was applied early enough to cover the setup itself.
        Bridge bridge(home.path());
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        EXPECT_TRUE(log_shows(home.path(), "[DEBUG] managed: qnly::session::Session"));
        EXPECT_TRUE(log_shows(home.path(), "[DEBUG] managed: qnly::settings::LocalSettings"));
        bridge.call("settings_update_logger_verbose", {{"verbose", false}});
        ASSERT_TRUE(log_shows(home.path(), "Log level changed to Info"));
        // Remembers how long the log is at this point. The checks below look only at what is
        // appended later, because the earlier part holds DEBUG lines from the verbose phase.
        const auto before = read_text(*log_file(home.path())).size();
        bridge.call("settings_get_blocks_dir");
        bridge.call("settings_update_logger_verbose", {{"verbose", false}});
        // The Info line written after the debug call shows the debug one had its turn.
        const auto after = [&] {
            // Polls by hand instead of using log_shows(), which takes the whole log: the text
            // waited for has to be searched for in the part after `before`. When the time runs out
            // the tail is returned as it is, and the first check below fails and prints it.
            const auto deadline = Clock::now() + 10s;
            std::string tail;
            while (Clock::now() < deadline) {
                tail = read_text(*log_file(home.path())).substr(before);
                if (tail.find("settings_update_logger_verbose: false") != std::string::npos) break;
                std::this_thread::sleep_for(50ms);
            }
            return tail;
        }();
        EXPECT_THAT(after, HasSubstr("settings_update_logger_verbose: false"));
        EXPECT_THAT(after, Not(HasSubstr("settings_get_blocks_dir")));
    }
}

// The two streams differ in how they present the token and in the form they get. The header form
// receives an "event:" line with the bare payload; the query form, for a browser's EventSource
// that cannot set headers, receives one "data:" object holding both name and payload.
TEST(LoopbackBridge, EventsReachEveryOpenStreamInOrder) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();

    EventStream named(bridge.port(), request("GET", "/events", bridge.auth(), ""));
    EventStream page(bridge.port(), request("GET", "/events?token=" + bridge.token(), "", ""));
    // Both heads must have arrived before anything is emitted. An event sent while a stream is
    // still being opened could pass it by, and the waits below would then run out.
    ASSERT_TRUE(named.wait_for("\r\n\r\n")) << named.received();
    ASSERT_TRUE(page.wait_for("\r\n\r\n")) << page.received();

    // One payload is an object and the other a plain text, so the stream is seen to carry JSON as
    // it is: the text arrives with its quotes.
    EXPECT_EQ(bridge.call("bridge_emit", {{"event", "probe"}, {"payload", {{"n", 1}}}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(bridge.call("bridge_emit", {{"event", "probe-2"}, {"payload", "second"}}),
              json({{"ok", nullptr}}));
    EXPECT_TRUE(named.wait_for("event: probe\ndata: {\"n\":1}\n\nevent: probe-2\ndata: \"second\"\n\n"))
        << named.received();
    EXPECT_TRUE(
        page.wait_for("data: {\"event\":\"probe\",\"payload\":{\"n\":1}}\n\n"
                      "data: {\"event\":\"probe-2\",\"payload\":\"second\"}\n\n"))
        << page.received();
    // Without an event name the command fails with an argument error, in the same wording that the
    // settings commands use.
    EXPECT_EQ(bridge.call("bridge_emit", {{"payload", 1}})["error"],
              "invalid args `event` for command `bridge_emit`: a text is required");
}

// The asset table holds bytes while a reply body is a string; this makes the two comparable,
// including any zero bytes.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Walks through a browser's visit: the first page load with the token in the address, the script
// load with the cookie that the first answer set, then calls to commands with that cookie. In
// between it checks which requests the cookie does not open.
TEST(LoopbackBridge, ServesThePageWithItsTokenCookie) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // The expected bytes come from the embedded table itself and not from a copy in the test, so a
    // rebuilt page needs no change here.
    const auto table = qnly::web::embedded_assets();
    const auto index = qnly::context::resolve_asset(table, "/");
    ASSERT_TRUE(index);
    ASSERT_EQ(index->path, "/index.html");
    const std::string cookie_line =
        "Set-Cookie: qnly_token=" + bridge.token() + "; HttpOnly; SameSite=Strict; Path=/\r\n";

    // The query token is accepted for a page load, and this answer is the one that hands out the
    // cookie for later requests.
    auto page = send_request(bridge.port(), request("GET", "/?token=" + bridge.token(), "", ""));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->body, text_of(index->bytes));
    EXPECT_THAT(page->head, HasSubstr("Content-Type: text/html\r\n"));
    EXPECT_THAT(page->head, HasSubstr(cookie_line));

    // The page's own script, as the browser would ask for it next: with the cookie only.
    std::smatch src;
    // Takes the first script tag with a "src" from the served page, so the test does not depend on
    // a file name that a new build of the page may change.
    ASSERT_TRUE(std::regex_search(page->body, src, std::regex(R"re(<script[^>]*\bsrc="([^"]+)")re")))
        << page->body;
    std::string script_path = src[1].str();
    // Brings a relative source to the form of the table's paths: "./a.js" loses its dot and
    // becomes "/a.js", and "a.js" gains a slash and becomes "/a.js" too.
    if (script_path.starts_with("./")) script_path.erase(0, 1);
    if (!script_path.starts_with("/")) script_path.insert(0, "/");
    const auto script = qnly::context::resolve_asset(table, script_path);
    ASSERT_TRUE(script) << script_path;
    // A GET for an unknown path is answered with the index page, as the route check further down
    // shows. Comparing the path makes sure that the script itself was found and not that fallback.
    ASSERT_EQ(script->path, script_path);
    ASSERT_EQ(script->content_type, "text/javascript");
    const std::string cookie = "Cookie: qnly_token=" + bridge.token() + "\r\n";
    auto loaded = send_request(bridge.port(), request("GET", script_path, cookie, ""));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->status, 200);
    EXPECT_EQ(loaded->body, text_of(script->bytes));
    EXPECT_THAT(loaded->head, HasSubstr("Content-Type: text/javascript\r\n"));
    // The cookie is set when the token comes in the address, and is not sent again to a client
    // that already presents it.
    EXPECT_THAT(loaded->head, Not(HasSubstr("Set-Cookie")));

    std::string other = bridge.token();
    other[0] = other[0] == 'a' ? 'b' : 'a';
    // The script and the index are refused alike, so page files are not public. The cookie is
    // compared in full and by its exact name, and in the last entry a wrong Authorization header
    // is not made good by the valid query token beside it.
    const std::string refused[] = {
        request("GET", script_path, "", ""),
        request("GET", "/", "", ""),
        request("GET", script_path, "Cookie: qnly_token=" + other + "\r\n", ""),
        request("GET", script_path, "Cookie: qnly_token=" + bridge.token() + "0\r\n", ""),
        request("GET", script_path, "Cookie: token=" + bridge.token() + "\r\n", ""),
        request("GET", "/?token=" + other, "", ""),
        request("GET", "/?token=" + bridge.token(), "Authorization: Bearer " + other + "\r\n", ""),
    };
    for (const auto& raw : refused) {
        auto reply = send_request(bridge.port(), raw);
        ASSERT_TRUE(reply) << raw;
        EXPECT_EQ(reply->status, 401) << raw;
        // A refusal must not give away what it asks for: neither a cookie nor the token itself may
        // appear in the answer.
        EXPECT_THAT(reply->head, Not(HasSubstr("Set-Cookie"))) << raw;
        EXPECT_THAT(reply->body, Not(HasSubstr(bridge.token()))) << raw;
    }

    // The cookie also lets the page's calls in, but only from the bridge's own
    // origin: another page of the same host gets the cookie sent along too.
    const std::string own = fmt::format("Origin: http://127.0.0.1:{}\r\n", bridge.port());
    // The origin names the scheme, the address and the port the bridge listens on, which is what a
    // browser sends for calls from the served page.
    auto mode = send_request(
        bridge.port(), request("POST", "/ipc", cookie + own, R"({"cmd": "settings_get_mode", "args": {}})"));
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->value(), json({{"ok", "Light"}}));
    auto invoked =
        send_request(bridge.port(), request("POST", "/invoke/settings_get_mode", cookie + own, "{}"));
    ASSERT_TRUE(invoked);
    EXPECT_EQ(invoked->value(), json({{"ok", true}, {"value", "Light"}}));
    // Near misses of the accepted origin: none, the neighbouring port, the host by name instead of
    // by number, another scheme, a trailing slash, and "null". A looser comparison, for example of
    // the host alone, would let several of them through. The port expression avoids port 0 when
    // the bridge has port 1.
    const std::string foreign_origins[] = {
        "",
        fmt::format("Origin: http://127.0.0.1:{}\r\n", bridge.port() == 1 ? 2 : bridge.port() - 1),
        fmt::format("Origin: http://localhost:{}\r\n", bridge.port()),
        fmt::format("Origin: https://127.0.0.1:{}\r\n", bridge.port()),
        fmt::format("Origin: http://127.0.0.1:{}/\r\n", bridge.port()),
        "Origin: null\r\n",
    };
    const std::string update = R"({"cmd": "settings_update_lang", "args": {"lang": "pl"}})";
    // Read before the attempts and compared with the value afterwards; had one of them run, the
    // language would have changed to "pl".
    const json lang = bridge.call("settings_get_lang");
    for (const std::string& origin : foreign_origins) {
        for (const auto& raw :
             {request("POST", "/ipc", cookie + origin, update),
              request("POST", "/invoke/settings_update_lang", cookie + origin, R"({"lang": "pl"})")}) {
            // The status is 403 and not 401: the token in the cookie is valid, and what is refused
            // is the place the call comes from.
            auto reply = send_request(bridge.port(), raw);
            ASSERT_TRUE(reply) << raw;
            EXPECT_EQ(reply->status, 403) << raw;
            EXPECT_EQ(
                reply->value(),
                json({{"error", "a command with the token cookie only comes from the bridge's own page"}}))
                << raw;
        }
    }
    // None of them ran; the header token needs no origin, whichever one is named.
    auto header = send_request(
        bridge.port(), request("POST", "/ipc", bridge.auth() + "Origin: http://127.0.0.1:1\r\n" + cookie,
                               R"({"cmd": "settings_get_lang", "args": {}})"));
    // The request carries the cookie and a foreign origin as well, so it also shows that the
    // header token decides before the cookie rule is applied.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->status, 200);
    EXPECT_EQ(header->value(), lang);
    ASSERT_TRUE(log_shows(home.path(), "refused POST /ipc: the token cookie from no origin"));
    auto route = send_request(bridge.port(), request("GET", "/some/route/", cookie, ""));
    // A path without a matching file gets the index page with status 200, which lets the page open
    // its own routes after a reload.
    ASSERT_TRUE(route);
    EXPECT_EQ(route->status, 200);
    EXPECT_EQ(route->body, text_of(index->bytes));

    ASSERT_TRUE(log_shows(home.path(), "refused GET /: no valid token"));
    // By now the token has been sent in addresses, cookies and headers, in accepted and refused
    // requests; the log must hold none of it.
    EXPECT_THAT(read_text(*log_file(home.path())), Not(HasSubstr(bridge.token())));
}

// A connection the test holds open: a stream, a request head sent in part.
class Held {
  public:
    // `connected_` covers both the connection and the first send, so one check in the test is
    // enough. An empty `first` just connects, because sending zero bytes returns 0 and equals its
    // size.
    Held(std::uint16_t port, std::string_view first) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send(first);
    }
    ~Held() { close(); }
    // The object owns its descriptor; a copy would close the same number twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool connected() const { return connected_; }
    bool send(std::string_view text) {
        // True only if the kernel took the whole text in one call. MSG_NOSIGNAL makes a connection
        // that the bridge has reset show up as false and not as a signal that ends the test
        // program.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Nothing arrived and the bridge has not closed it.
    bool untouched() const {
        // A poll without waiting. Data, an orderly close and a reset all make poll() return 1, so
        // 0 rules out the three at once.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    // What arrived until the bridge closed, reset or the time ran out.
    std::string read_until_closed(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::string text;
        // Waits in steps of 50 ms to stay close to the deadline. A caller cannot tell a close from
        // a timeout by the result: an empty text may mean either.
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }
    void close() {
        // The descriptor is set to -1 as it is closed, so closing early and again in the
        // destructor does no harm.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// Without a line end find() gives npos, and the whole text comes back; an empty or cut answer then
// shows up in full in the failed comparison.
std::string status_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Fills the stream places exactly, drops them, and then holds 64 unfinished heads. Together that
// is 128, the limit for busy connections, so the final call would have no place if the dropped
// streams were still counted among them.
TEST(LoopbackBridgeLimits, DroppedStreamsAndSlowHeadsLeaveRoomForAClient) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    {
        std::vector<std::unique_ptr<EventStream>> streams;
        for (int i = 0; i < 64; ++i) {
            streams.push_back(
                std::make_unique<EventStream>(bridge.port(), request("GET", "/events", bridge.auth(), "")));
            // Waiting for the head of each stream makes sure that it really holds its place before
            // the next one is opened.
            ASSERT_TRUE(streams.back()->wait_for("\r\n\r\n")) << i << ": " << streams.back()->received();
        }
    }  // all 64 dropped without a word
    std::vector<std::unique_ptr<Held>> slow;
    for (int i = 0; i < 64; ++i) {
        // The blank line that ends a head is missing, so these connections stay in the head phase.
        // 64 of them is below the 96 allowed for one peer.
        slow.push_back(std::make_unique<Held>(bridge.port(), "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        ASSERT_TRUE(slow.back()->connected()) << i;
    }
    std::this_thread::sleep_for(500ms);  // the bridge's own pace of noticing, not the client's

    auto reply = bridge.ipc("settings_get_mode");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->value(), json({{"ok", "Light"}}));
    // Answered while the slow heads still wait: not after the bridge timed them out.
    for (const auto& held : slow) EXPECT_TRUE(held->untouched());
}

// 64 streams are exactly the allowed number, so the next one is the first to be refused. The
// refusal comes from enter_stream(), after the request was read, and has to arrive as a complete
// answer.
TEST(LoopbackBridgeLimits, StreamsHaveTheirOwnCapAndARefusalIsReadable) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 64; ++i) {
        streams.push_back(
            std::make_unique<EventStream>(bridge.port(), request("GET", "/events", bridge.auth(), "")));
        ASSERT_TRUE(streams.back()->wait_for("\r\n\r\n")) << i;
    }
    auto extra = send_request(bridge.port(), request("GET", "/events", bridge.auth(), ""));
    ASSERT_TRUE(extra) << "no readable answer";
    // Status and body are both checked, because a connection closed too early could lose the JSON
    // text even when the status line gets through.
    EXPECT_EQ(extra->status, 503);
    EXPECT_EQ(extra->value(), json({{"error", "too many event streams"}}));
    // Open streams take no place from commands, and still get every event.
    EXPECT_EQ(bridge.call("bridge_emit", {{"event", "probe"}, {"payload", 7}}), json({{"ok", nullptr}}));
    // The event was emitted after the refusal, so this also shows that turning the extra stream
    // away disturbed none of the open ones.
    for (auto& s : streams) EXPECT_TRUE(s->wait_for("event: probe\ndata: 7\n\n"));
}

TEST(LoopbackBridgeLimits, ARequestHasTenSecondsForHeadAndBody) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // One header line every two seconds: each read is quick, the whole is not.
    Held trickle(bridge.port(), "POST /ipc HTTP/1.1\r\n");
    // Promises 100 bytes, sends one and stays silent, so the time limit is seen to cover the body
    // too. It runs alongside the slow head, and the test waits for both at once and not one after
    // the other.
    Held slow_body(bridge.port(), "POST /ipc HTTP/1.1\r\n" + bridge.auth() + "Content-Length: 100\r\n\r\n{");
    ASSERT_TRUE(trickle.connected());
    const auto start = Clock::now();
    std::string answer;
    // Were each read timed alone, no answer would come while the lines keep coming.
    for (int i = 0; i < 30 && answer.empty(); ++i) {
        // Two seconds is well within the 5 s socket timeout, so no single read fails. The answer
        // is expected after about five rounds, when the 10 s for the whole request are used up; 30
        // rounds bound the loop at about a minute.
        answer = trickle.read_until_closed(2s);
        if (answer.empty()) trickle.send(fmt::format("X-Line-{}: x\r\n", i));
    }
    // The clock starts after the connections are made, slightly later than the bridge's own. That
    // is why the lower bound is 8 s and not 10.
    const auto took = Clock::now() - start;
    EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout") << answer;
    // Not cut at the first slow read either: the head had its ten seconds.
    EXPECT_GE(took, 8s);
    EXPECT_EQ(status_line(slow_body.read_until_closed(kIoTimeout)), "HTTP/1.1 408 Request Timeout");
}

// 96 unfinished heads are exactly what one peer may have, so a further connection from the same
// address is refused although 32 of the 128 busy places are still free.
TEST(LoopbackBridgeLimits, UnfinishedHeadsAreLimitedPerPeer) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    std::vector<std::unique_ptr<Held>> slow;
    for (int i = 0; i < 96; ++i) slow.push_back(std::make_unique<Held>(bridge.port(), "GET / HTTP/1.1\r\n"));
    // The bridge counts them as it accepts them: ask until it has.
    std::optional<Reply> refused;
    // connect() succeeds as soon as the kernel has queued the connection, before the bridge has
    // accepted and counted it. A 200 therefore means that the count is not complete yet, and the
    // request is repeated.
    const auto counted = Clock::now() + kIoTimeout;
    do {
        refused = send_request(bridge.port(),
                               request("POST", "/ipc", bridge.auth(), R"({"cmd": "settings_get_mode"})"));
    } while (refused && refused->status == 200 && Clock::now() < counted);
    ASSERT_TRUE(refused) << "no readable answer";
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->value(), json({{"error", "too many unfinished requests"}}));
    // Destroying the objects closes their sockets. The bridge notices each close in its own thread
    // and gives the place back when that thread is reaped, so the next loop has to retry for a
    // while.
    slow.clear();
    // The places come back as soon as those connections go.
    const auto deadline = Clock::now() + kIoTimeout;
    std::optional<Reply> reply;
    // Goes on after a missing reply as well as after a refusal, since both can happen while the
    // places are being returned.
    do {
        reply = bridge.ipc("settings_get_mode");
    } while ((!reply || reply->status != 200) && Clock::now() < deadline);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// The refusal comes while the client is still sending. If the bridge closed with unread bytes, the
// connection would be reset and the client could lose the answer; the test sends on to the end and
// must still be able to read it.
TEST(LoopbackBridgeLimits, AnOversizedHeadGetsAReadableRefusal) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    std::string head = "GET / HTTP/1.1\r\n" + bridge.auth();
    while (head.size() < 400 * 1024) head += "X-Filler: " + std::string(100, 'x') + "\r\n";
    // The head is complete and valid apart from its size of just over 400 KiB, so size is the one
    // reason left to refuse it.
    head += "\r\n";
    // Sent as a slower client sends it: the bridge has refused long before the end.
    Held client(bridge.port(), "");
    // Rounded up, so the head goes out in at most ten pieces. With 30 ms after each, sending takes
    // about 0.3 s, within the second that the bridge spends reading on after a refusal, and the
    // total stays below the 1 MiB it is willing to drop.
    const std::size_t piece = head.size() / 10 + 1;
    for (std::size_t at = 0; at < head.size(); at += piece) {
        ASSERT_TRUE(client.send(std::string_view(head).substr(at, piece)))
            << "reset after " << at << " bytes";
        std::this_thread::sleep_for(30ms);
    }
    // Read only after the whole head was sent, so the answer has been waiting in the socket; the
    // exact end of the body shows that it was not cut.
    const std::string answer = client.read_until_closed(kIoTimeout);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_THAT(answer, testing::EndsWith(R"({"error":"request head too large"})"));
}

// Wraps `inner` in `depth` arrays: nested(2, 1) is [[1]], and depth 0 gives `inner` back
// unchanged.
json nested(std::size_t depth, const json& inner) {
    json value = inner;
    for (std::size_t i = 0; i < depth; ++i) value = json::array({std::move(value)});
    return value;
}

// Tests both sides of the depth limit and then bodies far beyond it. Such input could exhaust the
// stack of a recursive parser, which would end the whole process and not just one request.
TEST(LoopbackBridgeLimits, DeeplyNestedBodiesAndPayloadsAreRefused) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    EventStream stream(bridge.port(), request("GET", "/events", bridge.auth(), ""));
    ASSERT_TRUE(stream.wait_for("\r\n\r\n"));

    // The whole message may nest 128 levels: its object and "args" take two of them.
    EXPECT_EQ(bridge.call("bridge_emit", {{"event", "deep"}, {"payload", nested(126, 1)}}),
              json({{"ok", nullptr}}));
    EXPECT_TRUE(stream.wait_for("event: deep\ndata: " + nested(126, 1).dump() + "\n\n"));
    // One level more than the accepted call: 127 arrays plus the two outer objects make 129. This
    // body is refused as malformed, while the far deeper ones below get a message about nesting,
    // so the two texts are not interchangeable.
    const json deeper = {{"cmd", "bridge_emit"},
                         {"args", {{"event", "deeper"}, {"payload", nested(127, 1)}}}};
    auto refused = send_request(bridge.port(), request("POST", "/ipc", bridge.auth(), deeper.dump()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->value(), json({{"error", "malformed IPC message"}}));

    // Four million open brackets without an end. The expected answer speaks of depth, so the depth
    // must be noticed before the missing brackets are.
    const std::string unclosed(4'000'000, '[');
    const std::string wrapped = R"({"cmd": "bridge_emit", "args": {"event": "x", "payload": )" + unclosed;
    // The first two bodies try the same brackets on both routes. The third closes all of its
    // 100000 levels and is well-formed JSON, so nothing but the depth can be the reason to refuse
    // it.
    const std::pair<std::string, std::string> bodies[] = {
        {"/ipc", wrapped},
        {"/invoke/bridge_emit", unclosed},
        {"/ipc", R"({"cmd": "bridge_emit", "args": {"event": "x", "payload": )" + std::string(100000, '[') +
                     "1" + std::string(100000, ']') + "}}"},
    };
    for (const auto& [path, body] : bodies) {
        const auto start = Clock::now();
        auto reply = send_request(bridge.port(), request("POST", path, bridge.auth(), body));
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 400) << path;
        EXPECT_EQ(reply->value(), json({{"error", "the body is nested too deeply"}})) << path;
        EXPECT_LT(Clock::now() - start, kIoTimeout) << path;
    }
    // The same process still answers after these bodies, which shows that none of them brought it
    // down.
    EXPECT_EQ(bridge.call("settings_get_mode"), json({{"ok", "Light"}}));
    // All the bodies that name an event call it "x"; its absence from the stream shows that none
    // of them was run in part.
    EXPECT_THAT(stream.received(), Not(HasSubstr("event: x\n")));
}

TEST(LoopbackBridgeLimits, RefusedRequestsReachTheLogEscaped) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // The path mixes an escape sequence, a bell, a delete character and a two-byte UTF-8 control
    // character with ordinary text. Written raw to a log, such bytes could act on the terminal of
    // whoever reads it.
    auto reply = send_request(bridge.port(), request("GET", "/\x1b[2J\x07x\x7f\xc2\x9b", "", ""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    // Control bytes are written as "\x" and two hex digits, while "[2J" and "x" stay readable. The
    // expected text is a raw string, so its backslashes are the characters in the log.
    ASSERT_TRUE(log_shows(home.path(), R"(refused GET /\x1b[2J\x07x\x7f\xc2\x9b: no valid token)"));
    EXPECT_THAT(read_text(*log_file(home.path())), Not(HasSubstr("\x1b")));
}

TEST(LoopbackBridgeCommands, ListensOnTheGivenPort) {
    // A port that was free a moment ago.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, which asks the kernel for a free one; getsockname() then tells which
    // it was. The probe is closed before the bridge starts, as otherwise the bridge could not bind
    // that port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin_port);
    ::close(probe);

    TempDir home("qnly-bridge");
    Bridge bridge(home.path(), {"--port", std::to_string(port)});
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    EXPECT_EQ(bridge.port(), port);
    EXPECT_EQ(bridge.call("settings_get_mode"), json({{"ok", "Light"}}));
    {
        // A second bridge cannot take the same port and says so.
        TempDir other_home("qnly-bridge");
        // The first bridge is still running, so this bind fails. The process must end by itself
        // with status 1 and name the port on stderr, and it must not print a ready line that a
        // caller would take for success.
        Bridge clash(other_home.path(), {"--port", std::to_string(port)});
        EXPECT_FALSE(clash.ready());
        EXPECT_EQ(clash.wait_exit(kIoTimeout), std::optional<int>(1));
        EXPECT_THAT(clash.stderr_text(), HasSubstr(fmt::format("cannot listen on 127.0.0.1:{}", port)));
    }
    TempDir bad_home("qnly-bridge");
    // A port that is not a number is a usage error, with a status of its own that differs in name
    // from the failed bind above.
    Bridge usage(bad_home.path(), {"--port", "http"});
    EXPECT_FALSE(usage.ready());
    EXPECT_EQ(usage.wait_exit(kIoTimeout), std::optional<int>(qnly::bridge::kUsageStatus));
}

}  // namespace

namespace {

// The raw body of one /ipc call: the answer as the backend wrote it.
std::string ipc_text(const Bridge& bridge, std::string_view message) {
    // Hands back the body as text and not as parsed JSON, because nlohmann's json sorts the keys
    // of an object and the order written by the backend would be lost.
    auto reply = send_request(bridge.port(), request("POST", "/ipc", bridge.auth(), message));
    EXPECT_TRUE(reply) << message;
    if (!reply) return "no reply";
    EXPECT_EQ(reply->status, 200) << reply->body;
    return reply->body;
}

TEST(LoopbackBridgeCommands, AnswersKeepTheKeyOrderTheHandlerWrote) {
    TempDir home("qnly-bridge");
    const std::string envs =
        R"([{"id":{"qhub_id":"hub-1","username":"anna"},"alias":"home","address":"192.168.1.5",)"
        R"("access_token":null,"refresh_token":""}])";
    // The stored value is itself a text that contains JSON, so dump() escapes its quotes: the
    // import is a list of key and value pairs in which the value stays one string.
    const std::string data = json::array({{{"key", "settings.envs"}, {"value", envs}}}).dump();
    {
        // The record is put in place by an import, which ends the process; the query below
        // therefore needs a second bridge on the same HOME. In its answer "username" appears as
        // "user", "qhub_id" as "id", and the two token fields are left out.
        Bridge bridge(home.path());
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        EXPECT_EQ(bridge.call("settings_import_storage", {{"data", data}}), json({{"ok", nullptr}}));
        EXPECT_EQ(bridge.wait_exit(kIoTimeout), std::optional<int>(qnly::bridge::kRestartStatus));
    }
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // Compared as text: "user" before "id", as the record declares them.
    EXPECT_EQ(ipc_text(bridge, R"({"cmd":"settings_get_qhubs","args":{}})"),
              R"({"ok":[{"address":"192.168.1.5","alias":"home","user":"anna","id":"hub-1"}]})");

    // The problem document of a syntax error, members in the page's order, on both transports.
    const std::string problem =
        R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":500,)"
        R"("detail":null,"instance":4,"code":202}})";
    // "x = 1" is a syntax error for this compiler, while "let x = 1;" is what the restart test
    // sends. Both routes must wrap the same problem text, so it is built once and compared twice.
    EXPECT_EQ(ipc_text(bridge, R"({"cmd":"compile_code","args":{"code":"x = 1"}})"),
              R"({"error":)" + problem + "}");
    auto invoked = send_request(
        bridge.port(), request("POST", "/invoke/compile_code",
                               bridge.auth() + "Content-Type: application/json\r\n", R"({"code":"x = 1"})"));
    ASSERT_TRUE(invoked);
    EXPECT_EQ(invoked->body, R"({"ok":false,"error":)" + problem + "}");
}

TEST(LoopbackBridgeCommands, OtherCommandsAnswerWhileALargeCompileRuns) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();

    // A script that compiles for a second or more here, far longer than its
    // body takes to arrive (its answer is the compiler's, ok or not).
    std::string code;
    while (code.size() < 256 * 1024) code += "x = 1 + 2\n";
    // The code consists of 10-byte lines, so 256 KiB are about 26,000 of them; dump() turns each
    // line end into "\n" within the JSON text.
    const std::string message = json{{"cmd", "compile_code"}, {"args", {{"code", code}}}}.dump();
    std::atomic<bool> compiled{false};
    std::string compile_answer;
    std::thread compile([&] {
        auto reply = send_request(bridge.port(), request("POST", "/ipc", bridge.auth(), message));
        // Written before `compiled` is set, and read by the test after join(), so the plain string
        // needs no lock.
        compile_answer = reply ? reply->body : "no reply";
        compiled = true;
    });
    // Calls one after another until the compile answers. Were the compile on
    // the main loop, the first call after it started would wait for its end,
    // so only the few sent while its body was still being read would pass.
    int answered_meanwhile = 0;
    while (!compiled) {
        EXPECT_EQ(ipc_text(bridge, R"({"cmd":"settings_get_font_size","args":{}})"), R"({"ok":"14px"})");
        // Looks at the flag again after the answer: a call that came back when the compile had
        // already ended is no evidence and is not counted.
        if (!compiled) ++answered_meanwhile;
    }
    // Joined before the checks. The loop above uses EXPECT, which does not return early, so the
    // thread cannot be left joinable.
    compile.join();
    EXPECT_GT(answered_meanwhile, 50);
    EXPECT_THAT(compile_answer, testing::AnyOf(testing::StartsWith(R"({"ok":)"),
                                               testing::StartsWith(R"({"error":{"kind":"problem")")));
}

}  // namespace
namespace {

// One flat descriptor entry as the page receives it.
std::string descriptor_entry(int index, int unit, std::string_view access, int format, std::string_view min,
                             std::string_view max, bool graph) {
    // Doubled braces give single ones in fmt. `access`, `min` and `max` are inserted as they are,
    // which allows "0,1" for two access modes and "null" for a missing bound.
    return fmt::format(R"({{"index":{},"metadata":{{"unit":{},"access_mode":[{}],"format":{},"min_value":{},)"
                       R"("max_value":{},"has_graph":{}}}}})",
                       index, unit, access, format, min, max, graph ? "true" : "false");
}

// Both ends of a range are included: {{0, 2}, {5, 6}} gives [0,1,2,5,6].
std::string number_list(std::initializer_list<std::pair<int, int>> ranges) {
    std::string out;
    for (const auto& [first, last] : ranges)
        for (int i = first; i <= last; ++i) out += (out.empty() ? "" : ",") + std::to_string(i);
    return "[" + out + "]";
}

// These answers come from descriptors built into the backend, so they work on a fresh HOME with no
// hub connected. They are compared as text, which fixes the key order and the order of the entries
// too.
TEST(LoopbackBridgeCommands, ModuleQueriesAnswerWithoutAHub) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // The arguments are inserted as JSON text and not quoted again, so a test can also leave a key
    // out.
    const auto ask = [&](std::string_view cmd, std::string_view args) {
        return ipc_text(bridge, fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args));
    };

    EXPECT_EQ(ask("modules_get_types", "{}"),
              R"({"ok":[{"t":1,"name":"Hub","id":"HUB-A-D-1"},{"t":2,"name":"Relay","id":"REL-A-D-1"},)"
              R"({"t":3,"name":"I/O","id":"IO-A-D-1"},{"t":4,"name":"1-Wire","id":"1W-A-D-1"},)"
              R"({"t":5,"name":"Analog In","id":"AIN-A-D-1"}]})");

    std::string analog;
    // Builds the expected list in groups that share their metadata and differ in the index. Each
    // entry is followed by a comma except the one for 255, which is the last and closes the list.
    for (int i : {0, 1, 2}) analog += descriptor_entry(i, 0, "0", 0, "0", "1", false) + ",";
    for (int i : {3, 10, 11, 12, 13}) analog += descriptor_entry(i, 1, "0", 5, "null", "null", true) + ",";
    for (int i : {20, 21, 22, 23}) analog += descriptor_entry(i, 5, "0", 5, "null", "null", true) + ",";
    analog += descriptor_entry(253, 0, "0", 8, "null", "null", false) + ",";
    analog += descriptor_entry(254, 17, "0", 2, "null", "null", true) + ",";
    analog += descriptor_entry(255, 16, "0", 5, "0", "100", true);
    EXPECT_EQ(ask("modules_definition", R"({"kind":5})"),
              R"({"ok":{"kind":5,"registers":[)" + analog + R"(],"configs":[]}})");
    // 20 belongs to the accepted kinds but has no descriptor, so the command itself answers. The
    // next check uses 6, which is not an accepted kind and fails earlier, as an argument error
    // that lists the valid ones.
    EXPECT_EQ(ask("modules_definition", R"({"kind":20})"), R"({"error":"No such module descriptor"})");
    EXPECT_EQ(ask("modules_definition", R"({"kind":6})"),
              R"({"error":"invalid args `kind` for command `modules_definition`: invalid value: 6, )"
              R"(expected one of: 1, 2, 3, 4, 5, 20"})");

    // Index 107 is a register of kind 3 with two access modes, which shows that the list is not
    // cut to its first entry.
    EXPECT_EQ(ask("modules_register_definition", R"({"kind":3,"index":107})"),
              R"({"ok":)" + descriptor_entry(107, 0, "0,1", 0, "0", "1", false) + "}");
    // The kind is valid here, but 20 is not among its registers, as the list queried below
    // confirms. A negative index gets the same answer and is not an argument error.
    EXPECT_EQ(ask("modules_register_definition", R"({"kind":3,"index":20})"),
              R"({"error":"No such module descriptor"})");
    EXPECT_EQ(ask("modules_register_definition", R"({"kind":1,"index":-1})"),
              R"({"error":"No such module descriptor"})");

    EXPECT_EQ(ask("modules_get_registers", R"({"module":3})"),
              R"({"ok":[0,1,2,3,4,12,13,22,24,32,33,42,44,60,61,62,63,64,65,66,67,70,71,72,73,74,75,76,77,)"
              R"(100,101,102,103,104,105,106,107,255,254,253]})");
    std::string one_wire = number_list({{0, 6}, {10, 69}, {110, 169}});
    // Drops the closing bracket so that the last three registers can be added. The ranges give 7,
    // 60 and 60 numbers, 130 with those three, and the end runs downwards from 255 to 253.
    one_wire.pop_back();
    EXPECT_EQ(ask("modules_get_registers", R"({"module":4})"), R"({"ok":)" + one_wire + ",255,254,253]}");
    // A kind without a descriptor gives an empty list here, where modules_definition gives an
    // error for the same kind.
    EXPECT_EQ(ask("modules_get_registers", R"({"module":20})"), R"({"ok":[]})");

    // No hub has reported anything: the registry is empty.
    EXPECT_EQ(ask("modules_find", R"({"id":"M1"})"), R"({"error":"no such device"})");
    EXPECT_EQ(
        ask("modules_find", "{}"),
        R"({"error":"invalid args `id` for command `modules_find`: command modules_find missing required key id"})");
    // Searching for several modules finds none and succeeds with an empty list; looking up a
    // single id above is an error instead. The last check uses the argument name "nodeType" in the
    // page's spelling.
    EXPECT_EQ(ask("modules_find_all", "{}"), R"({"ok":[]})");
    EXPECT_EQ(ask("modules_find_by", R"({"nodeType":20})"), R"({"ok":[]})");
}

TEST(LoopbackBridgeCommands, EventsNeedASignedInSessionAndTheirLanguageArgument) {
    TempDir home("qnly-bridge");
    Bridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    // With a valid argument the missing session is what fails. The second call lacks the session
    // as well, yet reports the argument, so arguments are checked before the session is looked at.
    EXPECT_EQ(ipc_text(bridge, R"({"cmd":"events_get_all","args":{"lang":"pl"}})"),
              testkit::support::kNoSessionEnvelope);
    EXPECT_EQ(ipc_text(bridge, R"({"cmd":"events_get_all","args":{}})"),
              R"({"error":"invalid args `lang` for command `events_get_all`: )"
              R"(command events_get_all missing required key lang"})");
}

}  // namespace
