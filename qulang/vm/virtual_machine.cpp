/*
 * Wraps the core's flat machine handle in calls that return std::expected. Construction creates
 * the handle and registers four natives; the application may then add its own functions and a step
 * budget before it runs an image. Arguments are released to the machine ahead of the run, and a
 * function's result is written to a slot that finish() turns into an owned value. A failed run
 * gives the core's code, with a log line if it hit the operand stack limit or ran out of memory.
 */
#include "qulang/vm/virtual_machine.hpp"

#include <limits>

#include "commons/logger/log.hpp"
#include "qlng/native_catalogue.hpp"
#include "qulang/lib/nul.hpp"
#include "qulang/stdimpl/natives.hpp"

namespace qulang::vm {
namespace {

// A run the core stopped at a limit, or for want of memory, says why in the
// log; its code alone cannot, since 313 is also every native's bad argument.
void log_fault(const qlng_vm* vm) {
    // A used-up budget falls to the default and is not logged here; callers learn of it through
    // budget_exceeded().
    switch (vm_get_fault(vm)) {
        case QLNG_FAULT_OPERAND_STACK:
            QLOG_ERROR(kTarget, "operand stack limit reached ({} entries)",
                       static_cast<int>(QLNG_OPERAND_STACK_LIMIT));
            break;
        case QLNG_FAULT_MEMORY: QLOG_ERROR(kTarget, "script run stopped: out of memory"); break;
        default: break;
    }
}

// Tests `rc` before it looks at `ret`, so the slot of a failed run never reaches the caller. A
// result that create() refuses gives the same code as a bad argument; only the log line tells the
// two apart.
std::expected<ManagedValue, std::int32_t> finish(const qlng_vm* vm, std::int32_t rc, value::ValueHandle ret) {
    if (rc != QLNG_RESULT_OK) {
        log_fault(vm);
        return std::unexpected(rc);
    }
    auto copy = UnmanagedValue::create(ret.get());
    if (!copy) {
        QLOG_ERROR(kTarget, "Error creating return value: {}", copy.error().message());
        return std::unexpected(QLNG_RESULT_BAD_ARGUMENT);
    }
    return ManagedValue(std::move(*copy));
}

// The handles in the order of `args`, each released to the machine.
std::vector<qlng_value*> hand_over(std::vector<UnmanagedValue>& args) {
    std::vector<qlng_value*> handles;
    // With the room reserved first, no push_back below has to allocate, so none can throw between
    // a release() and the storing of its pointer, which would leak the value.
    handles.reserve(args.size());
    for (auto& a : args) handles.push_back(a.release());
    args.clear();
    return handles;
}

}  // namespace

// A value cast from outside the enumeration, say 40, matches no case and comes back as
// kHostFunctionCount, whatever it was.
qlng::StdFunctionId core_function_id(FunctionId id) {
    // Both numberings name the same host functions; only 15 to 18 differ in
    // number, so the mapping goes by name.
    using C = qlng::StdFunctionId;
    // Has no default, so a compiler that checks enum switches can point out a FunctionId added
    // without a case.
    switch (id) {
        case FunctionId::CallbackClear: return C::CallbackClear;
        case FunctionId::InputChannel: return C::InputChannel;
        case FunctionId::InputValue: return C::InputValue;
        case FunctionId::InputGet: return C::InputGet;
        case FunctionId::OutputGet: return C::OutputGet;
        case FunctionId::StateGet: return C::StateGet;
        case FunctionId::StdPrint: return C::StdPrint;
        case FunctionId::CallbackSet: return C::CallbackSet;
        case FunctionId::OutputSet: return C::OutputSet;
        case FunctionId::RegisterSet: return C::RegisterSet;
        case FunctionId::StateSet: return C::StateSet;
        case FunctionId::ConfigGet: return C::ConfigGet;
        case FunctionId::TimeUptime: return C::TimeUptime;
        case FunctionId::ScheduleGetEntryType: return C::ScheduleGetEntryType;
        case FunctionId::ScheduleGetEntryValue: return C::ScheduleGetEntryValue;
        case FunctionId::ScheduleGetNextActivationTs: return C::ScheduleGetNextActivationTs;
        case FunctionId::ScheduleGetOperationMode: return C::ScheduleGetOperationMode;
        case FunctionId::OperationModeGetState: return C::OperationModeGetState;
        case FunctionId::OperationModeSetState: return C::OperationModeSetState;
        case FunctionId::HttpCall: return C::HttpCall;
        case FunctionId::StdTest: return C::StdTest;
        case FunctionId::JsonGet: return C::JsonGet;
        case FunctionId::OutputToggle: return C::OutputToggle;
        case FunctionId::CryptoRs256Sign: return C::CryptoRs256Sign;
        case FunctionId::MathRandom: return C::MathRandom;
    }
    // Outside the enumeration: a number the core ignores.
    return static_cast<C>(qlng::kHostFunctionCount);
}

std::uint32_t to_std_function_id(FunctionId id) { return static_cast<std::uint32_t>(core_function_id(id)); }

std::optional<std::string_view> function_name(FunctionId id) {
    // The catalogue is indexed by the core's id; looked up by the host's own number, 15 to 18
    // would give another function's name.
    return qlng::std_function_name(core_function_id(id));
}

// The handle has to exist before the body runs, since each registration goes through it. These
// natives get no `user` pointer.
VirtualMachine::VirtualMachine() : handle_(vm_create()) {
    register_function(stdimpl::uptime::uptime, FunctionId::TimeUptime, nullptr);
    register_function(stdimpl::json::get, FunctionId::JsonGet, nullptr);
    register_function(stdimpl::print::print, FunctionId::StdPrint, nullptr);
    register_function(stdimpl::random::random, FunctionId::MathRandom, nullptr);
}

void VirtualMachine::register_function(qlng_native_function function, FunctionId id, void* user) {
    // `user` is kept as a bare pointer and not owned here, so what it points to must outlive every
    // run that may call the function.
    vm_register(handle_.get(), to_std_function_id(id), function, user);
}

void VirtualMachine::set_run_budget(std::uint64_t steps) { vm_set_budget(handle_.get(), steps); }

// Reads the fault from the handle, which the next run may change, so ask before running again.
bool VirtualMachine::budget_exceeded() const { return vm_get_fault(handle_.get()) == QLNG_FAULT_BUDGET; }

std::expected<void, std::int32_t> VirtualMachine::execute(Image image) {
    // The core takes a 32-bit size. Without this check an image of 4294967312 bytes would be cast
    // to a size of 16.
    if (image.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(QLNG_RESULT_TRUNCATED);
    const std::int32_t rc = vm_execute(handle_.get(), static_cast<std::uint32_t>(image.size()), image.data());
    if (rc != QLNG_RESULT_OK) {
        log_fault(handle_.get());
        return std::unexpected(rc);
    }
    return {};
}

std::expected<ManagedValue, std::int32_t> VirtualMachine::execute_fun_id(Image image, std::uint64_t id,
                                                                         std::vector<UnmanagedValue> args) {
    // Released before the size check, so that both paths below pass the same handles on. From here
    // the wrappers own nothing and `handles` is only the array the pointers travel in.
    auto handles = hand_over(args);
    if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
        // Still handed over, so the machine frees them.
        vm_execute_fun_id(handle_.get(), 0, nullptr, id, static_cast<std::uint32_t>(handles.size()),
                          handles.data(), nullptr);
        // The code of the call above is dropped: it only passed the arguments on, and the caller
        // gets what execute() gives for an oversized image.
        return std::unexpected(QLNG_RESULT_TRUNCATED);
    }
    // The slot must exist before the run. The machine gets a plain pointer to it while `ret` keeps
    // the ownership until finish().
    value::ValueHandle ret(value_create_int(0));
    const std::int32_t rc =
        vm_execute_fun_id(handle_.get(), static_cast<std::uint32_t>(image.size()), image.data(), id,
                          static_cast<std::uint32_t>(handles.size()), handles.data(), ret.get());
    return finish(handle_.get(), rc, std::move(ret));
}

std::expected<ManagedValue, std::int32_t> VirtualMachine::execute_fun(Image image, std::string_view name,
                                                                      std::vector<UnmanagedValue> args) {
    return execute_fun_id(image, calculate_function_id(name), std::move(args));
}

std::uint64_t VirtualMachine::calculate_function_id(std::string_view name) {
    // The leading :: picks the core's free function; without it the name would find this member
    // and recurse without end. The cut makes "main" followed by a NUL and more bytes hash like
    // "main".
    return ::calculate_function_id(until_nul(name).c_str());
}

}  // namespace qulang::vm
