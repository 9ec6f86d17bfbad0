/*
 * Drives the scheduled blocks from one interval. Each round drains the channel into the flags
 * through `apply`, takes the time and calls `tick`, which gets the due blocks from the service and
 * takes them one by one through run, emit and next activation. The flags have no lock, because
 * only the interval's own callable touches them.
 */
#include "commons/logic/scheduled/processor/processor.hpp"

#include <mutex>

#include "commons/logger/log.hpp"

namespace commons::logic::scheduled {

void ScheduledProcessor::apply(ScheduledBlockExecutionAction action) {
    switch (action) {
        case ScheduledBlockExecutionAction::Reset: reset_ = true; break;
        case ScheduledBlockExecutionAction::Start: running_ = true; break;
        case ScheduledBlockExecutionAction::Stop: running_ = false; break;
    }
}

void ScheduledProcessor::tick(std::int64_t now, const std::stop_token& stop) {
    // Returning here leaves a pending reset untouched for a later tick.
    if (!running_ || stop.stop_requested()) return;
    // Held to the end of the tick and declared before `lock`, so the mutex outlives the guard on
    // it.
    const auto shared = service_.lock();
    if (!shared) return;
    QLOG_INFO(kLogTarget, "{}", kProcessing);
    std::unique_lock lock(shared->lock);
    auto& service = shared->service;
    const auto due = service.get_scheduled_blocks_for_execution(reset_, now);
    // Cleared before any block runs, so neither a failing block nor a stop repeats the reset.
    reset_ = false;
    for (const auto& block : due) {
        if (stop.stop_requested()) return;
        auto result = service.execute_scheduled_block_with_all_downstream_blocks(block.id);
        if (!result) {
            // Skipping the rest leaves the next activation uncalculated, so the block is still due
            // at the next tick.
            QLOG_ERROR(kLogTarget, kBlockRunError, block.id.value, result.error().message());
            continue;
        }
        // The run may have taken long; after a stop its result is dropped, not emitted.
        if (stop.stop_requested()) return;
        service.emit(std::move(result->states), std::move(result->registers));
        if (auto next = service.execute_scheduled_block_next_activation_ts_calculation(block); !next)
            QLOG_ERROR(kLogTarget, kNextActivationError, next.error().message());
    }
}

commons::concurrency::IntervalHandle start_background_processing_for_scheduled_blocks(
    commons::concurrency::ThreadPool& runtime, std::shared_ptr<SharedLogicBlockExecService> service,
    std::chrono::nanoseconds period, ScheduledReceiver receiver) {
    // The processor keeps only a weak pointer made from `service`, so the interval does not keep
    // the service alive.
    return runtime.spawn_interval(
        period, [processor = ScheduledProcessor(service), receiver = std::move(receiver),
                 stop = runtime.stop_token()]() mutable {
            while (auto action = receiver.try_recv()) processor.apply(*action);
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            processor.tick(now, stop);
        });
}

}  // namespace commons::logic::scheduled
