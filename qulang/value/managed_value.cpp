/*
 * Creates new core handles from borrowed values, numbers, texts and maps, and puts each into an
 * owning wrapper. The factories that return a Result report a NUL in a text, while the
 * constructors have no way to report one and cut the text there instead.
 */
#include "qulang/value/managed_value.hpp"

#include <string>

#include "qulang/lib/nul.hpp"
#include "qulang/lib/utf8.hpp"
#include "qulang/value/host_args.hpp"
#include "qulang/value/value_map.hpp"

namespace qulang::value {

using commons::error::fail;

// Makes a new handle by kind and leaves the source as it is. Null is refused before any kind test,
// and a value that is no bool, int, float or string ends in the unsupported error.
Result<UnmanagedValue> UnmanagedValue::create(const qlng_value* source) {
    if (source == nullptr) return fail(std::string(kNullValue));
    if (value_is_bool(source)) return UnmanagedValue(value_create_bool(::value_as_bool(source)));
    if (value_is_int(source)) return UnmanagedValue(value_create_int(value_as_int(source)));
    if (value_is_float(source)) return UnmanagedValue(value_create_float(value_as_float(source)));
    if (value_is_string(source)) {
        std::uint32_t length = 0;
        const char* bytes = ::value_as_string(source, &length);
        const std::string text = lossy_utf8(std::string_view(bytes, length));
        // c_str() would silently lose all text behind a NUL, so the copy is refused with the NUL's
        // position.
        if (const auto pos = find_nul(text)) return fail(nul_error(*pos));
        return UnmanagedValue(value_create_str(text.c_str()));
    }
    return fail(std::string(kUnsupportedValue));
}

UnmanagedValue::UnmanagedValue(std::uint16_t v) : handle_(value_create_int(v)) {}

UnmanagedValue::UnmanagedValue(std::string_view text) : handle_(value_create_str(until_nul(text).c_str())) {}

// The map gives up its handle through release(), hence the rvalue parameter: the caller's map is
// used up.
UnmanagedValue::UnmanagedValue(ValueMap&& map) : handle_(map.release()) {}

ManagedValue ManagedValue::from_num(const Number& n) {
    switch (n.kind()) {
        case Number::Kind::Int: return ManagedValue(value_create_int(n.as_int()));
        case Number::Kind::Float: return ManagedValue(value_create_float(n.as_float()));
        // Leaves the switch for the return below, so the function has a return on every path.
        case Number::Kind::Bool: break;
    }
    return ManagedValue(value_create_bool(n.as_bool()));
}

Result<ManagedValue> ManagedValue::from_str(std::string_view text) {
    if (const auto pos = find_nul(text)) return fail(nul_error(*pos));
    // A view need not end in a NUL; the temporary string supplies the terminator that the core
    // reads up to.
    return ManagedValue(value_create_str(std::string(text).c_str()));
}

Result<Number> ManagedValue::as_number() const { return qulang::value_as_number(handle_.get()); }

}  // namespace qulang::value
