/*
 * Runs a block's script for each of the four kinds of stage: input, process, output and scheduled.
 * Each execute converts the configuration, works out the trigger text and value where it has them,
 * sets up a fresh VirtualMachine with the contexts the script may use, and runs the image within
 * the given budget. Values the script emits are collected in a results vector, or in a register
 * target for the output stage. The block's state map is shared with the script, and the stages
 * also write to it themselves, some before the run and some only after it succeeds.
 */
#include "commons/qvm/stages.hpp"

#include <ctime>

#include "commons/descriptors/varval/variable_value.hpp"
#include "commons/logger/log.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace commons::qvm {

using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::varval::VariableValue;
using commons::error::fail;
using commons::logic::state::StateKey;
using qulang::number::Number;
using qulang::value::ManagedValue;
using qulang::vm::VirtualMachine;

namespace {

// Never fails: text that does not parse becomes a zero of the fitting kind. A Boolean is true for
// exactly "true", so "TRUE" and "1" give false.
VariableValue convert(const std::string& text, LogicBlockDescriptorVariableType type) {
    using T = LogicBlockDescriptorVariableType;
    std::int64_t i = 0;
    switch (type) {
        case T::Boolean: return VariableValue(Number::Bool(text == "true"));
        case T::String: return VariableValue(text);
        case T::Number: {
            // The integer reading is tried first, so "5" stays an Int and only text such as "5.5"
            // becomes a Float. Unreadable text ends as Float 0.0, not Int 0.
            if (commons::descriptors::varval::parse_integer_text(text, i))
                return VariableValue(Number::Int(i));
            double d = 0.0;
            if (commons::descriptors::varval::parse_float_text(text, d))
                return VariableValue(Number::Float(d));
            return VariableValue(Number::Float(0.0));
        }
        // Kinds not named above are treated as integers, without trying a float.
        default:
            if (commons::descriptors::varval::parse_integer_text(text, i))
                return VariableValue(Number::Int(i));
            return VariableValue(Number::Int(0));
    }
}

Result<ManagedValue> script_text(std::string_view text) {
    auto v = ManagedValue::from_str(text);
    if (!v) return std::unexpected(v.error());
    return std::move(*v);
}

// Only the text branch can fail, passing on the error from creating the string.
Result<ManagedValue> script_value(const VariableValue& v) {
    if (v.is_number()) return ManagedValue::from_num(v.number());
    return script_text(v.text());
}

// Runs main, or the invocation's function with its arguments.
Result<void> run(VirtualMachine& vm, const exec::Script& script,
                 std::optional<exec::CallbackInvocation>& invocation, const std::string& block_id,
                 std::uint64_t budget) {
    // The budget is set before either way of running, so main and callbacks are bound alike.
    vm.set_run_budget(budget);
    std::int32_t code = 0;
    if (invocation) {
        // The arguments are moved out and the invocation is then cleared. As it is taken by
        // reference, the caller's trigger holds none afterwards and cannot run it twice. The
        // choice depends on the invocation alone: a trigger flagged as a callback but without one
        // runs main.
        auto r = vm.execute_fun_id(script.image, invocation->function_id, std::move(invocation->args));
        invocation.reset();
        if (!r) code = r.error();
    } else if (auto r = vm.execute(script.image); !r) {
        code = r.error();
    }
    // Success is judged by the code, not by the result object. The failure text is the bare
    // number, for example "313", which is why an exhausted budget gets its own log line naming the
    // block.
    if (code == 0) return {};
    if (vm.budget_exceeded()) QLOG_ERROR(kTarget, "{} (block {})", kBudgetExceeded, block_id);
    return fail(std::to_string(code));
}

struct Common {
    ext::ConfigMap config;
    std::vector<exec::VirtualIOPointerValue> results;
};

}  // namespace

// Without a config context the map is empty. A configured id that matches no variable is left out,
// and when several variables share an id, the first decides the type.
ext::ConfigMap config_map(const std::optional<exec::ConfigContext>& config) {
    ext::ConfigMap out;
    if (!config) return out;
    for (const auto& [id, text] : config->config) {
        for (const auto& variable : config->variables) {
            if (variable.id != id) continue;
            out.emplace(id, convert(text, variable.kind));
            break;
        }
    }
    return out;
}

namespace input {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::InputStageCall& call, std::uint64_t budget) {
    auto& c = call.context;
    const auto config = config_map(c.config);
    VirtualMachine vm;
    const ManagedValue value = ManagedValue::from_num(Number::Int(call.value));
    // A callback takes precedence over a config change if both flags are set.
    const char* trigger_text = call.trigger.is_callback        ? "callback"
                               : call.trigger.is_config_change ? "config_change"
                                                               : "input";
    auto trigger = QNLY_TRY(script_text(trigger_text));
    std::vector<exec::VirtualIOPointerValue> results;
    // `out` and `cb` are handed over by address below and the script works through them, so they
    // must live until run() returns.
    ext::OutputContext out{call.block.id.text(), results, call.outputs, c.state};
    ext::CallbackContext cb{call.block.id.text(), c.callbacks, c.state};
    ext::ScheduleContext sc{c.schedules, c.modes};
    ext::vm_setup(
        vm, ext::SetupArgs{config, c.state, &out, &value, &trigger, nullptr, &cb, c.schedules, c.modes}, sc);
    // Stored before the run, so the script finds the new value in state, and it stays there even
    // if the script fails.
    c.state.put(StateKey::InputBlockValue(), call.value);
    QNLY_TRY(run(vm, c.script, call.trigger.invocation, call.block.id.text(), budget));
    return results;
}
}  // namespace input

namespace process {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::ProcessStageCall& call, std::uint64_t budget) {
    auto& c = call.context;
    std::string trigger_text;
    if (call.trigger.is_callback) {
        trigger_text = "callback";
    } else if (call.trigger.is_config_change) {
        trigger_text = "config_change";
    } else {
        // Channel ids count from 1: channel 2 is inputs[1]. Zero and anything above the number of
        // inputs are refused here, before the index below is computed and used.
        const auto channel = call.incoming.pointer.channel_id;
        if (channel == 0) return fail("input descriptor not found during execute_process, channel_id is 0");
        if (channel > call.inputs.size())
            return fail("input descriptor not found during execute_process, channel_id: " +
                        std::to_string(channel));
        // The trigger text is the id of the input that fired. Its value is also put into state
        // under that id, which does not happen for callbacks and config changes.
        trigger_text = call.inputs[channel - 1].variable.id;
        c.state.put(StateKey::Input(trigger_text), call.incoming.value);
    }
    auto trigger = QNLY_TRY(script_text(trigger_text));
    const auto config = config_map(c.config);
    VirtualMachine vm;
    const auto value = QNLY_TRY(script_value(call.incoming.value));
    std::vector<exec::VirtualIOPointerValue> results;
    ext::OutputContext out{call.block.id.text(), results, call.outputs, c.state};
    ext::CallbackContext cb{call.block.id.text(), c.callbacks, c.state};
    ext::ScheduleContext sc{c.schedules, c.modes};
    ext::vm_setup(
        vm, ext::SetupArgs{config, c.state, &out, &value, &trigger, nullptr, &cb, c.schedules, c.modes}, sc);
    QNLY_TRY(run(vm, c.script, call.trigger.invocation, call.block.id.text(), budget));
    return results;
}
}  // namespace process

namespace output {
Result<exec::LogicBlockRegisterValue> execute(exec::OutputStageCall& call, std::uint64_t budget) {
    auto& c = call.context;
    std::string trigger_text;
    if (call.trigger.is_callback) {
        trigger_text = "callback";
    } else if (call.trigger.is_config_change) {
        trigger_text = "config_change";
    } else {
        const auto channel = call.incoming.pointer.channel_id;
        // Unlike the process stage, channel 0 is accepted here and means the first input, the same
        // as channel 1. Channel 3 gives position 2. A block with no inputs fails whatever the
        // channel.
        const std::size_t position = channel == 0 ? 0 : channel - 1;
        if (position >= call.inputs.size()) return fail("input descriptor not found during execute_output");
        trigger_text = call.inputs[position].variable.id;
        c.state.put(StateKey::Input(trigger_text), call.incoming.value);
    }
    auto trigger = QNLY_TRY(script_text(trigger_text));
    const auto config = config_map(c.config);
    VirtualMachine vm;
    const auto value = QNLY_TRY(script_value(call.incoming.value));
    // Takes the place of the results vector: the output context is null in this stage, and the
    // script's outcome is read from `target` after the run.
    ext::RegisterTarget target;
    ext::CallbackContext cb{call.block_id.text(), c.callbacks, c.state};
    ext::ScheduleContext sc{c.schedules, c.modes};
    ext::vm_setup(
        vm, ext::SetupArgs{config, c.state, nullptr, &value, &trigger, &target, &cb, c.schedules, c.modes},
        sc);
    QNLY_TRY(run(vm, c.script, call.trigger.invocation, call.block_id.text(), budget));
    // Reached only when the run succeeded, so a failing script leaves the stored register as it
    // was. The same value goes into state and back to the caller.
    c.state.put(StateKey::OutputRegister(), target.value);
    return exec::LogicBlockRegisterValue{call.block_id, target.value};
}
}  // namespace output

namespace scheduled {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::ScheduledStageCall& call,
                                                         std::uint64_t budget) {
    auto& c = call.context;
    const auto config = config_map(c.config);
    std::vector<exec::VirtualIOPointerValue> results;
    ext::OutputContext out{call.block.id.text(), results, call.outputs, c.state};
    const ManagedValue value = ManagedValue::from_num(Number::Bool(true));
    ext::CallbackContext cb{call.block.id.text(), c.callbacks, c.state};
    VirtualMachine vm;
    ext::ScheduleContext sc{c.schedules, c.modes};
    // Needed for the next-activation path, which does not go through run(); for a main run, run()
    // sets the same budget again.
    vm.set_run_budget(budget);
    if (call.main_run) {
        auto trigger = QNLY_TRY(script_text(""));
        ext::vm_setup(
            vm, ext::SetupArgs{config, c.state, &out, &value, &trigger, nullptr, &cb, c.schedules, c.modes},
            sc);
        // run() takes its invocation by reference and this stage has none to offer, so an empty
        // one makes it execute main.
        std::optional<exec::CallbackInvocation> none;
        QNLY_TRY(run(vm, c.script, none, call.block.id.text(), budget));
        // Written only after main succeeds, with the time at its end, so a failed run does not
        // count as an activation.
        c.state.put(StateKey::State("last_activation_ts"), static_cast<std::int64_t>(std::time(nullptr)));
        return results;
    }
    ext::vm_setup(
        vm, ext::SetupArgs{config, c.state, &out, &value, nullptr, nullptr, &cb, c.schedules, c.modes}, sc);
    // Called directly because the function's return value is needed, and run() drops it. The error
    // handling below therefore repeats what run() does with the code and the budget.
    auto r = vm.execute_fun(c.script.image, kNextActivationFunction, {});
    if (!r) {
        if (vm.budget_exceeded()) QLOG_ERROR(kTarget, "{} (block {})", kBudgetExceeded, call.block.id.text());
        return fail(std::to_string(r.error()));
    }
    // The script has to return a number; anything that cannot be read as one is passed on as an
    // error, and the stored next activation stays unchanged.
    const auto next = r->as_number();
    if (!next) return std::unexpected(next.error());
    c.state.put(StateKey::State("next_activation_ts"), *next);
    return results;
}
}  // namespace scheduled

}  // namespace commons::qvm
