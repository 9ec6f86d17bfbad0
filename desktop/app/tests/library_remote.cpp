// The library remote as the running application meets it, through the real
// bridge on a development installation whose library then moves to a remote on
// 127.0.0.1 that never answers, or answers the first request and then falls
// silent: a sync answers the bound's text and leaves the library listed, the
// next sync runs, a first start ends with its Error record, and neither an
// exit nor a signal waits for a clone in flight. The bounds are the bridge's
// knobs; every wait is a guard against a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/fake_server/tcp_traps.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/library/git_relay.hpp"
#include "testkit/support/eventually.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testkit::bridge::read_text;
using testkit::library::GitRelay;
using testkit::library::RelayPace;

using Env = std::vector<std::pair<std::string, std::string>>;

// Small bounds beside the guards; long ones for a clone that must still be waiting.
const Env kSmallBounds = {{"QNLY_LIBRARY_CONNECT_BOUND_MS", "1500"},
                          {"QNLY_LIBRARY_SILENCE_BOUND_MS", "2000"}};
const Env kLongBounds = {{"QNLY_LIBRARY_CONNECT_BOUND_MS", "600000"},
                         {"QNLY_LIBRARY_SILENCE_BOUND_MS", "600000"}};
constexpr std::string_view kSilenceText = "the library clone from 127.0.0.1 received nothing for 2 s";

class LibraryRemote : public testing::Test {
  protected:
    void SetUp() override {
        // The development installation and its file:// library, as a first start makes them.
        testkit::bridge::Process first(QNLY_BRIDGE_EXE, home_.path());
        ASSERT_TRUE(first.ready()) << first.stderr_text();
        ASSERT_TRUE(fs::is_directory(resources()));
        auto made = testkit::library::BareRepo::create(home_.path() / "remotes" / "library.git");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(
            made->commit("develop", testkit::library::snapshot(testkit::library::sample_library()), "lib"));
    }

    fs::path installation_file() const { return home_.path() / ".config/quenolyapp/installation.json"; }
    fs::path resources() const { return home_.path() / ".local/share/quenolyapp/resources"; }

    void move_library_to(const std::string& url) const {
        json installation = json::parse(read_text(installation_file()));
        installation["library_repository"] = url;
        std::ofstream(installation_file()) << installation.dump(2);
    }

    std::unique_ptr<GitRelay> stalling_relay() const {
        auto relay = GitRelay::start(home_.path() / "remotes", {RelayPace::Kind::StallAfterFirstAnswer});
        EXPECT_TRUE(relay) << relay.error().message();
        return relay ? std::move(*relay) : nullptr;
    }

    static std::string call(const testkit::bridge::Process& bridge, std::string_view cmd,
                            json args = json::object()) {
        const json message = {{"cmd", cmd}, {"args", std::move(args)}};
        auto reply = bridge.ipc_text(message.dump());
        return reply ? reply->body : std::string();
    }

    static std::size_t blocks_listed(const testkit::bridge::Process& bridge) {
        const json answer = json::parse(call(bridge, "logic_list_block_descriptors"), nullptr, false);
        return answer.contains("ok") && answer["ok"].is_array() ? answer["ok"].size() : 0;
    }

    testkit::support::TempDir home_{"qnly-libremote"};
};

TEST_F(LibraryRemote, ASyncAgainstASilentRemoteAnswersTheBoundAndTheNextSyncRuns) {
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    auto stalling = stalling_relay();
    ASSERT_TRUE(stalling);
    struct Case {
        const char* name;
        std::string url;
    };
    for (const auto& c :
         {Case{"accepts and never answers", fmt::format("http://127.0.0.1:{}/lib.git", silent->port())},
          Case{"answers the first request then stalls", stalling->url("library.git")}}) {
        SCOPED_TRACE(c.name);
        move_library_to(c.url);
        testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        const std::size_t listed = blocks_listed(bridge);
        ASSERT_GT(listed, 0u);

        const json failed = {{"error", kSilenceText}};
        EXPECT_EQ(json::parse(call(bridge, "logic_synchronize"), nullptr, false), failed);
        EXPECT_TRUE(testkit::bridge::log_shows(home_.path(),
                                               fmt::format("logic:state: pull_config: {}\n", kSilenceText)));
        // The library in use and the registry stay as they were.
        EXPECT_EQ(blocks_listed(bridge), listed);
        // Nothing is held by the first: the second runs to its own end.
        EXPECT_EQ(json::parse(call(bridge, "logic_synchronize"), nullptr, false), failed);
        EXPECT_EQ(blocks_listed(bridge), listed);
    }
    EXPECT_GT(stalling->bytes_passed(), 0u);
}

TEST_F(LibraryRemote, AFirstStartAgainstASilentRemoteEndsWithItsErrorRecordAndClonesAgainNextTime) {
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    move_library_to(fmt::format("https://reader:s3cret@127.0.0.1:{}/lib.git", silent->port()));
    fs::remove_all(resources());

    const std::string record =
        "failed to initialize remote repo: could not connect to 127.0.0.1 within 1500 ms";
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
    EXPECT_FALSE(bridge.ready());
    EXPECT_EQ(bridge.wait_exit(60s), 1);
    EXPECT_TRUE(testkit::bridge::log_shows(home_.path(), "[ERROR] " + record + "\n"));
    EXPECT_THAT(bridge.stderr_text(), HasSubstr(record + "\n"));
    EXPECT_THAT(bridge.stderr_text(), testing::Not(HasSubstr("s3cret")));
    EXPECT_TRUE(testkit::bridge::log_shows(
        home_.path(),
        fmt::format("Cloning repo from https://reader:***@127.0.0.1:{}/lib.git", silent->port())));
    EXPECT_FALSE(fs::exists(resources()));

    // The next start clones again, from a remote that answers.
    move_library_to("file://" + (home_.path() / "remotes" / "library.git").string());
    testkit::bridge::Process next(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
    ASSERT_TRUE(next.ready()) << next.stderr_text();
    EXPECT_GT(blocks_listed(next), 0u);
}

TEST_F(LibraryRemote, AnExitWithASyncInFlightEndsTheProcess) {
    auto stalling = stalling_relay();
    ASSERT_TRUE(stalling);
    move_library_to(stalling->url("library.git"));
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kLongBounds);
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();

    auto sync = std::async(std::launch::async, [&bridge] { return call(bridge, "logic_synchronize"); });
    // The clone waits on the remote once it has had its answer.
    ASSERT_TRUE(testkit::support::eventually([&] { return stalling->bytes_passed() > 0; }, 60s, 10ms));
    call(bridge, "plugin:process|exit", {{"code", 0}});
    EXPECT_EQ(bridge.wait_exit(60s), 0);
    ASSERT_EQ(sync.wait_for(60s), std::future_status::ready);
}

TEST_F(LibraryRemote, ASignalEndsAStartThatIsStillCloning) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto stalling = stalling_relay();
        ASSERT_TRUE(stalling);
        move_library_to(stalling->url("library.git"));
        fs::remove_all(resources());
        auto env = testkit::devinstall::clean_environment();
        env["HOME"] = home_.path().string();
        for (const auto& [name, value] : kLongBounds) env[name] = value;
        auto child = testkit::devinstall::Child::spawn({QNLY_BRIDGE_EXE}, env);
        ASSERT_TRUE(child) << child.error().message();
        ASSERT_TRUE(testkit::support::eventually([&] { return stalling->bytes_passed() > 0; }, 60s, 10ms));
        ::kill(child->pid(), signal);
        const auto done = child->wait(60s);
        EXPECT_FALSE(done.timed_out);
        EXPECT_THAT(done.out, testing::Not(HasSubstr("http://127.0.0.1:")));
    }
}

}  // namespace
