// The wrapper's own natives, with the core's native signature. Each reports a
// bad argument with 313 after its log record; none aborts on script input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "qlng/flat.hpp"

namespace qulang::stdimpl {

namespace uptime {
// Taken once while the process loads, before main runs.
extern const std::chrono::steady_clock::time_point START_TIME;
inline constexpr const char* kTarget = "qulang::stdimpl::uptime";
// time::uptime(): whole milliseconds since START_TIME.
std::int32_t uptime(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user);
}  // namespace uptime

namespace random {
inline constexpr const char* kTarget = "qulang::stdimpl::random";
// math::random(): a double in [0, 1) from this thread's generator.
std::int32_t random(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user);
}  // namespace random

namespace print {
// std::print(values...): one line on standard output, written at once.
std::int32_t print(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user);
}  // namespace print

namespace json {
inline constexpr const char* kTarget = "qulang::stdimpl::json";
// Documents nested deeper than this are refused before parsing: the text may
// come from a remote body, and the walks below recurse.
inline constexpr std::size_t kMaxDepth = 256;
// json::get(json text, path).
std::int32_t get(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user);
}  // namespace json

}  // namespace qulang::stdimpl
