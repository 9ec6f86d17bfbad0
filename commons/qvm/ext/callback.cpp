// The block's one pending callback.
#include <chrono>
#include <cmath>
#include <limits>

#include "commons/datetime/date_time.hpp"
#include "commons/qvm/ext/conventions.hpp"
#include "commons/qvm/ext/functions.hpp"
#include "qulang/lib/nul.hpp"

namespace commons::qvm::ext {

using commons::datetime::DateTime;
using commons::logic::state::StateKey;
using detail::arg;
using detail::has_args;
using detail::refuse;
namespace cb = commons::logic::callback;

namespace {

// The delay in whole milliseconds: floats cut toward zero, booleans 0 or 1.
std::optional<std::int64_t> delay_ms(const qulang::number::Number& n) {
    // Integers return before any conversion to double, which would round values beyond 2^53.
    if (n.is_int()) return n.as_int();
    if (n.is_bool()) return n.as_bool() ? 1 : 0;
    // 1.9 becomes 1 and -1.9 becomes -1. The range test below is negated as a whole so that NaN,
    // which fails both comparisons, is refused too; casting it to an integer would be undefined.
    const double d = std::trunc(n.as_float());
    // 2^63 itself does not fit.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Adds a delay, which may be negative, to a time kept as seconds plus non-negative nanoseconds.
// For -1500 ms at nanos 200'000'000, the parts are -1 s and -300'000'000 ns; the borrow makes them
// -2 s and 700'000'000 ns, which is the same -1.3 s.
std::optional<DateTime> due_at(DateTime now, std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t nanos = static_cast<std::int64_t>(now.nanos) + (ms % 1000) * 1'000'000;
    // The remainder is less than one second either way, so with now.nanos below a second a single
    // borrow or carry is enough.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= 1;
    } else if (nanos >= 1'000'000'000) {
        nanos -= 1'000'000'000;
        seconds += 1;
    }
    std::int64_t total;
    if (__builtin_add_overflow(now.seconds, seconds, &total)) return std::nullopt;
    // Beyond what an RFC 3339 date can say.
    constexpr std::int64_t kMin = -62135596800;  // 0001-01-01
    constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59
    if (total < kMin || total > kMax) return std::nullopt;
    return DateTime{total, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

namespace callback {

// Arguments, pending state and delay are all checked before anything is stored, so a refusal up to
// that point leaves the block's state as it was. Only then is the marker written and the callback
// sent.
std::int32_t set(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    const char* T = kCallbackTarget;
    return detail::guarded(T, "callback", [&] {
        QLOG_DEBUG(T, "callback called");
        if (!has_args(argc, args, 2)) return refuse(T, "callback: two arguments required");
        if (user == nullptr) return refuse(T, "callback: usr argument is required");
        // The cast is unchecked: this function must be registered with a CallbackContext as its
        // user pointer.
        auto& ctx = *static_cast<CallbackContext*>(user);
        auto delay = qulang::value_as_number(arg(args, 0));
        if (!delay) return refuse(T, "incorrect type specified");
        auto name = qulang::value_as_string(arg(args, 1));
        if (!name) return refuse(T, "incorrect type specified");
        QLOG_INFO(T, "Scheduling callback {}", *name);
        if (qulang::find_nul(*name)) return refuse(T, "callback: function name holds a NUL byte");
        // Only the id derived from the name goes into the invocation. Whether such a function
        // exists is not checked here.
        const auto function_id = qulang::vm::VirtualMachine::calculate_function_id(*name);
        cb::CallbackInvocation invocation;
        invocation.function_id = function_id;
        // Arguments after the name are copied in order because the callback runs after this call:
        // with argc 4, indexes 2 and 3 become positions 0 and 1 of invocation.args.
        for (std::uint32_t i = 2; i < argc; ++i) {
            auto copy = qulang::value::UnmanagedValue::create(arg(args, i));
            if (!copy) return refuse(T, "Incorrect type specified for argument " + std::to_string(i));
            invocation.args.push_back(std::move(*copy));
        }
        if (ctx.state.get(StateKey::PendingCallback()))
            return refuse(T, "There must be at most one callback scheduled for execution for a given block");
        QLOG_DEBUG(T, "Scheduling callback..");
        const auto ms = delay_ms(*delay);
        // The delay counts from this moment. A delay that does not fit in milliseconds and a date
        // out of range end in the same refusal.
        const auto due = ms ? due_at(DateTime::now(), *ms) : std::nullopt;
        if (!due) return refuse(T, "callback: delay out of range");
        auto callback =
            cb::Callback::make(commons::logic::block::BlockId{ctx.block_id}, std::move(invocation), *due);
        // Read now because the callback is moved away in the send below, while the marker needs
        // its id.
        const std::uint64_t id = callback.id;
        // The marker goes first: a callback run may start before send returns,
        // and it removes the marker when it starts.
        ctx.state.put(StateKey::PendingCallback(), static_cast<std::int64_t>(id));
        QLOG_DEBUG(cb::kLogTarget, "Scheduling callback - {}", cb::display_text(callback.ts));
        if (!ctx.sender.send(cb::CallbackExecutionAction(cb::Schedule{std::move(callback)}))) {
            // Nobody will run it, so nothing is pending.
            ctx.state.remove(StateKey::PendingCallback());
            return refuse(T, "callback: the callback processor has stopped");
        }
        QLOG_INFO(T, "Scheduling callback.. - done");
        return 0;
    });
}

// Removes the marker and asks for the callback it names to be cancelled. Having nothing pending,
// or no context, counts as success, so scripts may call it at any time.
std::int32_t clear(std::uint8_t, qlng_value*, qlng_value*, void* user) {
    const char* T = kCallbackTarget;
    return detail::guarded(T, "clear_callback", [&] {
        QLOG_DEBUG(T, "clear_callback called");
        if (user == nullptr) return 0;
        auto& ctx = *static_cast<CallbackContext*>(user);
        const auto removed = ctx.state.remove(StateKey::PendingCallback());
        // The marker holds the id as a signed integer, as set stored it; casting back restores the
        // same 64 bits. Anything else is removed without a cancel message.
        if (removed && removed->is_number() && removed->number().is_int()) {
            const auto id = static_cast<std::uint64_t>(removed->number().as_int());
            QLOG_DEBUG(cb::kLogTarget, "Cancelling callback - {}", id);
            (void)ctx.sender.send(cb::CallbackExecutionAction(cb::Cancel{id}));
        }
        return 0;
    });
}

}  // namespace callback
}  // namespace commons::qvm::ext
