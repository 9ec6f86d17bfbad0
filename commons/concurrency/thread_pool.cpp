#include "commons/concurrency/thread_pool.hpp"

#include <algorithm>
#include <system_error>

namespace commons::concurrency {

namespace {

// Enough for every blocking task the application runs at once; beyond it
// blocking tasks wait in their queue.
constexpr std::size_t kMaxBlockingThreads = 64;

thread_local const ThreadPool* current_pool = nullptr;
thread_local const detail::IntervalState* current_interval = nullptr;

}  // namespace

void detail::IntervalState::request_stop() {
    {
        std::lock_guard lock(mutex);
        stop_requested = true;
    }
    wake.notify_all();
}

void detail::IntervalState::stop_and_join() {
    request_stop();
    // From its own tick: the tick is the last one and the pool joins later.
    if (current_interval == this) return;
    std::lock_guard lock(join_mutex);
    if (thread.joinable()) thread.join();
}

void IntervalHandle::stop() {
    if (state_) state_->stop_and_join();
}

bool IntervalHandle::stopped() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->stop_requested;
}

ThreadPool::ThreadPool(std::size_t workers) {
    const std::size_t wanted = workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(wanted);
    try {
        for (std::size_t i = 0; i < wanted; ++i) {
            workers_.emplace_back([this] {
                current_pool = this;
                worker_loop(tasks_, tasks_ready_);
            });
        }
    } catch (const std::system_error&) {
        // out of threads: run with those started; with none, every task is refused
        if (workers_.empty()) stopping_ = true;
    }
    worker_count_ = workers_.size();
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::on_pool_thread() const { return current_pool == this; }

bool ThreadPool::post(Task task, bool blocking) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    if (!blocking) {
        tasks_.push_back(std::move(task));
        lock.unlock();
        tasks_ready_.notify_one();
        return true;
    }
    blocking_tasks_.push_back(std::move(task));
    if (idle_blocking_ < blocking_tasks_.size() && blocking_threads_.size() < kMaxBlockingThreads) {
        try {
            blocking_threads_.emplace_back([this] {
                current_pool = this;
                worker_loop(blocking_tasks_, blocking_ready_);
            });
        } catch (const std::system_error&) {
            // the running blocking threads will get to it; with none, refuse it
            if (blocking_threads_.empty()) {
                blocking_tasks_.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    blocking_ready_.notify_one();
    return true;
}

void ThreadPool::worker_loop(std::deque<Task>& queue, std::condition_variable& ready) {
    const bool blocking = &queue == &blocking_tasks_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (blocking) ++idle_blocking_;
        ready.wait(lock, [&] { return stopping_ || !queue.empty(); });
        if (blocking) --idle_blocking_;
        if (queue.empty()) return;  // stopping and drained
        Task task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // captured state goes before the lock is taken again
        lock.lock();
    }
}

IntervalHandle ThreadPool::spawn_interval(std::chrono::nanoseconds period,
                                          std::move_only_function<void()> tick) {
    auto state = std::make_shared<detail::IntervalState>();
    std::lock_guard lock(mutex_);
    if (stopping_) {
        state->stop_requested = true;
        return IntervalHandle(state);
    }
    period = std::max(period, std::chrono::nanoseconds(1));
    try {
        std::lock_guard join_lock(state->join_mutex);
        // The pool keeps every state until shutdown has joined its thread.
        state->thread = std::thread([raw = state.get(), period, tick = std::move(tick), this]() mutable {
            current_pool = this;
            current_interval = raw;
            auto next = std::chrono::steady_clock::now();
            for (;;) {
                {
                    std::unique_lock l(raw->mutex);
                    if (raw->wake.wait_until(l, next, [&] { return raw->stop_requested; })) return;
                }
                try {
                    tick();
                } catch (...) {
                    // a failing tick does not end the interval
                }
                next += period;
                auto now = std::chrono::steady_clock::now();
                if (next < now) next = now;
            }
        });
    } catch (const std::system_error&) {
        state->stop_requested = true;
        return IntervalHandle(state);
    }
    intervals_.push_back(state);
    return IntervalHandle(std::move(state));
}

void ThreadPool::shutdown() {
    stop_.request_stop();
    std::unique_lock whole(shutdown_mutex_, std::defer_lock);
    if (!on_pool_thread()) whole.lock();
    std::vector<std::shared_ptr<detail::IntervalState>> intervals;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        intervals = intervals_;
    }
    tasks_ready_.notify_all();
    blocking_ready_.notify_all();
    if (on_pool_thread()) {
        for (auto& interval : intervals) interval->request_stop();
        return;
    }
    for (auto& interval : intervals) interval->stop_and_join();
    {
        // Blocking threads are only started while not stopping, so the lists are final.
        std::lock_guard lock(mutex_);
        for (auto& t : workers_) threads.push_back(std::move(t));
        for (auto& t : blocking_threads_) threads.push_back(std::move(t));
        workers_.clear();
        blocking_threads_.clear();
        intervals_.clear();
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace commons::concurrency
