// Where the start-up runtime runs each lane's work: calls stalled on the hub
// fill their own lane to its bound, and neither local work nor a connect ever
// queues behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "commons/concurrency/thread_pool.hpp"
#include "desktop/context/app_handle.hpp"

namespace qnly::context {
namespace {

using namespace std::chrono_literals;

// What the posted work saw: how many began, on which threads; the stalled
// ones wait until the test opens the gate.
class Observed {
  public:
    std::function<void()> stalling() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++stalled_;
            threads_.insert(std::this_thread::get_id());
            changed_.notify_all();
            // A hang guard, not a bound: the test opens the gate.
            changed_.wait_for(lock, 120s, [&] { return open_; });
            ++ended_;
            changed_.notify_all();
        };
    }
    std::function<void()> quick(std::thread::id* where) {
        return [this, where] {
            std::lock_guard lock(mutex_);
            *where = std::this_thread::get_id();
            ++quick_;
            changed_.notify_all();
        };
    }
    bool wait(int stalled, int quick, int ended = 0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 120s,
                                 [&] { return stalled_ >= stalled && quick_ >= quick && ended_ >= ended; });
    }
    int begun() {
        std::lock_guard lock(mutex_);
        return stalled_;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;  // guards every field below
    std::condition_variable changed_;
    int stalled_ = 0, quick_ = 0, ended_ = 0;
    bool open_ = false;
    std::set<std::thread::id> threads_;
};

TEST(RuntimeExecutor, StalledRemoteWorkFillsItsLaneAloneAndNeverHoldsLocalWorkOrAConnect) {
    // One worker, so that its thread is known.
    commons::concurrency::ThreadPool runtime(1);
    RuntimeExecutor tasks(runtime);
    const std::thread::id worker = *runtime.spawn([] { return std::this_thread::get_id(); }).join();
    Observed seen;
    // More stalled calls than the runtime has workers, its lane's bound and one more.
    const int stalled = static_cast<int>(kRemoteThreads) + 1;
    for (int i = 0; i < stalled; ++i) tasks.post_on(Lane::Remote, seen.stalling());
    ASSERT_TRUE(seen.wait(static_cast<int>(kRemoteThreads), 0));

    std::thread::id local_a, local_b, connect;
    tasks.post(seen.quick(&local_a));
    tasks.post_on(Lane::Local, seen.quick(&local_b));
    tasks.post_on(Lane::Connect, seen.quick(&connect));
    ASSERT_TRUE(seen.wait(static_cast<int>(kRemoteThreads), 3));
    // The worker ran the local work; the connect had a thread of its own.
    EXPECT_EQ(local_a, worker);
    EXPECT_EQ(local_b, worker);
    EXPECT_NE(connect, worker);
    EXPECT_FALSE(seen.threads().contains(connect));
    // The bound holds: the last stalled call waits for a thread of its lane.
    EXPECT_EQ(seen.begun(), static_cast<int>(kRemoteThreads));
    EXPECT_FALSE(seen.threads().contains(worker));

    seen.open();
    ASSERT_TRUE(seen.wait(stalled, 3, stalled));
    EXPECT_EQ(seen.threads().size(), kRemoteThreads);
    runtime.shutdown();
}

TEST(RuntimeExecutor, StalledConnectsNeverHoldRemoteOrLocalWork) {
    commons::concurrency::ThreadPool runtime(1);
    RuntimeExecutor tasks(runtime);
    Observed seen;
    const int stalled = static_cast<int>(kConnectThreads);
    for (int i = 0; i < stalled; ++i) tasks.post_on(Lane::Connect, seen.stalling());
    ASSERT_TRUE(seen.wait(stalled, 0));
    std::thread::id remote, local;
    tasks.post_on(Lane::Remote, seen.quick(&remote));
    tasks.post(seen.quick(&local));
    EXPECT_TRUE(seen.wait(stalled, 2));
    seen.open();
    ASSERT_TRUE(seen.wait(stalled, 2, stalled));
    runtime.shutdown();
}

}  // namespace
}  // namespace qnly::context
