// The worker pool on which asynchronous commands run. Work posted after
// shutdown started is dropped; the destructor finishes what was queued.
#pragma once

#include "desktop/context/dispatch.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qnly::context {

class ThreadPool final : public Executor {
public:
    explicit ThreadPool(unsigned threads = 0);  // 0: one per core, at least two
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> work) override;

private:
    void run();

    std::mutex mutex_;  // guards queue_ and stopping_
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qnly::context
