/*
 * Stateless byte scans over header fields: names are matched against a set of allowed characters,
 * values to send against three forbidden ones.
 */
#include "commons/text/header.hpp"

#include <algorithm>

namespace commons::text {
namespace {

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool is_header_name(std::string_view name) {
    // all_of holds for an empty range, so the empty name needs its own test.
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

bool is_header_value_safe(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::expected<std::string_view, HeaderToStrError> header_to_str(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return std::unexpected(HeaderToStrError{});
    }
    // The view returned is the caller's own, so it lasts no longer than the bytes behind `value`.
    return value;
}

}  // namespace commons::text
