// Typed access to the argument array and return slot a host function gets.
// The handles belong to the running machine: read and set them, never free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"
#include "qlng/flat.hpp"
#include "qulang/number/number.hpp"

namespace qulang {

using commons::error::Result;

inline constexpr std::string_view kNotABool = "not a bool type";
inline constexpr std::string_view kNotAString = "not a string type";

// The handle of argument `index`; the caller keeps it below the count.
qlng_value* value_get_at(qlng_value* args, std::uint32_t index);

Result<bool> value_as_bool(const qlng_value* v);
// Bool, Int or Float; "not a number type" otherwise.
Result<number::Number> value_as_number(const qlng_value* v);
// A copy of the string as lossy UTF-8.
Result<std::string> value_as_string(const qlng_value* v);

void value_set_number(qlng_value* v, const number::Number& n);
// Cut at the first NUL byte, since the core takes NUL-terminated texts.
void value_set_string(qlng_value* v, std::string_view text);
void value_set_value(qlng_value* destination, const qlng_value* source);

}  // namespace qulang
