// The built-in natives every virtual machine installs. Each checks its
// arguments before touching anything: a bad argument returns 313 and leaves
// the return slot and every object unchanged; extra arguments are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qlng/value.hpp"

namespace qlng {

// Argument count, first argument (null when none), return slot (preset to the
// integer 0 by the caller), the user pointer given at registration.
using NativeFunction = std::int32_t (*)(std::uint8_t argc, Value* args, Value* ret, void* user);

// A built-in that reads its arguments where they lie, so a call whose
// arguments are all locals or constants copies none onto the stack. Same
// checks, codes and effects as the built-in; an argument taken into an object
// is copied, as the stack copy would have been.
using LendingNative = std::int32_t (*)(std::uint8_t argc, const Value* const* args, Value* ret);
// The lending form of a built-in, or null for any other function.
LendingNative lending_form(NativeFunction function);

std::int32_t std_array(std::uint8_t, Value*, Value*, void*);
std::int32_t std_array_len(std::uint8_t, Value*, Value*, void*);
std::int32_t std_array_clear(std::uint8_t, Value*, Value*, void*);
std::int32_t std_array_append(std::uint8_t, Value*, Value*, void*);
std::int32_t std_array_get(std::uint8_t, Value*, Value*, void*);
std::int32_t std_array_put(std::uint8_t, Value*, Value*, void*);
std::int32_t math_round(std::uint8_t, Value*, Value*, void*);
std::int32_t math_abs(std::uint8_t, Value*, Value*, void*);
std::int32_t std_is_bool(std::uint8_t, Value*, Value*, void*);
std::int32_t std_is_number(std::uint8_t, Value*, Value*, void*);
std::int32_t std_is_string(std::uint8_t, Value*, Value*, void*);
std::int32_t time_now(std::uint8_t, Value*, Value*, void*);

namespace map {
std::int32_t map(std::uint8_t, Value*, Value*, void*);
std::int32_t len(std::uint8_t, Value*, Value*, void*);
std::int32_t clear(std::uint8_t, Value*, Value*, void*);
std::int32_t put(std::uint8_t, Value*, Value*, void*);
std::int32_t contains(std::uint8_t, Value*, Value*, void*);
std::int32_t get(std::uint8_t, Value*, Value*, void*);
std::int32_t keys(std::uint8_t, Value*, Value*, void*);
std::int32_t values(std::uint8_t, Value*, Value*, void*);
}  // namespace map

namespace str {
std::int32_t string_fmt(std::uint8_t, Value*, Value*, void*);
std::int32_t string_len(std::uint8_t, Value*, Value*, void*);
std::int32_t string_concat(std::uint8_t, Value*, Value*, void*);
std::int32_t string_trim(std::uint8_t, Value*, Value*, void*);
std::int32_t string_is_number(std::uint8_t, Value*, Value*, void*);
std::int32_t string_number(std::uint8_t, Value*, Value*, void*);
std::int32_t string_count(std::uint8_t, Value*, Value*, void*);
std::int32_t string_replace(std::uint8_t, Value*, Value*, void*);
std::int32_t split_create(std::uint8_t, Value*, Value*, void*);
std::int32_t split_has_next(std::uint8_t, Value*, Value*, void*);
std::int32_t split_next(std::uint8_t, Value*, Value*, void*);
}  // namespace str

namespace base64 {
std::int32_t encode(std::uint8_t, Value*, Value*, void*);
std::int32_t url_encode(std::uint8_t, Value*, Value*, void*);
}  // namespace base64

namespace http {
std::int32_t client(std::uint8_t, Value*, Value*, void*);
std::int32_t request_header(std::uint8_t, Value*, Value*, void*);
std::int32_t request_body(std::uint8_t, Value*, Value*, void*);
std::int32_t set_method(std::uint8_t, Value*, Value*, void*);
}  // namespace http

}  // namespace qlng
