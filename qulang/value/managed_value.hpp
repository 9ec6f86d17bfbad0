// Value handles the application holds. A ManagedValue is released when it is
// destroyed; an UnmanagedValue is released too unless it was handed to a run,
// which takes it over. Scalars only cross by copy; objects never leave a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "commons/result/internal_error.hpp"
#include "qlng/flat.hpp"
#include "qulang/number/number.hpp"

namespace qulang {
class ValueMap;
}

namespace qulang::value {

using commons::error::Result;
using number::Number;

struct ValueDeleter {
    void operator()(qlng_value* v) const { value_destroy(v); }
};
using ValueHandle = std::unique_ptr<qlng_value, ValueDeleter>;

inline constexpr std::string_view kUnsupportedValue = "unsupported value";
inline constexpr std::string_view kNullValue = "Condition failed: `!v.is_null()`";
inline constexpr std::string_view kNotANumber = "not a number type";

// A value meant as an argument of a script call.
class UnmanagedValue {
  public:
    // A deep copy of a scalar: bool, integer, double or string (lossy UTF-8).
    // Fails for a null handle, an object, or a string holding a NUL byte.
    static Result<UnmanagedValue> create(const qlng_value* source);

    explicit UnmanagedValue(std::uint16_t v);
    // Cut at the first NUL byte, since the core takes NUL-terminated texts.
    explicit UnmanagedValue(std::string_view text);
    UnmanagedValue(ValueMap&& map);

    const qlng_value* get() const { return handle_.get(); }
    // Hands the handle over; the caller (a run) now owns it.
    qlng_value* release() { return handle_.release(); }

  private:
    explicit UnmanagedValue(qlng_value* owned) : handle_(owned) {}
    ValueHandle handle_;
};

class ManagedValue {
  public:
    static ManagedValue from_num(const Number& n);
    // Fails for a text holding a NUL byte.
    static Result<ManagedValue> from_str(std::string_view text);

    // Takes ownership of `owned`.
    explicit ManagedValue(qlng_value* owned) : handle_(owned) {}
    ManagedValue(UnmanagedValue&& v) : handle_(v.release()) {}

    // Bool, Int or Float; "not a number type" for anything else.
    Result<Number> as_number() const;

    qlng_value* get() const { return handle_.get(); }
    qlng_value* release() { return handle_.release(); }

  private:
    ValueHandle handle_;
};

}  // namespace qulang::value
