// Loader and run-time codes of the script core. 313 is also every native's
// code for a bad argument; host functions may return any other non-zero code.
#pragma once

#include <cstdint>

namespace qlng::code {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kChecksum = 301;
inline constexpr std::int32_t kOperation = 302;
inline constexpr std::int32_t kConditionNotBool = 303;
inline constexpr std::int32_t kLocal = 304;
inline constexpr std::int32_t kNoNative = 305;
inline constexpr std::int32_t kNoFunction = 306;
inline constexpr std::int32_t kStackEmpty = 308;
inline constexpr std::int32_t kConstIndex = 309;
inline constexpr std::int32_t kUnknownOpcode = 310;
inline constexpr std::int32_t kMagic = 311;
inline constexpr std::int32_t kTruncated = 312;
inline constexpr std::int32_t kBadArgument = 313;
inline constexpr std::int32_t kCallDepth = 314;
inline constexpr std::int32_t kDupEmpty = 315;
inline constexpr std::int32_t kLocalType = 316;
inline constexpr std::int32_t kJumpTarget = 317;
inline constexpr std::int32_t kVersion = 318;
inline constexpr std::int32_t kNotRegistered = 320;

}  // namespace qlng::code
