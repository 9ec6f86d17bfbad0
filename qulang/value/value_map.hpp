// Handles known to hold a map or an array, with helpers that add text entries.
// A ValueMap owns its handle until it is passed on as a script argument.
#pragma once

#include <string_view>

#include "qlng/flat.hpp"
#include "qulang/value/managed_value.hpp"

namespace qulang {

class ValueMap {
  public:
    // A new value holding an empty map.
    static ValueMap create();

    // Puts a copy of `value` under `key`; an existing key keeps its value.
    // Both texts are cut at their first NUL byte.
    void push_string(std::string_view key, std::string_view value);

    const qlng_value* get() const { return handle_.get(); }
    qlng_value* release() { return handle_.release(); }

  private:
    explicit ValueMap(qlng_value* owned) : handle_(owned) {}
    value::ValueHandle handle_;
};

// A view of a handle that holds an array (for example a return slot after
// value_set_array); it never releases the handle.
class ValueArray {
  public:
    explicit ValueArray(qlng_value* array) : handle_(array) {}

    // Appends a string element (cut at the first NUL byte); nothing when the
    // handle does not hold an array.
    void push_string(std::string_view text);

    qlng_value* get() const { return handle_; }

  private:
    qlng_value* handle_;
};

}  // namespace qulang
