/*
 * Records what the code under test asks of an application, and holds posted work until a test runs
 * it. FakeApp stores each request under its mutex and hands out copies, so a test can read while
 * other threads write. ManualExecutor takes work out under its lock but runs it unlocked, so work
 * may itself post.
 */
#include "testkit/app/fake_app.hpp"

#include "commons/json/text.hpp"

#include <cstdio>
#include <cstdlib>

namespace testkit::app {

void FakeApp::emit(std::string_view event, qnly::context::Value payload) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), commons::json::compact(payload)});
}

void FakeApp::request_restart() {
    std::lock_guard lock(mutex_);
    ++restarts_;
}

void FakeApp::request_exit(int code) {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
}

std::vector<FakeApp::Emitted> FakeApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

int FakeApp::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

std::vector<int> FakeApp::exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

void ManualExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

std::size_t ManualExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t ManualExecutor::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Empties the queue in one step, so work posted by the batch lands in queue_ and waits for
        // the next call.
        batch.swap(queue_);
    }
    for (auto& work : batch) work();
    return batch.size();
}

std::size_t ManualExecutor::run_all() {
    // If two are queued and one posts a third, the rounds run 2, 1 and 0, and the sum is 3.
    std::size_t ran = 0;
    while (std::size_t n = run_pending()) ran += n;
    return ran;
}

void ManualExecutor::run(std::size_t index) {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        // at() throws for an index past the end, before anything is removed. Later entries move
        // down by one.
        work = std::move(queue_.at(index));
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    work();
}

qnly::context::Value json(std::string_view text) {
    auto value = commons::json::parse(text);
    if (!value) {
        std::fprintf(stderr, "broken JSON literal in a test: %s\n", value.error().message().c_str());
        std::abort();
    }
    return std::move(*value);
}

std::string answer_text(const qnly::context::CommandResult& result) {
    return result ? commons::json::compact(*result) : "error " + commons::json::compact(result.error());
}

}  // namespace testkit::app
