// Every name a script may call as a native, once: its arity rule for the
// compiler and, for the virtual machine, either the built-in that implements
// it or the number under which a host provides it. The compiler, the machine
// and the wrapper all read this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qlng/natives.hpp"

namespace qlng {

// How the count of a FunctionArgumentDef is read: as the exact number, as a minimum, or not at
// all.
enum class ArityKind : std::uint8_t { Exactly = 0, AtLeast = 1, Any = 2 };

struct FunctionArgumentDef {
    ArityKind kind;
    std::uint8_t count;

    // With AtLeast and a count of 2, as for str::fmt, one argument is refused while two or more
    // pass.
    constexpr bool accepts(std::size_t arguments) const {
        switch (kind) {
            case ArityKind::Exactly: return arguments == count;
            case ArityKind::AtLeast: return arguments >= count;
            case ArityKind::Any: return true;
        }
        // Reached only if kind holds a value outside the three enumerators; such a rule accepts
        // nothing.
        return false;
    }
};

// Host functions an application may provide, by number.
enum class StdFunctionId : std::uint8_t {
    // The numbers must run from 0 without gaps, because each one is also the position of its row
    // among the host functions of kNativeCatalogue. A new function takes the next free number, and
    // its row goes at the end of the table.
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
    ScheduleGetOperationMode = 15,
    OperationModeGetState = 16,
    OperationModeSetState = 17,
    ScheduleGetNextActivationTs = 18,
    HttpCall = 19,
    StdTest = 20,
    JsonGet = 21,
    OutputToggle = 22,
    CryptoRs256Sign = 23,
    MathRandom = 24,
};

// One row of the catalogue. Test is_builtin() before using function or host, since only one of the
// two has meaning in a given row.
struct NativeEntry {
    std::string_view name;
    FunctionArgumentDef arguments;
    // A built-in has its function; a host function has its number instead.
    bool builtin;
    // Null in a host row, so it must not be called there.
    NativeFunction function;
    // In a built-in row this is value-initialized to 0, which equals CallbackClear, so the number
    // alone does not tell a host function from a built-in.
    StdFunctionId host;

    constexpr bool is_builtin() const { return builtin; }
};

namespace catalogue_detail {
constexpr FunctionArgumentDef exactly(std::uint8_t n) { return {ArityKind::Exactly, n}; }
constexpr FunctionArgumentDef at_least(std::uint8_t n) { return {ArityKind::AtLeast, n}; }
// The count of 0 is a filler that accepts() does not look at for this kind.
constexpr FunctionArgumentDef any() { return {ArityKind::Any, 0}; }
// Fills the host field with a placeholder, so a row cannot name both an implementation and a host
// number.
constexpr NativeEntry builtin(std::string_view name, FunctionArgumentDef arity, NativeFunction f) {
    return {name, arity, true, f, StdFunctionId{}};
}
// The id has to match the row's place among the host functions; well_formed() compares the two.
constexpr NativeEntry host(std::string_view name, FunctionArgumentDef arity, StdFunctionId id) {
    return {name, arity, false, nullptr, id};
}
}  // namespace catalogue_detail

// Must equal the number of built-in rows below, because it is also the index of the first host
// row. If a built-in is added without raising it, the array has more initializers than elements
// and does not compile.
inline constexpr std::size_t kBuiltinCount = 37;
// One more than the highest StdFunctionId. Raised without a new row, it would leave a
// value-initialized last entry whose host number 0 does not match its position, which
// well_formed() rejects.
inline constexpr std::size_t kHostFunctionCount = 25;

// The built-ins in the order a machine installs them, then the host
// functions by number, so host function i is entry kBuiltinCount + i.
inline constexpr std::array<NativeEntry, kBuiltinCount + kHostFunctionCount> kNativeCatalogue = [] {
    using namespace catalogue_detail;
    using H = StdFunctionId;
    // A built-in row can be inserted anywhere in the first group once kBuiltinCount is raised, as
    // host rows are found relative to that count. Rows in the second group cannot be reordered
    // without breaking the lookup by number.
    return std::array<NativeEntry, kBuiltinCount + kHostFunctionCount>{{
        builtin("array::new", any(), std_array),
        builtin("array::len", exactly(1), std_array_len),
        builtin("array::clear", exactly(1), std_array_clear),
        builtin("array::append", exactly(2), std_array_append),
        builtin("array::get_at", exactly(2), std_array_get),
        builtin("array::put_at", exactly(3), std_array_put),
        builtin("map::new", exactly(0), map::map),
        builtin("map::len", exactly(1), map::len),
        builtin("map::clear", exactly(1), map::clear),
        builtin("map::put", exactly(3), map::put),
        builtin("map::contains", exactly(2), map::contains),
        builtin("map::get", exactly(2), map::get),
        builtin("map::keys", exactly(1), map::keys),
        builtin("map::values", exactly(1), map::values),
        builtin("str::fmt", at_least(2), str::string_fmt),
        builtin("str::len", exactly(1), str::string_len),
        builtin("str::concat", at_least(2), str::string_concat),
        builtin("str::trim", exactly(1), str::string_trim),
        builtin("str::is_number", exactly(1), str::string_is_number),
        builtin("str::number", exactly(1), str::string_number),
        builtin("str::count", at_least(2), str::string_count),
        builtin("str::replace", at_least(3), str::string_replace),
        builtin("str::split", exactly(2), str::split_create),
        builtin("str::split_has_next", exactly(1), str::split_has_next),
        builtin("str::split_next", exactly(1), str::split_next),
        builtin("math::round", exactly(1), math_round),
        builtin("math::abs", exactly(1), math_abs),
        builtin("var::is_bool", exactly(1), std_is_bool),
        builtin("var::is_number", exactly(1), std_is_number),
        builtin("var::is_string", exactly(1), std_is_string),
        builtin("time::now", exactly(0), time_now),
        builtin("base64::encode", exactly(1), base64::encode),
        builtin("base64::url_encode", exactly(1), base64::url_encode),
        builtin("http::client", exactly(0), http::client),
        builtin("http::set_header", exactly(3), http::request_header),
        builtin("http::set_body", exactly(2), http::request_body),
        builtin("http::set_method", exactly(2), http::set_method),

        host("callback::clear", exactly(0), H::CallbackClear),
        host("input::channel", exactly(0), H::InputChannel),
        host("input::value", exactly(0), H::InputValue),
        host("input::get", exactly(1), H::InputGet),
        host("output::get", exactly(1), H::OutputGet),
        host("state::get", exactly(1), H::StateGet),
        host("std::print", any(), H::StdPrint),
        host("callback::set", at_least(2), H::CallbackSet),
        host("output::set", exactly(2), H::OutputSet),
        host("register::set", exactly(1), H::RegisterSet),
        host("state::set", exactly(2), H::StateSet),
        host("config::get", exactly(1), H::ConfigGet),
        host("time::uptime", exactly(0), H::TimeUptime),
        host("schedule::get_entry_type", exactly(1), H::ScheduleGetEntryType),
        host("schedule::get_entry_value", exactly(1), H::ScheduleGetEntryValue),
        host("schedule::get_operation_mode", exactly(1), H::ScheduleGetOperationMode),
        host("operation_mode::get_state", exactly(1), H::OperationModeGetState),
        host("operation_mode::set_state", exactly(2), H::OperationModeSetState),
        host("schedule::get_next_activation_ts", exactly(1), H::ScheduleGetNextActivationTs),
        host("http::call", exactly(2), H::HttpCall),
        host("std::test", any(), H::StdTest),
        host("json::get", exactly(2), H::JsonGet),
        host("output::toggle", exactly(1), H::OutputToggle),
        host("crypto::rs256_sign", exactly(2), H::CryptoRs256Sign),
        host("math::random", exactly(0), H::MathRandom),
    }};
}();

namespace catalogue_detail {
// Checks at compile time the layout that builtin_natives() and std_function_name() rely on, since
// both index or slice the table without searching it.
constexpr bool well_formed() {
    for (std::size_t i = 0; i < kNativeCatalogue.size(); ++i) {
        const NativeEntry& e = kNativeCatalogue[i];
        // Built-ins must fill exactly the entries below kBuiltinCount; a host row among them, or a
        // built-in after them, fails here.
        if (e.is_builtin() != (i < kBuiltinCount)) return false;
        // For http::call the index is 56, and 56 - 37 gives 19, the value of HttpCall.
        if (!e.is_builtin() && static_cast<std::size_t>(e.host) != i - kBuiltinCount) return false;
        // Starting at i + 1 compares each pair once and keeps an entry from being compared with
        // itself. The comparison crosses both groups, so a host function cannot reuse the name of
        // a built-in.
        for (std::size_t j = i + 1; j < kNativeCatalogue.size(); ++j)
            if (e.name == kNativeCatalogue[j].name) return false;
    }
    return true;
}
// Stops the build when a row is misplaced or a name repeated, so the lookups need no such check at
// run time.
static_assert(well_formed(), "built-ins first, host functions in number order, every name once");
}  // namespace catalogue_detail

// A view into the static table, not a copy, so it stays valid for the whole program and keeps the
// installation order.
constexpr std::span<const NativeEntry> builtin_natives() {
    return std::span<const NativeEntry>(kNativeCatalogue).first(kBuiltinCount);
}

// The name a host number registers under; none outside 0 to 24.
constexpr std::optional<std::string_view> std_function_name(StdFunctionId id) {
    const auto i = static_cast<std::size_t>(id);
    // The enum has a fixed 8-bit underlying type, so a byte such as 200 can be cast to
    // StdFunctionId without matching an enumerator. Without this test it would index past the end
    // of the table.
    if (i >= kHostFunctionCount) return std::nullopt;
    // MathRandom, number 24, gives entry 37 + 24 = 61, the last of the 62.
    return kNativeCatalogue[kBuiltinCount + i].name;
}

}  // namespace qlng
