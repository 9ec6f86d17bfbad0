// Test doubles for everything that takes an application handle or an
// executor: an application handle that records what commands ask of it and
// holds the managed services, and an executor whose work waits for the test.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/context/app_handle.hpp"
#include "desktop/context/managed_state.hpp"

namespace testkit::app {

class FakeApp final : public qnly::context::AppHandle {
  public:
    struct Emitted {
        std::string event;
        std::string payload;  // the payload's compact JSON text, as the page would get it
    };

    void emit(std::string_view event, qnly::context::Value payload) override;
    void request_restart() override;
    void request_exit(int code) override;
    qnly::context::ManagedState& state() override { return managed; }

    std::vector<Emitted> emitted() const;
    int restarts() const;
    std::vector<int> exits() const;

    qnly::context::ManagedState managed;

  private:
    mutable std::mutex mutex_;  // guards everything below
    std::vector<Emitted> emitted_;
    int restarts_ = 0;
    std::vector<int> exits_;
};

// Posted work waits until the test runs it, on the test's thread, in an order
// the test picks.
class ManualExecutor final : public qnly::context::Executor {
  public:
    void post(std::function<void()> work) override;

    std::size_t pending() const;
    // Runs what is queued now, oldest first (work posted meanwhile waits); how many ran.
    std::size_t run_pending();
    // Runs until nothing is left, including work posted by the work.
    std::size_t run_all();
    // Runs the queued work at `index` alone.
    void run(std::size_t index);

  private:
    mutable std::mutex mutex_;  // guards queue_
    std::deque<std::function<void()>> queue_;
};

// A value from the test's own JSON literal; a malformed literal is a broken test.
qnly::context::Value json(std::string_view text);
// An answer as text: the value's compact JSON, or "error " and the error's.
std::string answer_text(const qnly::context::CommandResult& result);

}  // namespace testkit::app
