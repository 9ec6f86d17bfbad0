// Runs the hub's logic locally: one block, then every process and output block
// its values reach, wave by wave. One instance, shared as a run lock: every run
// holds its write side from the first script to the last downstream block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/descriptors/varval/variable_value.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/block/run_results.hpp"
#include "commons/logic/block_events_emitter/emitter.hpp"
#include "commons/logic/callback/callback.hpp"
#include "commons/logic/repo/blocks/blocks_repository.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/repo/links/links_repository.hpp"
#include "commons/logic/scheduled/actions.hpp"
#include "commons/logic/service/execution/services.hpp"
#include "commons/logic/service/execution/stages.hpp"
#include "commons/logic/state/state_map.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::service::execution {

using commons::descriptors::varval::VariableValue;
using commons::error::Result;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlockDescriptorId;
using commons::logic::block::VirtualIOPointer;
using commons::logic::scheduled::ScheduledSender;

inline constexpr std::string_view kLogTarget = "commons::logic::service::execution";
inline constexpr std::string_view kBlockNotFound = "block not found";
inline constexpr std::string_view kBlockDescriptorNotFound = "block descriptor not found";
inline constexpr std::string_view kDescriptorNotFound = "descriptor not found";
inline constexpr std::string_view kValueNotFound = "value not found";
inline constexpr std::string_view kNotAnInt = "Only Number::Int can be passed as an input to an Input block";
inline constexpr std::string_view kNextActivationTs = "next_activation_ts";
inline constexpr std::string_view kLastActivationTs = "last_activation_ts";
// A cycle of process blocks would otherwise walk for ever under the run lock.
inline constexpr std::size_t kMaxStageRunsPerWalk = 100'000;

struct RunResult {
    std::vector<VirtualIOPointerValue> states;
    std::vector<LogicBlockRegisterValue> registers;

    void append(RunResult other);
    friend bool operator==(const RunResult&, const RunResult&) = default;
};

// A text that is wholly an optional sign and ASCII digits, within i64.
std::optional<std::int64_t> read_decimal(std::string_view text);
// A scheduler block is due once its next time has come and it has not run for it.
constexpr bool is_due(std::optional<std::int64_t> next, std::optional<std::int64_t> last, std::int64_t now) {
    return next && last && *next <= now && *last < *next;
}

class LogicBlockExecService {
  public:
    LogicBlockExecService(
        std::shared_ptr<commons::logic::repo::links::SharedLogicBlockLinkRepository> links,
        std::shared_ptr<commons::logic::repo::blocks::SharedLogicBlockRepository> blocks,
        std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors,
        std::shared_ptr<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter> emitter,
        CallbackSender callbacks, ScheduledSender scheduled, std::shared_ptr<ScheduleLookup> schedules,
        std::shared_ptr<OperationModeControl> modes, std::shared_ptr<Stages> stages);

    // Gives the block its state map unless it has one or its descriptor is not loaded.
    void reload_state(const LogicBlock& block);

    Result<RunResult> execute_block_with_all_downstream_blocks(VirtualIOPointer target, VariableValue value,
                                                               bool is_callback, bool is_config_change,
                                                               std::optional<CallbackInvocation> invocation);
    // Never fails; `values` is left empty.
    RunResult execute_downstream_blocks(std::vector<VirtualIOPointerValue>& values);
    Result<RunResult> execute_input_block_with_all_downstream_blocks(const BlockId& block_id,
                                                                     std::int64_t value);

    // The block's current values for the page; the pending-callback marker is left out.
    Result<RunResult> get_state(const BlockId& block_id);
    void emit(std::vector<VirtualIOPointerValue> states, std::vector<LogicBlockRegisterValue> registers);
    std::optional<std::string> get_script_code(const LogicBlockDescriptorId& id) const;
    static std::optional<std::int64_t> get_int_state_id(const StateMap& state, std::string_view name);

    // Batch runs: a failing block is logged and the batch goes on.
    RunResult execute_all_constant_blocks();
    Result<RunResult> execute_all_operation_mode_blocks_with_all_downstream_blocks(std::uint8_t mode);
    std::vector<LogicBlock> get_scheduled_blocks_for_execution(bool reset);
    // `now` in Unix seconds.
    std::vector<LogicBlock> get_scheduled_blocks_for_execution(bool reset, std::int64_t now);
    Result<RunResult> execute_scheduled_block_with_all_downstream_blocks(const BlockId& block_id);
    Result<void> execute_scheduled_block_next_activation_ts_calculation(const LogicBlock& block);

    // Selections, in the blocks repository's order.
    std::vector<LogicBlock> constant_blocks() const;
    std::vector<LogicBlock> operation_mode_blocks(std::uint8_t mode) const;
    std::vector<LogicBlock> schedule_based_blocks(std::uint8_t mode) const;
    std::vector<LogicBlock> scheduler_blocks() const;

    Result<void> stop_scheduled_block_execution();
    Result<void> start_scheduled_block_execution();
    Result<void> reset_scheduled_block_execution_ts();

    // The block's map, if it has one.
    std::shared_ptr<StateMap> state_of(const BlockId& id) const { return states_.find(id); }

  private:
    struct Described {
        commons::descriptors::block::LogicBlockDescriptor descriptor;
        Script script;
        std::optional<ConfigContext> config;
    };

    std::optional<LogicBlock> copy_block(const BlockId& id) const;
    std::optional<Described> describe(const LogicBlock& block) const;
    std::shared_ptr<StateMap> ensure_state(const LogicBlock& block);
    StageContext context(const Described& d, StateMap& state);

    std::shared_ptr<commons::logic::repo::links::SharedLogicBlockLinkRepository> links_;
    std::shared_ptr<commons::logic::repo::blocks::SharedLogicBlockRepository> blocks_;
    std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors_;
    std::shared_ptr<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter> emitter_;
    CallbackSender callbacks_;
    ScheduledSender scheduled_;
    std::shared_ptr<ScheduleLookup> schedules_;
    std::shared_ptr<OperationModeControl> modes_;
    std::shared_ptr<Stages> stages_;
    commons::logic::state::BlockStates states_;
};

// The service as the process shares it: runs take the write side, get_state,
// get_script_code and emit the read side.
struct SharedLogicBlockExecService {
    template <class... A>
    explicit SharedLogicBlockExecService(A&&... args) : service(std::forward<A>(args)...) {}

    mutable std::shared_mutex lock;  // guards service
    LogicBlockExecService service;
};

}  // namespace commons::logic::service::execution
