// Writing records: build a nlohmann::ordered_json (keys stay in insertion
// order) and turn it into text here. Pulls in nlohmann/json.hpp, so include it
// from .cpp files only. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace commons::json {

using Json = nlohmann::ordered_json;

// One line, no spaces; invalid UTF-8 in strings is replaced, never thrown on.
std::string to_compact(const Json& json);
// Two-space indentation, ": " after keys, no final line feed.
std::string to_pretty(const Json& json);

// The tree as a writable document; a repeated key keeps its first place and
// its later value.
Json to_json(const Value& value);
// A written document as a tree (no positions): what readers of an already
// parsed document take.
Value from_json(const Json& json);

// Absent optional fields are left out.
template <class T>
void put_optional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}

// Absent optional fields written as null.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace commons::json
