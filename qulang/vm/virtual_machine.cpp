#include "qulang/vm/virtual_machine.hpp"

#include <limits>

#include "commons/logger/log.hpp"
#include "qulang/lib/nul.hpp"
#include "qulang/stdimpl/natives.hpp"

namespace qulang::vm {
namespace {

// A run the core stopped at a limit says why in the log; its code alone
// cannot, since 313 is also every native's bad argument.
void log_fault(const qlng_vm* vm) {
    if (vm_get_fault(vm) == QLNG_FAULT_OPERAND_STACK)
        QLOG_ERROR(kTarget, "operand stack limit reached ({} entries)", static_cast<int>(QLNG_OPERAND_STACK_LIMIT));
}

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
    handles.reserve(args.size());
    for (auto& a : args) handles.push_back(a.release());
    args.clear();
    return handles;
}

}  // namespace

std::uint32_t to_std_function_id(FunctionId id) {
    switch (id) {
        case FunctionId::ScheduleGetNextActivationTs: return 18;
        case FunctionId::ScheduleGetOperationMode: return 15;
        case FunctionId::OperationModeGetState: return 16;
        case FunctionId::OperationModeSetState: return 17;
        default: return static_cast<std::uint32_t>(id);
    }
}

VirtualMachine::VirtualMachine() : handle_(vm_create()) {
    register_function(stdimpl::uptime::uptime, FunctionId::TimeUptime, nullptr);
    register_function(stdimpl::json::get, FunctionId::JsonGet, nullptr);
    register_function(stdimpl::print::print, FunctionId::StdPrint, nullptr);
    register_function(stdimpl::random::random, FunctionId::MathRandom, nullptr);
}

void VirtualMachine::register_function(qlng_native_function function, FunctionId id, void* user) {
    vm_register(handle_.get(), to_std_function_id(id), function, user);
}

std::expected<void, std::int32_t> VirtualMachine::execute(Image image) {
    if (image.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(QLNG_RESULT_TRUNCATED);
    const std::int32_t rc = vm_execute(handle_.get(), static_cast<std::uint32_t>(image.size()), image.data());
    if (rc != QLNG_RESULT_OK) {
        log_fault(handle_.get());
        return std::unexpected(rc);
    }
    return {};
}

std::expected<ManagedValue, std::int32_t> VirtualMachine::execute_fun_id(Image image, std::uint64_t id,
                                                                         std::vector<UnmanagedValue> args) {
    auto handles = hand_over(args);
    if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
        // Still handed over, so the machine frees them.
        vm_execute_fun_id(handle_.get(), 0, nullptr, id, static_cast<std::uint32_t>(handles.size()),
                          handles.data(), nullptr);
        return std::unexpected(QLNG_RESULT_TRUNCATED);
    }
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
    return ::calculate_function_id(until_nul(name).c_str());
}

}  // namespace qulang::vm
