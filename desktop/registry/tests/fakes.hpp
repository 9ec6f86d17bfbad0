// Test doubles for the registry: an application handle that counts restarts
// and holds the managed services, and a task queue that the test runs by hand.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/context/dispatch.hpp"
#include "desktop/context/managed_state.hpp"

namespace registry_test {

using qnly::context::CommandResult;
using qnly::context::Json;

class FakeApp final : public qnly::context::AppHandle {
  public:
    void emit(std::string_view event, Json payload) override {
        std::lock_guard lock(mutex);
        emitted.emplace_back(std::string(event), std::move(payload));
    }
    void request_restart() override {
        std::lock_guard lock(mutex);
        ++restarts;
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex);
        exits.push_back(code);
    }
    qnly::context::ManagedState& state() override { return managed; }

    std::mutex mutex;  // guards emitted, restarts, exits
    std::vector<std::pair<std::string, Json>> emitted;
    int restarts = 0;
    std::vector<int> exits;
    qnly::context::ManagedState managed;
};

// Posted work waits until the test runs it, in an order the test picks.
class ManualExecutor final : public qnly::context::Executor {
  public:
    void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
    void run_all() {
        while (!queue.empty())
            run(0);
    }
    void run(std::size_t index) {
        auto work = std::move(queue[index]);
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
        work();
    }
    std::deque<std::function<void()>> queue;
};

}  // namespace registry_test
