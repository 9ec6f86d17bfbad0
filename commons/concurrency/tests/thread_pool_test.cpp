/*
 * Runs the pool through its kinds of work: worker tasks, blocking tasks, lanes and intervals, and
 * the shutdown that ends them all. Oneshots, latches and a gate hold tasks at known points, so
 * most checks rest on order rather than on sleeps. Waits inside tasks carry a time limit so that a
 * broken pool fails a check instead of hanging. Counters are read after a join, a stop or the
 * pool's shutdown, when the tasks concerned can no longer change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commons/concurrency/channel.hpp"
#include "commons/concurrency/oneshot.hpp"
#include "commons/concurrency/thread_pool.hpp"

namespace {

using namespace std::chrono_literals;
using namespace commons::concurrency;
using IntJoin = std::expected<int, JoinError>;
using BoolJoin = std::expected<bool, JoinError>;
using StrReply = std::expected<std::string, OneshotError>;
using IntRecv = std::expected<int, RecvError>;

TEST(ThreadPool, SpawnedTasksGiveTheirResults) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.worker_count(), 3u);
    std::vector<JoinHandle<int>> handles;
    for (int i = 0; i < 50; ++i) handles.push_back(pool.spawn([i] { return i * i; }));
    // Fifty tasks share three workers and may finish in any order; each handle has its own reply,
    // so joining in spawn order still pairs i with i * i.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(handles[i].join(), IntJoin(i * i));
    std::atomic<int> touched{0};
    auto nothing = pool.spawn([&] { ++touched; });
    EXPECT_TRUE(nothing.join().has_value());
    EXPECT_EQ(touched.load(), 1);
}

TEST(ThreadPool, WorkersRunSideBySide) {
    ThreadPool pool(2);
    std::latch both(2);
    auto meet = [&] {
        both.count_down();
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // Passes only if both tasks are inside at once. With a single thread, the first would
        // count the latch down to 1, give up after 5 s and return false.
        while (!both.try_wait() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return both.try_wait();
    };
    auto a = pool.spawn(meet);
    auto b = pool.spawn(meet);
    EXPECT_EQ(a.join(), BoolJoin(true));
    EXPECT_EQ(b.join(), BoolJoin(true));
}

TEST(ThreadPool, AThrowingTaskEndsAsPanickedAndThePoolGoesOn) {
    ThreadPool pool(1);
    auto bad = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(bad.join().error(), JoinError::Panicked);
    // The exception is caught around the task, so the only worker survives it and can run this
    // one.
    EXPECT_EQ(pool.spawn([] { return 5; }).join(), IntJoin(5));
}

TEST(ThreadPool, ShutdownRunsWhatWasQueuedAndRefusesTheRest) {
    ThreadPool pool(1);
    auto [gate_tx, gate_rx] = oneshot<int>();
    std::atomic<int> ran{0};
    // Holds the only worker until the gate opens, which keeps the ten tasks below in the queue
    // when shutdown starts.
    auto first = pool.spawn([&, rx = std::move(gate_rx)]() mutable {
        (void)rx.recv_for(5s);
        ++ran;
    });
    std::vector<JoinHandle<void>> queued;
    for (int i = 0; i < 10; ++i) queued.push_back(pool.spawn([&] { ++ran; }));
    std::jthread opener([tx = std::move(gate_tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        (void)tx.send(1);
    });
    pool.shutdown();
    // The gated task plus the ten queued ones. No further wait is needed, because shutdown has
    // joined the worker.
    EXPECT_EQ(ran.load(), 11);
    for (auto& h : queued) EXPECT_TRUE(h.join().has_value());
    // A refused task is destroyed without sending a reply, and its handle reads that as Cancelled.
    EXPECT_EQ(pool.spawn([] { return 1; }).join().error(), JoinError::Cancelled);
    EXPECT_EQ(pool.spawn_blocking([] { return 1; }).join().error(), JoinError::Cancelled);
    pool.shutdown();  // a second call changes nothing
}

TEST(ThreadPool, BlockingTasksNeverTakeAWorker) {
    ThreadPool pool(1);
    auto [tx, rx] = oneshot<std::string>();
    // waits for a value that only a worker task produces
    auto waiting = pool.spawn_blocking([rx = std::move(rx)]() mutable { return rx.recv_for(5s); });
    // If the waiting task had taken the only worker, this one could not start until the 5 s had
    // run out, and the reply would be a time-out.
    auto producing =
        pool.spawn([tx = std::move(tx)]() mutable { return tx.send("from worker").has_value(); });
    EXPECT_EQ(producing.join(), BoolJoin(true));
    auto got = waiting.join();
    ASSERT_TRUE(got.has_value());
    // Two layers: `got` tells whether the task ran, and the value inside it is what the oneshot
    // gave the task.
    EXPECT_EQ(*got, StrReply("from worker"));
}

TEST(ThreadPool, ManyBlockingTasksRunAtOnce) {
    ThreadPool pool(1);
    constexpr int kTasks = 8;
    // The latch reaches zero only when all eight tasks are inside together, so the pool has to
    // start a thread for each instead of queueing them behind a busy one.
    std::latch all(kTasks);
    std::vector<JoinHandle<bool>> handles;
    for (int i = 0; i < kTasks; ++i) {
        handles.push_back(pool.spawn_blocking([&] {
            all.count_down();
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!all.try_wait() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            return all.try_wait();
        }));
    }
    for (auto& h : handles) EXPECT_EQ(h.join(), BoolJoin(true));
}

// Counts the tasks that have begun; each then waits for the gate to open.
class Gate {
  public:
    // False when the gate stayed shut for a minute: a hang guard, not a bound.
    bool pass() {
        std::unique_lock lock(mutex_);
        ++begun_;
        // Tasks in pass() and the test in wait_begun() share this condition variable, so waking
        // just one could pick a waiter whose condition is still false.
        changed_.notify_all();
        return changed_.wait_for(lock, 60s, [&] { return open_; });
    }
    bool wait_begun(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return begun_ >= n; });
    }
    int begun() {
        std::lock_guard lock(mutex_);
        return begun_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Never reset: a task that arrives after the opening passes without waiting.
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;  // guards the fields below
    std::condition_variable changed_;
    int begun_ = 0;
    bool open_ = false;
};

TEST(ThreadPool, ALaneRunsUpToItsBoundAndItsStallsHoldNothingElse) {
    ThreadPool pool(1);
    const LaneId lane = pool.add_lane(3);
    const LaneId other = pool.add_lane(1);
    Gate gate;
    std::vector<JoinHandle<std::thread::id>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(pool.spawn_on(lane, [&] {
            EXPECT_TRUE(gate.pass());
            return std::this_thread::get_id();
        }));
    }
    // Once three have begun, all the lane's threads are stuck at the gate, and the checks below
    // run against that fixed state.
    ASSERT_TRUE(gate.wait_begun(3));

    // Three stalled tasks hold the lane, and only the lane: the workers, the
    // blocking threads and another lane still run at once.
    const auto worker = pool.spawn([] { return std::this_thread::get_id(); }).join();
    ASSERT_TRUE(worker.has_value());
    EXPECT_EQ(pool.spawn_blocking([] { return 2; }).join(), IntJoin(2));
    EXPECT_EQ(pool.spawn_on(other, [] { return 3; }).join(), IntJoin(3));
    // The fourth waits for a thread of its lane: the bound holds.
    EXPECT_FALSE(held[3].join_for(0ms).has_value());
    EXPECT_EQ(gate.begun(), 3);

    gate.open();
    std::set<std::thread::id> threads;
    for (auto& h : held) {
        auto id = h.join();
        ASSERT_TRUE(id.has_value());
        EXPECT_NE(*id, *worker);
        threads.insert(*id);
    }
    // Three tasks were held at the same time, so they had three threads; the fourth must have
    // reused one of them, or the set would hold four.
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(gate.begun(), 4);
}

TEST(ThreadPool, ShutdownRunsALanesQueuedTasksAndRefusesTheRest) {
    ThreadPool pool(1);
    const LaneId lane = pool.add_lane(1);
    Gate gate;
    std::atomic<int> ran{0};
    auto first = pool.spawn_on(lane, [&] {
        EXPECT_TRUE(gate.pass());
        ++ran;
    });
    std::vector<JoinHandle<void>> queued;
    for (int i = 0; i < 5; ++i) queued.push_back(pool.spawn_on(lane, [&] { ++ran; }));
    // The first task now occupies the lane's only thread, so the other five are certainly still
    // queued.
    ASSERT_TRUE(gate.wait_begun(1));
    // Opened from another thread because shutdown blocks this one until the lane has drained.
    std::jthread opener([&] {
        std::this_thread::sleep_for(10ms);
        gate.open();
    });
    pool.shutdown();
    EXPECT_EQ(ran.load(), 6);
    EXPECT_TRUE(first.join().has_value());
    for (auto& h : queued) EXPECT_TRUE(h.join().has_value());
    EXPECT_EQ(pool.spawn_on(lane, [] { return 1; }).join().error(), JoinError::Cancelled);
    // A lane can still be added after shutdown and gets an id, but its tasks are refused like the
    // others.
    EXPECT_EQ(pool.spawn_on(pool.add_lane(2), [] { return 1; }).join().error(), JoinError::Cancelled);
}

TEST(ThreadPool, JoinForReportsAnUnfinishedTask) {
    ThreadPool pool(1);
    auto [tx, rx] = oneshot<int>();
    // The -1 marks a time-out inside the task, so it cannot be mistaken for the 9 sent below.
    auto task = pool.spawn([rx = std::move(rx)]() mutable { return rx.recv_for(5s).value_or(-1); });
    EXPECT_FALSE(task.join_for(5ms).has_value());
    ASSERT_TRUE(tx.send(9).has_value());
    // The earlier time-out left the reply in place. The outer optional says the task finished; the
    // inner value is its result.
    EXPECT_EQ(task.join_for(5s), std::optional(IntJoin(9)));
}

TEST(ThreadPool, IntervalTicksUntilStoppedAndNeverOverlaps) {
    ThreadPool pool(1);
    auto [tx, rx] = unbounded_channel<int>();
    std::atomic<int> inside{0}, most_inside{0}, ticks{0};
    auto interval = pool.spawn_interval(1ms, [&, tx]() mutable {
        int now = ++inside;
        // Keeps the highest number of ticks seen inside at once; with a 2 ms body and a 1 ms
        // period, overlapping ticks would push it above 1.
        most_inside = std::max(most_inside.load(), now);
        std::this_thread::sleep_for(2ms);  // slower than the period
        --inside;
        (void)tx.send(++ticks);
    });
    for (int expected = 1; expected <= 5; ++expected) ASSERT_EQ(rx.recv_for(5s), IntRecv(expected));
    interval.stop();
    EXPECT_TRUE(interval.stopped());
    // stop() has joined the interval's thread, so this count is final and the sleep only gives a
    // stray tick the chance to show.
    int after_stop = ticks.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), after_stop);
    EXPECT_EQ(most_inside.load(), 1);
}

TEST(ThreadPool, AnIntervalMayStopItselfAndShutdownStopsTheOthers) {
    // Declared outside the block so that they outlive the pool, whose destructor shuts it down
    // before they are read.
    std::atomic<int> self_ticks{0}, other_ticks{0};
    {
        ThreadPool pool(1);
        std::optional<IntervalHandle> self;
        auto [ready_tx, ready_rx] = oneshot<int>();
        auto [done_tx, done_rx] = oneshot<int>();
        self =
            pool.spawn_interval(1ms, [&, ready = std::move(ready_rx), done = std::move(done_tx)]() mutable {
                (void)ready.recv_for(5s);  // `self` is assigned by then
                if (++self_ticks == 3) {
                    // Called from the tick itself, stop() only sets the flag and returns, since a
                    // thread cannot join itself. The tick then finishes and no fourth one follows.
                    self->stop();
                    (void)done.send(1);
                }
            });
        (void)ready_tx.send(1);
        ASSERT_TRUE(done_rx.recv_for(5s).has_value());
        auto [ticked_tx, ticked_rx] = unbounded_channel<int>();
        // The handle is dropped on purpose: the pool keeps the interval's state, so it goes on
        // without one.
        pool.spawn_interval(1h, [&, tx = ticked_tx]() mutable { (void)tx.send(++other_ticks); });
        ASSERT_TRUE(ticked_rx.recv_for(5s).has_value());  // the first tick comes at once
    }  // the next tick is an hour away: shutdown must not wait for it
    EXPECT_EQ(self_ticks.load(), 3);
    EXPECT_EQ(other_ticks.load(), 1);
}

TEST(ThreadPool, StoppingFromOutsideWhileTheTickStopsItselfFinishes) {
    ThreadPool pool(1);
    auto [in_tick_tx, in_tick_rx] = oneshot<int>();
    std::optional<IntervalHandle> handle;
    std::mutex handle_mutex;
    std::atomic<int> ticks{0};
    {
        // Held across the assignment, because the first tick may run before spawn_interval returns
        // and must not read `handle` until it is set.
        std::lock_guard lock(handle_mutex);
        handle = pool.spawn_interval(1ms, [&, tx = std::move(in_tick_tx)]() mutable {
            ++ticks;
            (void)tx.send(1);
            std::this_thread::sleep_for(20ms);  // the outside stop is joining by now
            std::lock_guard lock(handle_mutex);
            // A copy stops the same interval. Being on the interval's own thread it returns before
            // the join lock, which the outside stop may hold while it waits for this very tick.
            IntervalHandle(*handle).stop();
        });
    }
    ASSERT_TRUE(in_tick_rx.recv_for(5s).has_value());
    // Copies the handle under the lock but stops it without: stop() joins a thread that needs this
    // mutex to finish its tick, so holding it would deadlock.
    IntervalHandle outside = [&] {
        std::lock_guard lock(handle_mutex);
        return *handle;
    }();
    outside.stop();
    // Whichever stop comes first, the flag is set before the first tick returns, so there is no
    // second.
    EXPECT_EQ(ticks.load(), 1);
}

TEST(ThreadPool, AnIntervalAfterShutdownNeverTicks) {
    ThreadPool pool(1);
    pool.shutdown();
    std::atomic<int> ticks{0};
    auto interval = pool.spawn_interval(1ms, [&] { ++ticks; });
    // Spawning on a stopped pool starts no thread and gives back a handle that is already stopped.
    EXPECT_TRUE(interval.stopped());
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ticks.load(), 0);
}

}  // namespace

TEST(ThreadPool, ShutdownEndsABlockingTaskThatWatchesTheStopToken) {
    ThreadPool pool(1);
    auto stop = pool.stop_token();
    EXPECT_FALSE(stop.stop_requested());
    auto [started_tx, started_rx] = oneshot<int>();
    auto task = pool.spawn_blocking([stop, tx = std::move(started_tx)]() mutable {
        (void)tx.send(1);
        // Local to the task, so nobody can notify it; only the stop token or the time limit ends
        // the wait.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Would wait an hour; the shutdown's request wakes it.
        return cv.wait_for(lock, stop, 1h, [] { return false; });
    });
    ASSERT_TRUE(started_rx.recv_for(5s).has_value());
    // Without the stop's wake-up this waits the task's hour, past the entry's time-out.
    pool.shutdown();
    EXPECT_TRUE(stop.stop_requested());
    // The wait returns its predicate's value, which is false here for a stop as for a time-out; it
    // is the prompt return that shows the token worked.
    EXPECT_EQ(task.join(), BoolJoin(false));
}
