/*
 * Runs posted callables on a fixed set of threads that share one queue under one mutex. post
 * appends and wakes one worker, each worker loops in run taking work from the front, and the
 * destructor raises stopping_, wakes them all and joins them.
 */
#include "desktop/context/thread_pool.hpp"

#include "commons/logger/log.hpp"

#include <algorithm>

namespace qnly::context {

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void ThreadPool::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tests the queue and not stopping_, so a worker leaves only when nothing is left:
            // with stopping_ set and three items queued, those three still run.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            QLOG_ERROR("qnly::context::thread_pool", "a task ended with an exception");
        }
    }
}

}  // namespace qnly::context
