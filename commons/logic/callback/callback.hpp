// One pending call of a script function, and the messages that reach the
// block-callback processor over its unbounded channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/concurrency/channel.hpp"
#include "commons/datetime/date_time.hpp"
#include "commons/logic/block/block_id.hpp"
#include "qulang/value/managed_value.hpp"

namespace commons::logic::callback {

inline constexpr std::string_view kLogTarget = "commons::logic::callback";

// Process-wide; each callback takes the current value and advances it by one.
extern std::atomic<std::uint64_t> GLOBAL_CALLBACK_ID_SEQ;

// The function a callback run calls instead of the script's main code.
struct CallbackInvocation {
    std::vector<qulang::value::UnmanagedValue> args;
    std::uint64_t function_id = 0;
};

struct Callback {
    commons::logic::block::BlockId block_id;
    std::optional<CallbackInvocation> invocation;  // taken out whole when the callback runs
    std::uint64_t id = 0;
    commons::datetime::DateTime ts;

    // A callback with the next id of the counter.
    static Callback make(commons::logic::block::BlockId block_id, CallbackInvocation invocation,
                         commons::datetime::DateTime ts);
};

struct Schedule {
    Callback callback;
};
struct Cancel {
    std::uint64_t id = 0;
};
using CallbackExecutionAction = std::variant<Schedule, Cancel>;
using CallbackSender = commons::concurrency::Sender<CallbackExecutionAction>;

// 2025-03-01 10:20:30.250 UTC: 3, 6 or 9 digits of fraction, none when zero.
std::string display_text(const commons::datetime::DateTime& ts);

// Sends the callback and answers its id; on a closed channel the callback is
// dropped and the id answered all the same.
std::uint64_t schedule(CallbackSender& sender, Callback callback);

}  // namespace commons::logic::callback
