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
    Queue& pool = queues_.emplace_back();
    queues_.emplace_back().max_threads = kMaxBlockingThreads;
    pool.max_threads = wanted;
    pool.threads.reserve(wanted);
    try {
        for (std::size_t i = 0; i < wanted; ++i) {
            pool.threads.emplace_back([this, &pool] {
                current_pool = this;
                worker_loop(pool);
            });
        }
    } catch (const std::system_error&) {
        // out of threads: run with those started; with none, every task is refused
        std::lock_guard lock(mutex_);
        if (pool.threads.empty()) stopping_ = true;
    }
    worker_count_ = pool.threads.size();
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::on_pool_thread() const { return current_pool == this; }

LaneId ThreadPool::add_lane(std::size_t threads) {
    std::lock_guard lock(mutex_);
    queues_.emplace_back().max_threads = std::max<std::size_t>(threads, 1);
    return LaneId(queues_.size() - 1 - kFirstLane);
}

bool ThreadPool::post(Task task, std::size_t index) {
    std::unique_lock lock(mutex_);
    if (stopping_ || index >= queues_.size()) return false;
    Queue& queue = queues_[index];
    queue.tasks.push_back(std::move(task));
    // The workers are all there from the start; the others grow while every
    // thread they have is busy.
    if (index != kWorkerQueue && queue.idle < queue.tasks.size() &&
        queue.threads.size() < queue.max_threads) {
        try {
            queue.threads.emplace_back([this, &queue] {
                current_pool = this;
                worker_loop(queue);
            });
        } catch (const std::system_error&) {
            // the running threads will get to it; with none, refuse it
            if (queue.threads.empty()) {
                queue.tasks.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    queue.ready.notify_one();
    return true;
}

void ThreadPool::worker_loop(Queue& queue) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++queue.idle;
        queue.ready.wait(lock, [&] { return stopping_ || !queue.tasks.empty(); });
        --queue.idle;
        if (queue.tasks.empty()) return;  // stopping and drained
        Task task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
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
        for (Queue& queue : queues_) queue.ready.notify_all();
    }
    if (on_pool_thread()) {
        for (auto& interval : intervals) interval->request_stop();
        return;
    }
    for (auto& interval : intervals) interval->stop_and_join();
    {
        // Threads are only started while not stopping, so the lists are final.
        std::lock_guard lock(mutex_);
        for (Queue& queue : queues_) {
            for (auto& t : queue.threads) threads.push_back(std::move(t));
            queue.threads.clear();
        }
        intervals_.clear();
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace commons::concurrency
