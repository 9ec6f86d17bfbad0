/*
 * Runs logic blocks inside the application and hands their results to the service for emitting,
 * all under the service's reader-writer lock. A command that produces results keeps them in a
 * local, lets its lock go and then calls the emit helper, which takes the write lock itself. The
 * scheduler controls go through one shared helper instead, as they have no results to emit.
 * Service errors reach the caller as plain text.
 */
#include "desktop/logic/interface/execution.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/modules/model/register_value.hpp"

namespace qnly::logic::interface::execution {

namespace {

using commons::logic::service::execution::RunResult;

// Call this with the lock released: it locks again, and the thread would otherwise wait on itself.
// It reports success in every case, so a command can return its result directly.
TextResult<void> emit(SharedLogicBlockExecService& service, RunResult result) {
    std::unique_lock lock(service.lock);
    service.service.emit(std::move(result.states), std::move(result.registers));
    return {};
}

// The step runs with the write lock held, so it must not take the lock itself. Just its error text
// is kept; a value it returns is dropped.
template <class Control>
TextResult<void> control(SharedLogicBlockExecService& service, Control step) {
    std::unique_lock lock(service.lock);
    if (auto sent = step(service.service); !sent) return std::unexpected(sent.error().message());
    return {};
}

}  // namespace

TextResult<void> logic_execute(SharedLogicBlockExecService& service, const BlockId& block_id,
                               std::optional<std::int64_t> value) {
    std::optional<commons::modules::model::RegisterValue> shown;
    if (value) shown = commons::modules::model::RegisterValue{*value};
    QLOG_INFO(kLogTarget, "logic:logic_execute: block: {}, io: {}", block_id.value,
              commons::json::debug(shown));
    // Declared outside the block so that the result outlives the lock, which has to be free before
    // emit is called.
    commons::error::Result<RunResult> run;
    {
        std::unique_lock lock(service.lock);
        // The test is for presence, not for truth: a value of 0 still runs the input block, and
        // just a missing value picks the scheduled run.
        run = value ? service.service.execute_input_block_with_all_downstream_blocks(block_id, *value)
                    : service.service.execute_scheduled_block_with_all_downstream_blocks(block_id);
    }
    if (!run) return std::unexpected(run.error().message());
    return emit(service, std::move(*run));
}

std::optional<std::string> logic_get_script_code(const SharedLogicBlockExecService& service,
                                                 const commons::logic::block::LogicBlockDescriptorId& id) {
    QLOG_INFO(kLogTarget, "logic:logic_get_script_code");
    std::shared_lock lock(service.lock);
    // The return value is built before the lock is released, so the lookup is finished while
    // writers are still kept out.
    return service.service.get_script_code(id);
}

TextResult<void> logic_scheduled_exec_start(SharedLogicBlockExecService& service) {
    QLOG_INFO(kLogTarget, "logic:logic_scheduled_exec_start");
    return control(service, [](auto& s) { return s.start_scheduled_block_execution(); });
}

TextResult<void> logic_scheduled_exec_stop(SharedLogicBlockExecService& service) {
    QLOG_INFO(kLogTarget, "logic:logic_scheduled_exec_stop");
    return control(service, [](auto& s) { return s.stop_scheduled_block_execution(); });
}

TextResult<void> logic_scheduled_exec_reset(SharedLogicBlockExecService& service) {
    QLOG_INFO(kLogTarget, "logic:logic_scheduled_exec_reset");
    return control(service, [](auto& s) { return s.reset_scheduled_block_execution_ts(); });
}

TextResult<void> logic_synchronize_blocks_state(SharedLogicBlockExecService& service,
                                                const BlockId& block_id) {
    QLOG_INFO(kLogTarget, "logic:logic_synchronize_blocks_state: block: {}", block_id.value);
    commons::error::Result<RunResult> state;
    {
        // The block states guard themselves; the read side is enough.
        std::shared_lock lock(service.lock);
        state = service.service.get_state(block_id);
    }
    // The read lock has ended by now. It could not be turned into the write lock that emit needs,
    // so the two must not overlap.
    if (!state) return std::unexpected(state.error().message());
    return emit(service, std::move(*state));
}

TextResult<void> logic_execute_all_constant_blocks(SharedLogicBlockExecService& service) {
    QLOG_INFO(kLogTarget, "logic:logic_execute_all_constant_blocks");
    RunResult run;
    {
        std::unique_lock lock(service.lock);
        run = service.service.execute_all_constant_blocks();
    }
    return emit(service, std::move(run));
}

}  // namespace qnly::logic::interface::execution
