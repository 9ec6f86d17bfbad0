// The on/off state of each mode and the runs of its blocks that a change
// starts, with an execution service whose answers the test scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "commons/logger/log.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "testkit/threads/threads.hpp"

namespace {

using namespace std::chrono_literals;
using commons::logic::service::execution::RunResult;
using commons::logic_config::modes::ModeBlockRuns;
using commons::logic_config::modes::OperationModeService;

// Notes each run with the mode's state at its start, then answers as on_run says. It refers to the
// service by plain reference, because the service holds it by shared pointer and owning back would
// make a cycle.
class FakeRuns final : public ModeBlockRuns {
  public:
    struct Seen {
        std::uint8_t mode;
        bool state;  // the mode's state when its run began
        friend bool operator==(const Seen&, const Seen&) = default;
    };

    explicit FakeRuns(OperationModeService& modes) : modes_(modes) {}

    commons::error::Result<RunResult> run_operation_mode_blocks(std::uint8_t mode) override {
        {
            // Released before on_run is called, so a run that is held in a Gate does not block
            // seen() or emitted().
            std::lock_guard lock(mutex_);
            seen_.push_back({mode, modes_.get_state(mode)});
        }
        // With no script set, a run succeeds with an empty result.
        if (on_run) return on_run(mode);
        return RunResult{};
    }
    void emit(RunResult results) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back(std::move(results));
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<RunResult> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

    // Set it before the first set_state: the worker reads it without a lock.
    std::function<commons::error::Result<RunResult>(std::uint8_t)> on_run;

  private:
    OperationModeService& modes_;
    mutable std::mutex mutex_;  // guards seen_ and emitted_
    std::vector<Seen> seen_;
    std::vector<RunResult> emitted_;
};

// Holds the first run until opened.
class Gate {
  public:
    // Once opened, the gate stays open, so a later run of the same mode passes straight through.
    // After 10 s the run goes on anyway, so a failed test cannot hold the worker for good.
    void wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return open_; });
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_; });
    }
    // One condition variable serves both directions, so every notify wakes all waiters and each
    // checks its own flag.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;  // guards entered_ and open_
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

class ModeState : public ::testing::Test {
  protected:
    void SetUp() override { modes.set_logic_block_exec_service(runs); }
    // Lets the worker finish before the members go. This comes after the test body's locals are
    // gone, so a test whose on_run captures locals must also call wait_idle itself.
    void TearDown() override { modes.wait_idle(); }

    OperationModeService modes;
    std::shared_ptr<FakeRuns> runs = std::make_shared<FakeRuns>(modes);
};

// Uses no fixture, because the fixture would set the execution service.
TEST(ModeStateWithoutExecution, AStateIsFalseUntilSetAndIsStoredWithoutTheService) {
    OperationModeService modes;
    EXPECT_FALSE(modes.get_state(0));
    EXPECT_FALSE(modes.get_state(255));
    commons::logger::Capture log(commons::logger::Level::Error);
    modes.set_state(7, true);
    EXPECT_TRUE(modes.get_state(7));
    EXPECT_FALSE(modes.get_state(8));
    // Checked without wait_idle: with no service set, the error is logged before set_state
    // returns.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].target, "commons::logic_config::modes");
    EXPECT_EQ(log.entries()[0].message, "Logic block exec service not set");
    modes.set_state(7, false);
    EXPECT_FALSE(modes.get_state(7));
}

TEST_F(ModeState, EveryChangeRunsTheModeAgainEvenWithTheSameState) {
    for (const bool on : {true, true, false, false}) {
        modes.set_state(3, on);
        // Waiting after each change gives it a run of its own. Without it, a change could find a
        // run still queued and only store its state, and fewer than four runs would be seen.
        modes.wait_idle();
    }
    const std::vector<FakeRuns::Seen> expected{{3, true}, {3, true}, {3, false}, {3, false}};
    EXPECT_EQ(runs->seen(), expected);
    EXPECT_EQ(runs->emitted().size(), 4u);
}

TEST_F(ModeState, AFailedRunIsLoggedAndEmitsNothing) {
    runs->on_run = [](std::uint8_t) -> commons::error::Result<RunResult> {
        return commons::error::fail("boom");
    };
    commons::logger::Capture log(commons::logger::Level::Error);
    modes.set_state(4, true);
    modes.wait_idle();
    EXPECT_TRUE(runs->emitted().empty());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].target, "commons::logic_config::modes");
    EXPECT_EQ(log.entries()[0].message, "Failed to execute operation mode blocks for mode 4: boom");
    // A failed run does not take the state back.
    EXPECT_TRUE(modes.get_state(4));
}

TEST_F(ModeState, ASuccessfulRunEmitsItsResults) {
    RunResult result;
    // One register makes the result differ from the empty one that FakeRuns gives by default, so
    // the comparison below proves that this very result was passed on.
    result.registers.push_back({});
    runs->on_run = [&](std::uint8_t) -> commons::error::Result<RunResult> { return result; };
    modes.set_state(5, true);
    modes.wait_idle();
    ASSERT_EQ(runs->emitted().size(), 1u);
    EXPECT_EQ(runs->emitted()[0], result);
}

// Nine changes make three runs. The first starts mode 1 and is held; the first pass of the loop
// queues mode 2 and then mode 1 again, and the other passes only store. Both queued runs start
// after the loop, so they see the last state, false, in the order they were queued.
TEST_F(ModeState, ChangesWhileARunIsQueuedOnlyStoreTheState) {
    Gate gate;
    runs->on_run = [&](std::uint8_t mode) -> commons::error::Result<RunResult> {
        if (mode == 1) gate.wait();
        return RunResult{};
    };
    modes.set_state(1, true);
    ASSERT_TRUE(gate.wait_entered());
    // Mode 1 runs, so a change of it queues one more run; mode 2 queues once.
    for (const bool on : {true, false, true, false}) {
        modes.set_state(2, on);
        modes.set_state(1, on);
    }
    gate.open();
    modes.wait_idle();
    const std::vector<FakeRuns::Seen> expected{{1, true}, {2, false}, {1, false}};
    EXPECT_EQ(runs->seen(), expected);
}

TEST_F(ModeState, BlocksThatSetTheirOwnModeQueueOneRunAtMost) {
    // A plain int is enough, since all runs take place on the one worker thread.
    int first = 0;
    runs->on_run = [&](std::uint8_t mode) -> commons::error::Result<RunResult> {
        // Only the first run changes the mode, or the runs would never end. Its first change
        // queues a run and the next two only store, so the second run sees true. It is queued
        // before the first run ends, so wait_idle covers both.
        if (first++ == 0)
            for (const bool on : {true, false, true}) modes.set_state(mode, on);
        return RunResult{};
    };
    modes.set_state(9, false);
    modes.wait_idle();
    const std::vector<FakeRuns::Seen> expected{{9, false}, {9, true}};
    EXPECT_EQ(runs->seen(), expected);
}

// At exit: the run under way finishes, the queued one never starts, and the
// worker thread is gone with the service (how soon: bench/exit).
TEST(ModeServiceEnd, EndsAfterTheRunUnderWayAndTakesItsThread) {
    // Counted before the service exists, so that its worker thread is not part of the count to
    // return to.
    const auto threads = testkit::threads::live_threads();
    auto modes = std::make_unique<OperationModeService>();
    auto runs = std::make_shared<FakeRuns>(*modes);
    Gate gate;
    runs->on_run = [&](std::uint8_t) -> commons::error::Result<RunResult> {
        gate.wait();
        return RunResult{};
    };
    modes->set_logic_block_exec_service(runs);
    modes->set_state(1, true);
    ASSERT_TRUE(gate.wait_entered());
    // Queued behind the held run; this is the one that must never start.
    modes->set_state(2, true);
    {
        // Taken beforehand, because the other thread empties the unique_ptr while this one still
        // needs the service.
        OperationModeService* ending = modes.get();
        auto ended = std::async(std::launch::async, [&] { modes.reset(); });
        // Returns once the end has begun; the destructor then waits for the
        // held run, so the service is still whole.
        ending->wait_idle();
        // Opened only once the end has begun. Any earlier, the worker could finish mode 1 and go
        // on to mode 2.
        gate.open();
        ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(runs->seen(), (std::vector<FakeRuns::Seen>{{1, true}}));
    EXPECT_TRUE(testkit::threads::wait_for_at_most(threads, 10s));
}

}  // namespace
