// The host functions, each with the core's native signature. None throws:
// every failure inside becomes 313 with one error line, or a logged outcome.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "commons/logic_config/schedules/schedule.hpp"
#include "qlng/flat.hpp"

namespace commons::qvm::ext {

#define QVM_HOST_FN(name) std::int32_t name(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user)

namespace config {
QVM_HOST_FN(get);
}
namespace input {
QVM_HOST_FN(get);
QVM_HOST_FN(value);
QVM_HOST_FN(channel);
}  // namespace input
namespace state {
QVM_HOST_FN(get);
QVM_HOST_FN(set);
}  // namespace state
namespace register_ {
QVM_HOST_FN(set);
}
namespace output {
QVM_HOST_FN(get);
QVM_HOST_FN(set);
QVM_HOST_FN(toggle);
}  // namespace output
namespace schedule {
QVM_HOST_FN(get_entry_type);
QVM_HOST_FN(get_entry_value);
QVM_HOST_FN(get_operation_mode);
QVM_HOST_FN(get_next_activation_ts);

// Seconds since local midnight of `now`.
std::uint32_t time_of_day(std::time_t now);
// The Unix time of the schedule's next boundary strictly after `now`, in the
// local zone (TZ honoured). A wall time the zone skips gives the instant the
// gap ends; one it has twice, the earlier.
std::int64_t next_activation(const commons::logic_config::schedules::Schedule& schedule, std::time_t now);
}  // namespace schedule
namespace operation_mode {
QVM_HOST_FN(get_state);
QVM_HOST_FN(set_state);
}  // namespace operation_mode
namespace callback {
QVM_HOST_FN(set);
QVM_HOST_FN(clear);
}  // namespace callback
namespace http {
QVM_HOST_FN(call);
}
namespace crypto {
QVM_HOST_FN(rs256_sign);
// The base64url (unpadded) RS256 signature of `data`, or the error text.
std::optional<std::string> sign(const std::string& data, const std::string& pem, std::string& error);
}  // namespace crypto

#undef QVM_HOST_FN

}  // namespace commons::qvm::ext
