// What a command sees of the running application, and where work runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "desktop/context/payload.hpp"

namespace commons::concurrency {
class ThreadPool;
enum class LaneId : std::size_t;
}  // namespace commons::concurrency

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

// Where an asynchronous command runs, by what it waits on: every task row of
// the application's command table names its lane, none is assumed. Each lane
// is off the main thread, whose loop only delivers the answers.
enum class Lane : std::uint8_t {
    // The CPU and the local store only (compile_code, check_block_descriptor,
    // logic_set_full_config, logic_execute, logic_execute_all_constant_blocks):
    // the runtime's workers, one per hardware thread.
    Local,
    // An exchange with the hub, the firmware server or git (every other task:
    // the module writes, users, lists, events, logic_get and the deploy
    // steps, refresh_firmware and update_firmware, logic_synchronize's git
    // sync): a lane of kRemoteThreads threads of its own. A stalled hub holds
    // these threads until each exchange ends at its bound, so that no local
    // command, sign-in or long-lived task ever queues behind it; beyond the
    // bound, only further calls of this lane wait.
    Remote,
    // A connect or a sign-in (qhub_connect, qhub_signin, qhub_cloud_connect,
    // qhub_reconnect): a lane of kConnectThreads of its own, so that calls
    // stalled at one hub never hold the sign-in to another.
    Connect,
};

// A page opens about ten calls at once, and each stalled one holds its thread
// for up to the exchange bound (300 s): 64 leaves room for several pages of
// stalls before even a call of this lane waits.
inline constexpr std::size_t kRemoteThreads = 64;
// The connect gate runs one connect at a time (a later one stops it) and the
// page reconnects from one timer: a few threads are all connects ever hold.
inline constexpr std::size_t kConnectThreads = 8;

// Runs work somewhere: the runtime's workers or lanes, or the main thread's loop.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
    // On the lane's threads; an executor without lanes (the main loop, the
    // tests' own) runs every lane's work as post does.
    virtual void post_on(Lane lane, std::function<void()> work) {
        (void)lane;
        post(std::move(work));
    }
};

// The start-up runtime as an executor: post and Lane::Local are tasks on its
// workers; Lane::Remote and Lane::Connect each a lane of the runtime's own,
// made with the executor, whose threads the runtime's shutdown joins. The
// long-lived tasks (the session's token task, each connect's hub session, the
// incident task, the callback processor) take the runtime's blocking threads,
// which no command takes, so that none of them queues behind a stalled call.
class RuntimeExecutor final : public Executor {
  public:
    explicit RuntimeExecutor(commons::concurrency::ThreadPool& pool);
    void post(std::function<void()> work) override;
    void post_on(Lane lane, std::function<void()> work) override;

  private:
    commons::concurrency::ThreadPool& pool_;
    commons::concurrency::LaneId remote_;
    commons::concurrency::LaneId connect_;
};

}  // namespace qnly::context
