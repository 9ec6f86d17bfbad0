// JSON text of a tree, written without any third-party library: members in
// their stored order, integers exact, strings escaped. Never fails: invalid
// UTF-8 in a string or key is replaced by U+FFFD, a non-finite number is null.
#pragma once

#include <string>
#include <string_view>

#include "commons/json/value.hpp"

namespace commons::json {

// One line, no spaces.
std::string compact(const Value& value);
// Two-space indentation, ": " after keys, no final line feed.
std::string pretty(const Value& value);

// Appends `text` as a JSON string literal, quotes included.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

}  // namespace commons::json
