// The scheduled-block processor: idle until started; then, once a period, runs
// every due scheduler block with everything downstream under the run lock,
// emits each result and has the block's next activation calculated. It never
// owns the execution service: once the service is gone its ticks do nothing,
// and the runtime's shut-down ends it.
// Lock order: the execution service's lock (held for the whole tick), then
// what a run takes, then the emitter's lock inside emit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "commons/concurrency/channel.hpp"
#include "commons/concurrency/thread_pool.hpp"
#include "commons/logic/scheduled/actions.hpp"
#include "commons/logic/service/execution/exec_service.hpp"

namespace commons::logic::scheduled {

using ScheduledReceiver = commons::concurrency::Receiver<ScheduledBlockExecutionAction>;
using commons::logic::service::execution::SharedLogicBlockExecService;

inline constexpr std::string_view kProcessing = "Processing scheduled blocks...";
inline constexpr std::string_view kBlockRunError = "Error processing scheduled block: {}, {}";
inline constexpr std::string_view kNextActivationError =
    "Calculation of the next activation ts failed with error: {}";

// The flags and one tick; the processor's thread owns it.
class ScheduledProcessor {
  public:
    explicit ScheduledProcessor(std::weak_ptr<SharedLogicBlockExecService> service)
        : service_(std::move(service)) {}

    void apply(ScheduledBlockExecutionAction action);
    // One tick at `now` (Unix seconds): nothing while stopped; otherwise the
    // due blocks, the reset flag consumed. Once `stop` is requested nothing
    // more runs or is emitted.
    void tick(std::int64_t now, const std::stop_token& stop = {});

    bool running() const { return running_; }
    bool reset_pending() const { return reset_; }

  private:
    std::weak_ptr<SharedLogicBlockExecService> service_;
    bool running_ = false;
    bool reset_ = false;
};

// Starts the processor as an interval of `runtime` (the first tick at once):
// its own thread, since a tick may wait for the run lock as long as it takes.
// Control messages that came since the last tick are applied, in order,
// before it. A closed channel leaves the flags as they are. The runtime's
// shut-down ends it after the block that is running, if any.
commons::concurrency::IntervalHandle start_background_processing_for_scheduled_blocks(
    commons::concurrency::ThreadPool& runtime, std::shared_ptr<SharedLogicBlockExecService> service,
    std::chrono::nanoseconds period, ScheduledReceiver receiver);

}  // namespace commons::logic::scheduled
