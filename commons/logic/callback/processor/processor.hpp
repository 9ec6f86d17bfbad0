// The block-callback processor: keeps the pending callbacks and runs each one
// when it is due, as a callback run of its block under the run lock, then
// emits the result. It never owns the execution service: it ends once the
// service is gone or the runtime shuts down, never on a closed channel.
// Lock order: the execution service's lock, then what a run takes; the
// pending list is the processor thread's own and needs none.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "commons/concurrency/channel.hpp"
#include "commons/concurrency/thread_pool.hpp"
#include "commons/datetime/date_time.hpp"
#include "commons/logic/callback/callback.hpp"
#include "commons/logic/service/execution/exec_service.hpp"

namespace commons::logic::callback {

using CallbackReceiver = commons::concurrency::Receiver<CallbackExecutionAction>;
using commons::logic::service::execution::SharedLogicBlockExecService;

inline constexpr std::string_view kCallbackRunError = "Error executing logic block callback: {}, {}";
// The longest wait between two looks at the clock, so that a changed wall
// clock is seen soon.
inline constexpr std::chrono::milliseconds kMaxWait{100};
// How long before a due time the processor stops sleeping.
inline constexpr std::chrono::microseconds kSpinBefore{500};

// The pending callbacks in arrival order and one pass over them.
class CallbackProcessor {
  public:
    explicit CallbackProcessor(std::weak_ptr<SharedLogicBlockExecService> service)
        : service_(std::move(service)) {}

    // Schedule appends; Cancel drops every pending callback with that id.
    void apply(CallbackExecutionAction action);
    // Runs, in list order, every callback due at `now` (ts <= now) and drops
    // each whatever its outcome. Once `stop` is requested nothing more runs
    // or is emitted, nor once the service is gone.
    void run_due(const commons::datetime::DateTime& now, const std::stop_token& stop = {});

    std::optional<commons::datetime::DateTime> earliest() const;
    std::size_t pending() const { return pending_.size(); }
    bool service_alive() const { return !service_.expired(); }

  private:
    std::weak_ptr<SharedLogicBlockExecService> service_;
    std::vector<Callback> pending_;
};

// How long from `now` until `ts`; zero when it has come.
std::chrono::nanoseconds time_until(const commons::datetime::DateTime& ts,
                                    const commons::datetime::DateTime& now);

// Starts the processor on a blocking thread of `runtime`, where it may wait
// for the run lock as long as it takes. A closed channel stops nothing:
// pending callbacks still run. It ends within kMaxWait of the runtime's
// shut-down or of the service's end, dropping what is pending.
commons::concurrency::JoinHandle<void> start_background_processing_for_block_callbacks(
    commons::concurrency::ThreadPool& runtime, std::shared_ptr<SharedLogicBlockExecService> service,
    CallbackReceiver receiver);

}  // namespace commons::logic::callback
