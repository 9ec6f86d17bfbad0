// A fixed set of worker threads for short tasks, a growing set of threads for
// blocking tasks, lanes of bounded threads for tasks that wait on another
// host, and interval timers: the application's async runtime. Tasks never
// throw out of the pool; a task that throws ends as Panicked.
// Lock order: ThreadPool::shutdown_mutex_, then ThreadPool::mutex_, then
// IntervalState::join_mutex, then IntervalState::mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "commons/concurrency/oneshot.hpp"

namespace commons::concurrency {

enum class JoinError {
    Cancelled,  // the pool shut down before the task could run
    Panicked,   // the task threw
};

template <class R>
class JoinHandle {
  public:
    using Outcome = std::expected<R, JoinError>;

    // Waits for the task's result.
    Outcome join() {
        auto got = reply_.recv();
        if (!got) return std::unexpected(JoinError::Cancelled);
        return std::move(*got);
    }

    // nullopt while the task has not finished by then.
    template <class Rep, class Period>
    std::optional<Outcome> join_for(std::chrono::duration<Rep, Period> timeout) {
        auto got = reply_.recv_for(timeout);
        if (got) return std::move(*got);
        if (got.error() == OneshotError::Timeout) return std::nullopt;
        return Outcome(std::unexpected(JoinError::Cancelled));
    }

  private:
    friend class ThreadPool;
    explicit JoinHandle(OneshotReceiver<Outcome> reply) : reply_(std::move(reply)) {}

    OneshotReceiver<Outcome> reply_;
};

namespace detail {

struct IntervalState {
    std::mutex mutex;  // guards stop_requested
    std::condition_variable wake;
    bool stop_requested = false;
    std::mutex join_mutex;  // guards thread's join
    std::thread thread;

    void request_stop();
    void stop_and_join();
};

}  // namespace detail

// Stops its interval; copies stop the same interval.
class IntervalHandle {
  public:
    // No tick runs after stop returns (unless called from the tick itself,
    // which then is the last one).
    void stop();
    bool stopped() const;

  private:
    friend class ThreadPool;
    explicit IntervalHandle(std::shared_ptr<detail::IntervalState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::IntervalState> state_;
};

// One lane of a pool (see ThreadPool::add_lane).
enum class LaneId : std::size_t {};

class ThreadPool {
  public:
    // 0 workers: one per hardware thread.
    explicit ThreadPool(std::size_t workers = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    template <class F>
    auto spawn(F&& task) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
        return submit(std::forward<F>(task), kWorkerQueue);
    }

    // For work that may block for long: it never takes a worker.
    template <class F>
    auto spawn_blocking(F&& task) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
        return submit(std::forward<F>(task), kBlockingQueue);
    }

    // A lane: threads of its own, started as its tasks come and kept, at most
    // `threads` (at least one) running at once; further tasks wait in its
    // queue. For tasks that wait on another host: a stalled one holds only
    // its lane, never a worker, a blocking thread or another lane.
    LaneId add_lane(std::size_t threads);
    template <class F>
    auto spawn_on(LaneId lane, F&& task) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
        return submit(std::forward<F>(task), kFirstLane + static_cast<std::size_t>(lane));
    }

    // Runs `tick` at once and then every `period` on a thread of its own, until
    // stopped or the pool shuts down. Ticks never overlap; ticks missed while a
    // slow one ran are skipped, not caught up.
    IntervalHandle spawn_interval(std::chrono::nanoseconds period, std::move_only_function<void()> tick);

    // Refuses new tasks, stops the intervals, runs the tasks already queued and
    // joins every thread. Called from a pool thread it only signals; the pool
    // must be destroyed from a thread that is not its own.
    void shutdown();

    std::size_t worker_count() const { return worker_count_; }

    // Requested when shutdown begins, before any thread is joined: tasks that
    // would run for ever watch it and end.
    std::stop_token stop_token() const { return stop_.get_token(); }
    // Requests that token alone, ahead of shutdown(): at exit the hub
    // exchanges in flight end before the services they answer to are cleared.
    void request_stop() { stop_.request_stop(); }

  private:
    using Task = std::move_only_function<void()>;

    // Where a task goes: the workers' queue, the blocking threads', then the lanes'.
    static constexpr std::size_t kWorkerQueue = 0;
    static constexpr std::size_t kBlockingQueue = 1;
    static constexpr std::size_t kFirstLane = 2;

    // Tasks and the threads that take them: the workers' are all started at
    // once, the others' as tasks come, up to `max_threads`.
    struct Queue {
        std::deque<Task> tasks;
        std::condition_variable ready;
        std::size_t idle = 0;
        std::size_t max_threads = 0;
        std::vector<std::thread> threads;
    };

    template <class F>
    auto submit(F&& task, std::size_t queue) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        using Outcome = typename JoinHandle<R>::Outcome;
        auto [reply, result] = oneshot<Outcome>();
        post(
            [fn = std::forward<F>(task), reply = std::move(reply)]() mutable {
                Outcome outcome = [&]() -> Outcome {
                    try {
                        if constexpr (std::is_void_v<R>) {
                            fn();
                            return {};
                        } else {
                            return fn();
                        }
                    } catch (...) {
                        return std::unexpected(JoinError::Panicked);
                    }
                }();
                (void)reply.send(std::move(outcome));
            },
            queue);
        // A refused task is destroyed unsent: its handle reports Cancelled.
        return JoinHandle<R>(std::move(result));
    }

    bool post(Task task, std::size_t queue);
    void worker_loop(Queue& queue);
    bool on_pool_thread() const;

    std::size_t worker_count_ = 0;
    std::mutex shutdown_mutex_;  // one shutdown at a time; taken before mutex_
    mutable std::mutex mutex_;   // guards every field below
    // By index (kWorkerQueue, kBlockingQueue, then the lanes); a deque, so
    // that adding a lane moves no queue a thread is waiting on.
    std::deque<Queue> queues_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<detail::IntervalState>> intervals_;
    std::stop_source stop_;  // thread-safe on its own
};

}  // namespace commons::concurrency
