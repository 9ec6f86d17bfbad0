/*
 * Measures the age of the process with the steady clock, which changes to the system time do not
 * move, so results never go backwards.
 */
#include <chrono>

#include "commons/logger/log.hpp"
#include "qulang/number/number.hpp"
#include "qulang/stdimpl/natives.hpp"
#include "qulang/value/host_args.hpp"

namespace qulang::stdimpl::uptime {

const std::chrono::steady_clock::time_point START_TIME = std::chrono::steady_clock::now();

std::int32_t uptime(std::uint8_t, qlng_value*, qlng_value* ret, void*) {
    if (ret == nullptr) {
        QLOG_ERROR(kTarget, "uptime: ret_val argument is required");
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    const auto elapsed = std::chrono::steady_clock::now() - START_TIME;
    // The cast drops the fraction: 1.9 ms is reported as 1.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    value_set_number(ret, number::Number::Int(static_cast<std::int64_t>(ms)));
    return 0;
}

}  // namespace qulang::stdimpl::uptime
