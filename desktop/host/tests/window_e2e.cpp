// Drives the real window through WebKitWebDriver: a command's result and its
// error object, an event, a refused framework call, a refused navigation, and a
// screenshot kept under the build folder. Runs on a display of its own
// (testkit/e2e/run-isolated, see CMakeLists.txt).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "testkit/devinstall/loopback_http.hpp"
#include "testkit/devinstall/webdriver.hpp"

// Starts one driver process, opens one session on the test application and sends it the checks as
// WebDriver commands, so the assertions see what the page itself sees. Calls go through command();
// script() wraps it for code that answers at once and invoke() for bridge calls that answer
// through a promise. The tests share one window and one page: a test begins with the page the one
// before it left, for example at /settings after the navigation test. A test that leaves the
// application's page has to bring it back before it ends.
extern char** environ;

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

using testkit::devinstall::free_loopback_port;
using testkit::devinstall::loopback_http;
using testkit::devinstall::webdriver_command;
using testkit::devinstall::webdriver_ready;
using testkit::devinstall::webdriver_session;

// One driver process and one session with the test window, for the whole suite.
class Window : public ::testing::Test {
  protected:
    // Runs once, before the first test. The order matters: the variable is set before the spawn,
    // since the driver receives this process's environment, and the session is asked for only once
    // the driver answers.
    static void SetUpTestSuite() {
        // The X screen cannot be read back from an accelerated compositor.
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        // The port is free only at the moment of asking. Another process can take it before the
        // driver binds it, which is why an early end of the driver is watched for below.
        port_ = free_loopback_port();
        std::string port_arg = "--port=" + std::to_string(port_);
        // posix_spawnp takes writable strings and a null at the end of the list; port_arg owns the
        // text, so it has to live until the call returns.
        char* argv[] = {const_cast<char*>(QNLY_WEBDRIVER), port_arg.data(), nullptr};
        // posix_spawnp returns the error number itself and 0 on success. A program that cannot be
        // started may also show up only later, as a child that has ended.
        ASSERT_EQ(::posix_spawnp(&driver_, QNLY_WEBDRIVER, nullptr, nullptr, argv, environ), 0);
        // Ready once it answers; a driver that ended (its port taken meanwhile) never will.
        bool ended = false;
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. That
        // second answer also reaps the child, so it can be had only once.
        bool ready = webdriver_ready(port_, 60s, [&] {
            ended = ::waitpid(driver_, nullptr, WNOHANG) == driver_;
            return !ended;
        });
        // A reaped pid may be given to another process. Zero tells TearDownTestSuite that there is
        // nothing left to signal or wait for.
        if (ended) driver_ = 0;
        ASSERT_TRUE(ready) << (ended ? "WebKitWebDriver ended at start" : "WebKitWebDriver did not answer");
        // session_ is filled only when the session was created, so an empty one means there is
        // none to delete.
        auto created = webdriver_session(port_, QNLY_TESTAPP);
        ASSERT_TRUE(created.id) << created.error;
        session_ = *created.id;
    }

    // The session is deleted while the driver can still answer, and only then is the driver ended
    // and waited for, so that no zombie stays behind.
    static void TearDownTestSuite() {
        if (!session_.empty()) loopback_http(port_, "DELETE", "/session/" + session_, "");
        // The test for a positive pid matters: kill with pid 0 would signal this process's whole
        // group, the test runner included.
        if (driver_ > 0) {
            ::kill(driver_, SIGTERM);
            ::waitpid(driver_, nullptr, 0);
        }
    }

    // Takes the path without its session part, such as "/url", and adds the suite's port and
    // session.
    static json command(const std::string& method, const std::string& path,
                        const json& body = json::object()) {
        return webdriver_command(port_, session_, method, path, body);
    }

    // The text is the body of a function, so a value comes back only through `return`. Scripts run
    // just for their effect end in `return null;`.
    static json script(const std::string& body, json args = json::array()) {
        return command("POST", "/execute/sync", {{"script", body}, {"args", args}});
    }

    // Calls the page's bridge and answers {"ok": value} or {"err": error}.
    static json invoke(const std::string& name, const json& args = json::object()) {
        // The driver appends its completion callback after the given arguments, so the callback is
        // the last one, behind the name and the args. A rejection is handed to the same callback,
        // which makes a refused command an ordinary answer to compare instead of a script that
        // fails. An undefined result becomes null so that "ok" still has a value.
        return command("POST", "/execute/async",
                       {{"script",
                         "const done = arguments[arguments.length - 1];"
                         "window.__qnlyBridge.invoke(arguments[0], arguments[1])"
                         "  .then(v => done({ok: v === undefined ? null : v}), e => done({err: e}));"},
                        {"args", {name, args}}});
    }

    // Polls every 100 ms. Null and an object with an `error` key both count as "not yet", so the
    // expression has to give null until it is ready; false is returned at once as an answer. At
    // the limit the last value comes back, for the caller's assertion to show.
    static json wait_for(const std::string& expression, std::chrono::milliseconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        json v;
        while (std::chrono::steady_clock::now() < until) {
            v = script("return " + expression + ";");
            if (!v.is_null() && !(v.is_object() && v.contains("error"))) return v;
            std::this_thread::sleep_for(100ms);
        }
        return v;
    }

    // A navigation ends in its own time: waits until the view is at `url`.
    static json wait_for_url(const std::string& url, std::chrono::milliseconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        // The first question comes before any look at the clock, so there is an answer even with a
        // limit of zero. After the limit the last address is returned, which shows where the view
        // stayed.
        json v = command("GET", "/url");
        while (v != url && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            v = command("GET", "/url");
        }
        return v;
    }

    // Static because gtest builds a new fixture object for each test, while the driver and the
    // session last for the suite.
    static inline pid_t driver_ = 0;
    static inline int port_ = 0;
    static inline std::string session_;
};

// Null until the start page has its answers from the backend.
const std::string kStartPageLoaded = "document.querySelector('main.connect-page[data-loaded]') ? true : null";

TEST_F(Window, OpensTheStartPageFromTheEmbeddedAssets) {
    auto url = command("GET", "/url");
    EXPECT_EQ(url, "qnly://localhost/index.html");
    EXPECT_EQ(command("GET", "/title"), "Quenoly Studio");
    // The start page called its commands and shows their answers.
    EXPECT_EQ(wait_for(kStartPageLoaded), true);
    EXPECT_EQ(script("return window.__QNLY_OS__.platform;"), "linux");
    EXPECT_EQ(invoke("plugin:window|title", {{"label", "main"}}), (json{{"ok", "Quenoly Studio"}}));
}

TEST_F(Window, CommandsResolveWithResultsAndRejectWithExactErrors) {
    // The arguments mix numbers, text, null and a boolean, and hold a non-ASCII letter, quotes and
    // a closing script tag: text that breaks if it is pasted unescaped into a script.
    json args = {{"id", "x"}, {"list", {1, "two", nullptr, true}}, {"text", "ü \"q\" </script>"}};
    EXPECT_EQ(invoke("echo", args), (json{{"ok", args}}));
    EXPECT_EQ(invoke("echo_async", args), (json{{"ok", args}}));
    // An error keeps its shape on the way to the page: an object arrives as an object, a text as a
    // plain string.
    EXPECT_EQ(invoke("fail_object"),
              (json{{"err", {{"kind", "other"}, {"message", "session not initialized"}}}}));
    EXPECT_EQ(
        invoke("fail_text"),
        (json{{"err",
               "invalid args `id` for command `fail_text`: command fail_text missing required key id"}}));
    EXPECT_EQ(invoke("no_such_command"), (json{{"err", "Command no_such_command not found"}}));
}

TEST_F(Window, ConcurrentInvokesAnswerInCallOrder) {
    // All 1000 calls start in one go, and each pushes its own number when it resolves. Promise.all
    // returns results in input order whatever happens, so only the separate `order` array can show
    // that the answers came as 0, 1, 2 up to 999.
    auto got = command("POST", "/execute/async",
                       {{"script",
                         "const done = arguments[0]; const order = [];"
                         "Promise.all(Array.from({length: 1000}, (_, i) =>"
                         "  window.__qnlyBridge.invoke('echo', {i}).then(v => order.push(v.i))))"
                         "  .then(() => done(order), e => done({err: e}));"},
                        {"args", json::array()}});
    ASSERT_TRUE(got.is_array()) << got.dump();
    // The size is checked before the loop, since indexing a non-const JSON array past its end
    // extends it with nulls.
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
}

// Shows refusals at two levels: the first command is refused by its name, while the last two are
// refused for the address or path they were given. The call between them is a permitted one that
// is answered.
TEST_F(Window, FrameworkCallsAreCheckedAgainstThePermissions) {
    EXPECT_EQ(invoke("plugin:window|set_background_color", {{"label", "main"}, {"color", {0, 0, 0, 0}}}),
              (json{{"err", "Command plugin:window|set_background_color not allowed by ACL"}}));
    EXPECT_EQ(invoke("plugin:window|is_maximized", {{"label", "main"}}), (json{{"ok", false}}));
    // The scope's own message is expected, so a failed connection to that port cannot pass for a
    // refusal.
    EXPECT_EQ(
        invoke("plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:9/"}, {"method", "GET"}}}}),
        (json{{"err", "url not allowed on the configured scope: http://127.0.0.1:9/"}}));
    EXPECT_EQ(invoke("plugin:fs|read_text_file", {{"path", "/etc/hostname"}}),
              (json{{"err", "forbidden path: /etc/hostname"}}));
}

TEST_F(Window, EventsReachTheListenersInOrderAsValues) {
    // The list sits on `window` so that later scripts can read it. The test goes on only when
    // listen() has resolved; events sent before that could be missed.
    auto listening = command("POST", "/execute/async",
                             {{"script",
                               "const done = arguments[0]; window.__got = [];"
                               "window.__qnlyBridge.listen('test_event', e => window.__got.push(e.payload))"
                               "  .then(() => done(true), e => done({err: e}));"},
                              {"args", json::array()}});
    ASSERT_EQ(listening, true);
    EXPECT_EQ(invoke("emit_events", {{"count", 50}}), (json{{"ok", 50}}));
    // The command's answer does not prove that the page has handled the events, hence the wait.
    // The length has to be exactly 50, so a surplus event seen by the poll fails the test as a
    // missing one does.
    auto got = wait_for("window.__got.length === 50 ? window.__got : null");
    ASSERT_TRUE(got.is_array()) << got.dump();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i]["n"], i);
        EXPECT_EQ(got[i]["text"], "\"quoted\" </script> ${x} \\ end");
    }
}

TEST_F(Window, NavigationToAnotherOriginAndNewWindowsAreRefused) {
    EXPECT_EQ(script("return window.open('http://127.0.0.1:9/') === null;"), true);
    script("window.location.href = 'http://127.0.0.1:9/elsewhere'; return null;");
    // A navigation that does not happen gives nothing to wait for, so the test allows a second in
    // which a wrongly admitted one would show.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(command("GET", "/url"), "qnly://localhost/index.html");
    EXPECT_EQ(invoke("echo", {{"still", "here"}}), (json{{"ok", {{"still", "here"}}}}));
    // Our own routes stay reachable.
    script("history.pushState({}, '', '/settings'); return null;");
    // pushState changes the address without loading anything, so the page and its bridge live on
    // at /settings.
    EXPECT_EQ(command("GET", "/url"), "qnly://localhost/settings");
}

// The view leaves out what the page never uses, and still draws what it does.
TEST_F(Window, TheViewHasNoGlOrAudioButDrawsIn2dAndSvg) {
    // getContext answers null for a kind of drawing the view does not offer, and `typeof` gives
    // "undefined" for a missing name without throwing.
    EXPECT_EQ(script("return document.createElement('canvas').getContext('webgl') === null;"), true);
    EXPECT_EQ(script("return typeof window.AudioContext;"), "undefined");
    EXPECT_EQ(script("return document.createElement('canvas').getContext('2d') !== null;"), true);
    EXPECT_EQ(script("return typeof document.createElementNS('http://www.w3.org/2000/svg', 'svg').getBBox;"),
              "function");
}

TEST_F(Window, TheWindowHasTheConfiguredShape) {
    EXPECT_EQ(invoke("plugin:window|inner_size", {{"label", "main"}}),
              (json{{"ok", {{"width", 1920}, {"height", 1200}}}}));
    EXPECT_EQ(invoke("plugin:window|is_decorated", {{"label", "main"}}), (json{{"ok", false}}));
    EXPECT_EQ(invoke("plugin:window|is_resizable", {{"label", "main"}}), (json{{"ok", true}}));
    EXPECT_EQ(invoke("plugin:window|is_fullscreen", {{"label", "main"}}), (json{{"ok", false}}));
    // The title command is permitted, as the first test shows; here it is the label that matches
    // no window.
    EXPECT_EQ(invoke("plugin:window|title", {{"label", "other"}}), (json{{"err", "window not found"}}));
}

TEST_F(Window, AssetsCarryNoPolicyHeaderAndRoutesServeTheEntryDocument) {
    // Asks for the document itself, a route with and without a final slash, and an asset that does
    // not exist, with a query. Each result is a row of status, policy header, content type and
    // text.
    auto got =
        command("POST", "/execute/async",
                {{"script",
                  "const done = arguments[0];"
                  "Promise.all(['/index.html', '/settings', '/settings/', '/assets/builds/none?1'].map(p =>"
                  "  fetch(p).then(async r => [r.status, r.headers.get('content-security-policy'),"
                  "                            r.headers.get('content-type'), await r.text()])))"
                  "  .then(done, e => done({err: String(e)}));"},
                 {"args", json::array()}});
    ASSERT_TRUE(got.is_array()) << got.dump();
    for (const auto& r : got) {
        EXPECT_EQ(r[0], 200);
        EXPECT_TRUE(r[1].is_null());
        EXPECT_EQ(r[2], "text/html");
        // Row 0 is /index.html, so the other three have to carry the very same text.
        EXPECT_EQ(r[3], got[0][3]);
    }
}

TEST_F(Window, OnlyTheApplicationsOwnPageReachesTheBackend) {
    script("window.location.href = 'about:blank'; return null;");
    ASSERT_EQ(wait_for_url("about:blank"), "about:blank");
    // Posts straight to the message handler instead of going through the bridge script. The
    // refusal is a normal reply with ok false, not a rejected promise, which would arrive here as
    // `thrown`.
    auto refused = command(
        "POST", "/execute/async",
        {{"script",
          "const done = arguments[0];"
          "window.webkit.messageHandlers.qnly.postMessage(JSON.stringify({cmd: 'echo', args: {a: 1}}))"
          "  .then(v => done(JSON.parse(v)), e => done({thrown: String(e)}));"},
         {"args", json::array()}});
    EXPECT_EQ(refused,
              (json{{"ok", false}, {"error", "IPC refused: the page is not the application's own"}}));
    // Goes back to the start page and waits for it, because the next test uses the same window.
    command("POST", "/url", {{"url", "qnly://localhost/index.html"}});
    EXPECT_EQ(wait_for(kStartPageLoaded), true);
}

TEST_F(Window, LeavesAScreenshot) {
    ASSERT_EQ(wait_for(kStartPageLoaded), true);
    std::filesystem::create_directories(QNLY_ARTIFACTS);
    std::string out = std::string(QNLY_ARTIFACTS) + "/window.png";
    // Removes the picture of an earlier run, so that a stale file cannot satisfy the size check.
    // Removing a file that is not there is no error.
    std::filesystem::remove(out);
    std::string cmd = "import -window root '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_GT(std::filesystem::file_size(out), 1000u);
}

}  // namespace
