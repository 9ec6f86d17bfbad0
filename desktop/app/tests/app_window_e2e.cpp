// The real program on a development installation under a virtual display: the
// window opens, the log holds the banner, the library is cloned on the first
// start and left as it is on the second, and closing the window ends the
// process normally. Runs on a display of its own (testkit/e2e/run-isolated,
// see CMakeLists.txt).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "commons/version/app_version.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/devinstall/x11_window.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/needs/needs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::devinstall::read_file;
using testkit::support::TempDir;

constexpr const char* kTitle = "Quenoly Studio";

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

class AppWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) TESTKIT_UNAVAILABLE() << "no display: DISPLAY is not set";
        env_ = testkit::devinstall::clean_environment();
        env_["HOME"] = home_.path().string();
        env_["DISPLAY"] = std::getenv("DISPLAY");
        if (const char* auth = std::getenv("XAUTHORITY")) env_["XAUTHORITY"] = auth;
        auto made =
            testkit::devinstall::run({std::string(QNLY_SOURCE_DIR) + "/scripts/dev-installation"}, env_, 60s);
        ASSERT_TRUE(made.has_value());
        ASSERT_EQ(made->exit_status, 0) << made->err;
    }

    // Starts the program, waits for its window, closes it; answers the program's end.
    testkit::devinstall::Finished start_and_close() {
        auto watch = testkit::devinstall::WindowWatch::open();
        EXPECT_TRUE(watch.has_value());
        if (!watch) return {};
        auto child = testkit::devinstall::Child::spawn({QNLY_APP_EXE}, env_);
        EXPECT_TRUE(child.has_value());
        if (!child) return {};
        auto window = watch->wait_for_map(kTitle, 90s);
        EXPECT_TRUE(window.has_value()) << "the window did not open";
        if (window) {
            EXPECT_TRUE(watch->request_close(*window));
        }
        return child->wait(window ? 60s : 1s);
    }

    fs::path data() const { return home_.path() / ".local/share/quenolyapp"; }
    fs::path origin() const { return home_.path() / ".config/quenolyapp/dev-library.git"; }

    TempDir home_{"qnly-e2e-home"};
    testkit::devinstall::Environment env_;
};

TEST_F(AppWindow, OpensOnADevelopmentInstallationAndClonesTheLibraryOnce) {
    auto first = start_and_close();
    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_FALSE(first.timed_out);

    auto log = read_file(data() / "logs/quenoly.log").value_or("");
    EXPECT_NE(log.find("* Starting Quenoly Desktop Application (ver. " QNLY_APP_VERSION
                       ")\n* Qulang ver. 13.7.0\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(count(log, "Cloning repo from "), 1u);
    EXPECT_TRUE(fs::exists(data() / "resources/.git"));
    EXPECT_TRUE(fs::exists(data() / "resources/events"));
    EXPECT_TRUE(fs::exists(data() / "storage.db"));

    // A change published after the first start must not reach the library at the next one.
    auto origin_repo = testkit::library::BareRepo::create(origin());
    ASSERT_TRUE(origin_repo.has_value()) << origin_repo.error().message();
    auto pushed = origin_repo->commit("develop", {{"blocks/late/1/late/code.qnly", ""}}, "late change");
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();

    auto second = start_and_close();
    EXPECT_EQ(second.exit_status, 0) << second.err;
    log = read_file(data() / "logs/quenoly.log").value_or("");
    EXPECT_EQ(count(log, "* Starting Quenoly Desktop Application"), 2u);
    EXPECT_EQ(count(log, "Cloning repo from "), 1u);
    EXPECT_FALSE(fs::exists(data() / "resources/blocks/late"));
}

// The web engine's own clean-ups (its garbage collector, its timers) run a few
// seconds after the page is up; the sanitized build must live through them.
TEST_F(AppWindow, StaysUpForAMinuteAndThenClosesNormally) {
    auto watch = testkit::devinstall::WindowWatch::open();
    ASSERT_TRUE(watch.has_value());
    auto child = testkit::devinstall::Child::spawn({QNLY_APP_EXE}, env_);
    ASSERT_TRUE(child.has_value());
    auto window = watch->wait_for_map(kTitle, 90s);
    ASSERT_TRUE(window.has_value()) << "the window did not open";

    const bool up = child->running_after(60s);
    if (up) {
        EXPECT_TRUE(watch->request_close(*window));
    }
    auto end = child->wait(up ? 60s : 1s);
    EXPECT_TRUE(up) << "ended early with status " << end.exit_status << ", signal " << end.signal << "\n"
                    << end.err;
    EXPECT_EQ(end.exit_status, 0) << end.err;
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.err.find("runtime error:"), std::string::npos) << end.err;
}

}  // namespace
