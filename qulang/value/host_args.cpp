/*
 * Puts checked C++ access in front of the core's flat value functions. A getter tests the kind
 * first and returns an error text on a mismatch, so the core's own getter is called only for a
 * matching value. The leading :: selects the core function where one of the same name exists in
 * this namespace.
 */
#include "qulang/value/host_args.hpp"

#include "qulang/lib/nul.hpp"
#include "qulang/lib/utf8.hpp"
#include "qulang/value/managed_value.hpp"

namespace qulang {

using commons::error::fail;
using number::Number;

qlng_value* value_get_at(qlng_value* args, std::uint32_t index) { return ::value_ith(args, index); }

Result<bool> value_as_bool(const qlng_value* v) {
    if (!value_is_bool(v)) return fail(std::string(kNotABool));
    return ::value_as_bool(v);
}

Result<Number> value_as_number(const qlng_value* v) {
    // The kind is kept: true becomes a Bool number, not the integer 1.
    if (value_is_bool(v)) return Number::Bool(::value_as_bool(v));
    if (value_is_int(v)) return Number::Int(value_as_int(v));
    if (value_is_float(v)) return Number::Float(value_as_float(v));
    return fail(std::string(value::kNotANumber));
}

Result<std::string> value_as_string(const qlng_value* v) {
    if (!value_is_string(v)) return fail(std::string(kNotAString));
    std::uint32_t length = 0;
    // The length comes with the pointer, so a NUL inside the text does not end the copy.
    const char* bytes = ::value_as_string(v, &length);
    return lossy_utf8(std::string_view(bytes, length));
}

// The slot takes the kind of the number, so Float(2.0) is stored as a float and not as an integer.
void value_set_number(qlng_value* v, const Number& n) {
    switch (n.kind()) {
        case Number::Kind::Int: ::value_set_int(v, n.as_int()); return;
        case Number::Kind::Float: ::value_set_float(v, n.as_float()); return;
        case Number::Kind::Bool: ::value_set_bool(v, n.as_bool()); return;
    }
}

void value_set_string(qlng_value* v, std::string_view text) {
    ::value_set_string(v, until_nul(text).c_str());
}

void value_set_value(qlng_value* destination, const qlng_value* source) {
    ::value_set_value(destination, source);
}

}  // namespace qulang
