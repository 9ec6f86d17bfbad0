#include "commons/qvm/ext/contexts.hpp"
#include "commons/qvm/ext/functions.hpp"

namespace commons::qvm::ext {

using qulang::vm::FunctionId;

namespace {
void* as_user(const void* p) { return const_cast<void*>(p); }
}  // namespace

void vm_setup(qulang::vm::VirtualMachine& vm, const SetupArgs& a, ScheduleContext& schedule_context) {
    if (a.trigger != nullptr)
        vm.register_function(input::channel, FunctionId::InputChannel, as_user(a.trigger));
    if (a.input_value != nullptr)
        vm.register_function(input::value, FunctionId::InputValue, as_user(a.input_value));
    if (a.register_target != nullptr)
        vm.register_function(register_::set, FunctionId::RegisterSet, a.register_target);
    if (a.output != nullptr) {
        vm.register_function(output::set, FunctionId::OutputSet, a.output);
        vm.register_function(output::get, FunctionId::OutputGet, a.output);
        vm.register_function(output::toggle, FunctionId::OutputToggle, a.output);
    }
    if (a.callback != nullptr) {
        vm.register_function(callback::set, FunctionId::CallbackSet, a.callback);
        vm.register_function(callback::clear, FunctionId::CallbackClear, a.callback);
        vm.register_function(http::call, FunctionId::HttpCall, a.callback);
    }
    vm.register_function(config::get, FunctionId::ConfigGet, as_user(&a.config));
    vm.register_function(input::get, FunctionId::InputGet, &a.state);
    vm.register_function(state::get, FunctionId::StateGet, &a.state);
    vm.register_function(state::set, FunctionId::StateSet, &a.state);
    vm.register_function(schedule::get_entry_type, FunctionId::ScheduleGetEntryType, &schedule_context);
    vm.register_function(schedule::get_entry_value, FunctionId::ScheduleGetEntryValue, &schedule_context);
    vm.register_function(schedule::get_operation_mode, FunctionId::ScheduleGetOperationMode,
                         &schedule_context);
    vm.register_function(schedule::get_next_activation_ts, FunctionId::ScheduleGetNextActivationTs,
                         &schedule_context);
    vm.register_function(operation_mode::get_state, FunctionId::OperationModeGetState, &a.modes);
    vm.register_function(operation_mode::set_state, FunctionId::OperationModeSetState, &a.modes);
    vm.register_function(crypto::rs256_sign, FunctionId::CryptoRs256Sign, nullptr);
}

}  // namespace commons::qvm::ext
