// Helpers for the records' debug texts: Name { field: value, ... }.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace commons::descriptors::block::debug {

// A text in double quotes with backslash escapes.
std::string quoted(std::string_view text);

template <class T, class F>
std::string list(const std::vector<T>& items, F&& item_text) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += item_text(items[i]);
    }
    return out + "]";
}

template <class T, class F>
std::string optional(const std::optional<T>& value, F&& item_text) {
    return value ? "Some(" + item_text(*value) + ")" : std::string("None");
}

// Record name plus fields; an empty field list gives "Name".
std::string record(std::string_view name,
                   const std::vector<std::pair<std::string_view, std::string>>& fields);

}  // namespace commons::descriptors::block::debug
