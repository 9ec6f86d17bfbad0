// What host functions see of a stage run: each gets one context, fixed when
// it is registered, owned by the stage and alive until the machine goes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/descriptors/varval/variable_value.hpp"
#include "commons/logic/block/run_results.hpp"
#include "commons/logic/callback/callback.hpp"
#include "commons/logic/service/execution/services.hpp"
#include "commons/logic/state/state_map.hpp"
#include "commons/qvm/ext/http.hpp"
#include "qlng/flat.hpp"
#include "qulang/value/managed_value.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace commons::qvm::ext {

using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::varval::VariableValue;
using commons::logic::block::VirtualIOPointerValue;
using commons::logic::callback::CallbackSender;
using commons::logic::service::execution::OperationModeControl;
using commons::logic::service::execution::ScheduleLookup;
using commons::logic::state::StateMap;

// Every refusal ends the run with the core's invalid-argument code.
inline constexpr std::int32_t kRefused = QLNG_RESULT_BAD_ARGUMENT;

inline constexpr const char* kTarget = "commons::qvm::ext";
inline constexpr const char* kConfigTarget = "commons::qvm::ext::config";
inline constexpr const char* kInputTarget = "commons::qvm::ext::input";
inline constexpr const char* kStateTarget = "commons::qvm::ext::state";
inline constexpr const char* kRegisterTarget = "commons::qvm::ext::register";
inline constexpr const char* kOutputTarget = "commons::qvm::ext::output";
inline constexpr const char* kCallbackTarget = "commons::qvm::ext::callback";
inline constexpr const char* kHttpTarget = "commons::qvm::ext::http";
inline constexpr const char* kCryptoTarget = "commons::qvm::ext::crypto";
inline constexpr const char* kScheduleTarget = "commons::qvm::ext::schedule";
inline constexpr const char* kOperationModeTarget = "commons::qvm::ext::operation_mode";

using ConfigMap = std::map<std::string, VariableValue>;

struct OutputContext {
    std::string block_id;
    std::vector<VirtualIOPointerValue>& results;
    const std::vector<LogicBlockDescriptorIO>& outputs;
    StateMap& state;
};

struct CallbackContext {
    std::string block_id;
    CallbackSender& sender;
    StateMap& state;
    // The bounds of the exchanges http::call starts (tests shorten them).
    http::ClientLimits http_limits{};
};

struct ScheduleContext {
    const ScheduleLookup& schedules;
    OperationModeControl& modes;
};

// The register an output block drives; 0 until the script stores an integer.
struct RegisterTarget {
    std::int64_t value = 0;
};

struct SetupArgs {
    const ConfigMap& config;
    StateMap& state;
    OutputContext* output = nullptr;
    // The value and trigger handed to input::value and input::channel, when set.
    const qulang::value::ManagedValue* input_value = nullptr;
    const qulang::value::ManagedValue* trigger = nullptr;
    RegisterTarget* register_target = nullptr;
    CallbackContext* callback = nullptr;
    const ScheduleLookup& schedules;
    OperationModeControl& modes;
};

// Registers on `vm` exactly the host functions the contexts allow. The
// schedule context it makes lives in `schedule_context`, which the caller
// keeps as long as the machine.
void vm_setup(qulang::vm::VirtualMachine& vm, const SetupArgs& args, ScheduleContext& schedule_context);

}  // namespace commons::qvm::ext
