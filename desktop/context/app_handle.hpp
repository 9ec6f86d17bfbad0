// What a command sees of the running application, and where work runs.
#pragma once

#include <functional>
#include <string_view>

#include "desktop/context/payload.hpp"

namespace commons::concurrency {
class ThreadPool;
}

namespace qnly::context {

class ManagedState;

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Any thread; only queues, never waits for the page. The payload reaches
    // the page as written here, keys in their order.
    virtual void emit(std::string_view event, Value payload) = 0;
    // Ends the event loop; the process then runs again from the start.
    virtual void request_restart() = 0;
    virtual void request_exit(int code) = 0;
    virtual ManagedState& state() = 0;
};

// Runs work somewhere: the runtime's workers, or the main thread's loop.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// The start-up runtime as an executor: every post is a task on its workers.
// Long or blocking loops never come here; they take spawn_blocking.
class RuntimeExecutor final : public Executor {
  public:
    explicit RuntimeExecutor(commons::concurrency::ThreadPool& pool) : pool_(pool) {}
    void post(std::function<void()> work) override;

  private:
    commons::concurrency::ThreadPool& pool_;
};

}  // namespace qnly::context
