// SIGTERM and SIGINT within a scope: the first requests the stop once and puts
// both signals back at once, so that a second one ends the process; a signal
// ignored when the scope began stays ignored; after the scope nothing differs.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "desktop/app/stop_signals.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using qnly_app::StopOnSignals;

sighandler_t disposition(int number) {
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return action.sa_handler;
}

TEST(StopOnSignals, TheFirstSignalRequestsTheStopAndPutsBothSignalsBack) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        std::atomic<int> requested{0};
        StopOnSignals scope([&requested] { ++requested; });
        EXPECT_NE(disposition(SIGTERM), SIG_DFL);
        EXPECT_NE(disposition(SIGINT), SIG_DFL);
        ASSERT_EQ(::kill(::getpid(), number), 0);
        ASSERT_TRUE(testkit::support::eventually([&requested] { return requested.load() > 0; }, 60s));
        EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
        EXPECT_EQ(disposition(SIGINT), SIG_DFL);
        EXPECT_EQ(scope.end(), number);
        EXPECT_EQ(requested.load(), 1);
    }
}

TEST(StopOnSignals, AScopeWithoutSignalRequestsNothingAndPutsTheSignalsBack) {
    std::atomic<int> requested{0};
    {
        StopOnSignals scope([&requested] { ++requested; });
        EXPECT_EQ(scope.end(), 0);
        EXPECT_EQ(scope.end(), 0);
    }
    EXPECT_EQ(requested.load(), 0);
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    EXPECT_EQ(disposition(SIGINT), SIG_DFL);
}

TEST(StopOnSignals, ASignalIgnoredWhenTheScopeBeganStaysIgnored) {
    ::signal(SIGINT, SIG_IGN);
    std::atomic<int> requested{0};
    {
        StopOnSignals scope([&requested] { ++requested; });
        EXPECT_EQ(disposition(SIGINT), SIG_IGN);
        ::raise(SIGINT);  // delivered, and dropped, before raise returns
        EXPECT_EQ(scope.end(), 0);
    }
    EXPECT_EQ(requested.load(), 0);
    EXPECT_EQ(disposition(SIGINT), SIG_IGN);
    ::signal(SIGINT, SIG_DFL);
}

TEST(StopOnSignalsDeathTest, ASecondSignalEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> requested{false};
            StopOnSignals scope([&requested] { requested = true; });
            ::raise(SIGTERM);
            if (!testkit::support::eventually([&requested] { return requested.load(); }, 60s)) std::_Exit(2);
            ::raise(SIGINT);
            std::_Exit(0);  // only when the second signal did not end the process
        },
        testing::KilledBySignal(SIGINT), "");
}

}  // namespace
