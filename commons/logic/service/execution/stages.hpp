// The four script stages as runs call them. Each run gets a fresh virtual
// machine; the service only needs what the stages answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/block/run_results.hpp"
#include "commons/logic/callback/callback.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/service/execution/services.hpp"
#include "commons/logic/state/state_map.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::service::execution {

using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockRegisterValue;
using commons::logic::block::VirtualIOPointerValue;
using commons::logic::callback::CallbackInvocation;
using commons::logic::callback::CallbackSender;
using commons::logic::repo::descriptors::Script;
using commons::logic::state::StateMap;

// Present when the descriptor declares configuration variables.
struct ConfigContext {
    // Keyed by the variable's id and kept as text, so a schedule id, for instance, sits here as
    // "259" and is read as a number only by whoever needs it.
    std::map<std::string, std::string> config;
    std::vector<LogicBlockDescriptorVariable> variables;
};

// What every stage run is handed, whatever the stage.
struct StageContext {
    // Reference members tie this struct to the run that built it: script, config, state and the
    // rest must outlive the stage call, and the struct cannot be reassigned to another block.
    const Script& script;
    const std::optional<ConfigContext>& config;
    // The block's own map, not a copy. What a stage stores here is still there for the block's
    // next run.
    StateMap& state;
    CallbackSender& callbacks;
    const ScheduleLookup& schedules;
    // Not const, unlike `schedules`: a stage can switch modes through set_state as well as read
    // them.
    OperationModeControl& modes;
};

// The defaults describe an ordinary run. Nothing here ties `invocation` to `is_callback`, so a
// stage has to look at both.
struct Trigger {
    bool is_callback = false;
    bool is_config_change = false;
    std::optional<CallbackInvocation> invocation;
};

// The value is already a plain integer, so anything else has to be refused before this call is
// built.
struct InputStageCall {
    StageContext context;
    const LogicBlock& block;
    const std::vector<LogicBlockDescriptorIO>& outputs;
    std::int64_t value;
    Trigger trigger;
};

struct ProcessStageCall {
    StageContext context;
    const LogicBlock& block;
    const std::vector<LogicBlockDescriptorIO>& outputs;
    const std::vector<LogicBlockDescriptorIO>& inputs;
    // Held by value, so a stage may change or move it without touching the caller's list.
    VirtualIOPointerValue incoming;
    Trigger trigger;
};

struct OutputStageCall {
    StageContext context;
    const commons::logic::block::BlockId& block_id;
    const std::vector<LogicBlockDescriptorIO>& inputs;
    VirtualIOPointerValue incoming;
    Trigger trigger;
};

struct ScheduledStageCall {
    StageContext context;
    const LogicBlock& block;
    const std::vector<LogicBlockDescriptorIO>& outputs;
    bool main_run;  // false: the next-activation run
};

class Stages {
  public:
    virtual ~Stages() = default;
    // The terminal values the script set, in order.
    virtual commons::error::Result<std::vector<VirtualIOPointerValue>> input(InputStageCall& call) = 0;
    virtual commons::error::Result<std::vector<VirtualIOPointerValue>> process(ProcessStageCall& call) = 0;
    // One register value and no terminal values, which is why a walk ends at an output block.
    virtual commons::error::Result<LogicBlockRegisterValue> output(OutputStageCall& call) = 0;
    virtual commons::error::Result<std::vector<VirtualIOPointerValue>> scheduled(
        ScheduledStageCall& call) = 0;
};

}  // namespace commons::logic::service::execution
