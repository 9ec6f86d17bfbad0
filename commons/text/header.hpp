// Checks on HTTP header fields, both ways: what we send must not be able to
// split a message, and what we read is text only when it is visible ASCII.
#pragma once

#include <expected>
#include <string_view>

namespace commons::text {

// A field name: one or more token characters (letters, digits, !#$%&'*+-.^_`|~).
bool is_header_name(std::string_view name);

// A value we may send: no CR, LF or NUL, so a caller's text can never add
// fields or whole requests of its own. Other bytes are left to the peer.
bool is_header_value_safe(std::string_view value);

// A received value that holds more than visible ASCII, spaces and tabs.
struct HeaderToStrError {
    std::string_view text() const { return "failed to convert header to a str"; }
    friend bool operator==(const HeaderToStrError&, const HeaderToStrError&) = default;
};

// The value as text when every byte is visible ASCII, a space or a tab.
std::expected<std::string_view, HeaderToStrError> header_to_str(std::string_view value);

}  // namespace commons::text
