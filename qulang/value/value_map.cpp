/*
 * Fills maps and arrays with text by handing NUL-cut strings to the core's C calls.
 */
#include "qulang/value/value_map.hpp"

#include "qulang/lib/nul.hpp"

namespace qulang {

ValueMap ValueMap::create() { return ValueMap(value_map()); }

void ValueMap::push_string(std::string_view key, std::string_view value) {
    // The temporary is destroyed on return, so the map needs its own copy.
    const value::ValueHandle temporary(value_create_str(until_nul(value).c_str()));
    value_map_put(handle_.get(), until_nul(key).c_str(), temporary.get());
}

void ValueArray::push_string(std::string_view text) {
    value_array_add_string(handle_, until_nul(text).c_str());
}

}  // namespace qulang
