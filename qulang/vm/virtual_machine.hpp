// One script run as the application drives it: owns the flat machine handle,
// adds the wrapper's natives, registers host functions by FunctionId and hands
// back results as owned values. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qlng/flat.hpp"
#include "qulang/value/managed_value.hpp"

namespace qulang::vm {

// The host numbering; equal to the core's except 15 to 18, see to_std_function_id.
enum class FunctionId : std::uint8_t {
    CallbackClear = 0,
    InputChannel = 1,
    InputValue = 2,
    InputGet = 3,
    OutputGet = 4,
    StateGet = 5,
    StdPrint = 6,
    CallbackSet = 7,
    OutputSet = 8,
    RegisterSet = 9,
    StateSet = 10,
    ConfigGet = 11,
    TimeUptime = 12,
    ScheduleGetEntryType = 13,
    ScheduleGetEntryValue = 14,
    ScheduleGetNextActivationTs = 15,
    ScheduleGetOperationMode = 16,
    OperationModeGetState = 17,
    OperationModeSetState = 18,
    HttpCall = 19,
    StdTest = 20,
    JsonGet = 21,
    OutputToggle = 22,
    CryptoRs256Sign = 23,
    MathRandom = 24,
};

// The core's StdFunctionId for a host id.
std::uint32_t to_std_function_id(FunctionId id);
// The name a host id registers under, from the core's native catalogue.
std::optional<std::string_view> function_name(FunctionId id);

inline constexpr const char* kTarget = "qulang::vm";

// The budget of one stage run: a script that loops for ever must end, release
// its lock and leave the window live. No other run has one.
inline constexpr std::uint64_t kStageRunBudget = 100'000'000;

using value::ManagedValue;
using value::UnmanagedValue;
using Image = std::span<const std::uint8_t>;

class VirtualMachine {
  public:
    // A new machine with time::uptime, json::get, std::print and math::random.
    VirtualMachine();

    // `user` is handed back to `function` on every call.
    void register_function(qlng_native_function function, FunctionId id, void* user);

    // Steps each later run may take, counted only at backward jumps and
    // calls; 0 (the default) is no limit. Past it a run ends with 313.
    void set_run_budget(std::uint64_t steps);
    // Whether the last run ended because it used up its budget.
    bool budget_exceeded() const;

    // Runs main; the run's code on failure.
    std::expected<void, std::int32_t> execute(Image image);
    // Runs one function; the arguments pass to the machine whatever happens.
    // A result holding an object cannot leave the run and gives 313.
    std::expected<ManagedValue, std::int32_t> execute_fun_id(Image image, std::uint64_t id,
                                                             std::vector<UnmanagedValue> args);
    // As execute_fun_id; the name is cut at its first NUL byte.
    std::expected<ManagedValue, std::int32_t> execute_fun(Image image, std::string_view name,
                                                          std::vector<UnmanagedValue> args);

    // The first half of MurmurHash3 x64 128 of the name's bytes, seed 0.
    static std::uint64_t calculate_function_id(std::string_view name);

  private:
    struct Deleter {
        void operator()(qlng_vm* v) const { vm_destroy(v); }
    };
    std::unique_ptr<qlng_vm, Deleter> handle_;
};

}  // namespace qulang::vm
