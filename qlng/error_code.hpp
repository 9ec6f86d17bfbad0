// Loader and run-time codes of the script core, named for C++; the values are
// the ones the flat interface exports. 313 is also every native's code for a
// bad argument; host functions may return any other non-zero code.
#pragma once

#include <cstdint>

#include "qlng/flat.hpp"

namespace qlng::code {

inline constexpr std::int32_t kOk = QLNG_RESULT_OK;
inline constexpr std::int32_t kChecksum = QLNG_RESULT_CHECKSUM;
inline constexpr std::int32_t kOperation = QLNG_RESULT_OPERATION;
inline constexpr std::int32_t kConditionNotBool = QLNG_RESULT_CONDITION_NOT_BOOL;
inline constexpr std::int32_t kLocal = QLNG_RESULT_LOCAL;
inline constexpr std::int32_t kNoNative = QLNG_RESULT_NO_NATIVE;
inline constexpr std::int32_t kNoFunction = QLNG_RESULT_NO_FUNCTION;
inline constexpr std::int32_t kStackEmpty = QLNG_RESULT_STACK_EMPTY;
inline constexpr std::int32_t kConstIndex = QLNG_RESULT_CONST_INDEX;
inline constexpr std::int32_t kUnknownOpcode = QLNG_RESULT_UNKNOWN_OPCODE;
inline constexpr std::int32_t kMagic = QLNG_RESULT_MAGIC;
inline constexpr std::int32_t kTruncated = QLNG_RESULT_TRUNCATED;
inline constexpr std::int32_t kBadArgument = QLNG_RESULT_BAD_ARGUMENT;
inline constexpr std::int32_t kCallDepth = QLNG_RESULT_CALL_DEPTH;
inline constexpr std::int32_t kDupEmpty = QLNG_RESULT_DUP_EMPTY;
inline constexpr std::int32_t kLocalType = QLNG_RESULT_LOCAL_TYPE;
inline constexpr std::int32_t kJumpTarget = QLNG_RESULT_JUMP_TARGET;
inline constexpr std::int32_t kVersion = QLNG_RESULT_VERSION;
inline constexpr std::int32_t kNotRegistered = QLNG_RESULT_NOT_REGISTERED;

}  // namespace qlng::code
