// The error value that hub-facing commands hand to the UI: a hub problem
// document or a plain text, always written as {"kind", "message"}. Built from
// internal errors at the command boundary; causes never reach the UI.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "commons/json/value.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::error {

// Why a text is not an integer of the wanted type.
struct ParseIntError {
    enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
    Kind kind;
    // "cannot parse integer from empty string", "invalid digit found in string", ...
    std::string_view text() const;
};

// Decimal digits with an optional "+" (or "-" for signed types); nothing else,
// not even white space.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::expected<T, ParseIntError> parse_int(std::string_view s) {
    using K = ParseIntError::Kind;
    if (s.empty()) return std::unexpected(ParseIntError{K::Empty});
    bool negative = false;
    if (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::unexpected(ParseIntError{K::InvalidDigit});
    }
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::unexpected(ParseIntError{K::InvalidDigit});
        const T digit = static_cast<T>(c - '0');
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::unexpected(ParseIntError{K::NegOverflow});
            value = static_cast<T>(value * 10 - digit);
        } else {
            if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::unexpected(ParseIntError{K::PosOverflow});
            value = static_cast<T>(value * 10 + digit);
        }
    }
    return value;
}

// A header value that holds more than visible ASCII and tabs.
struct HeaderToStrError {
    std::string_view text() const { return "failed to convert header to a str"; }
};

// The value as text when every byte is visible ASCII, a space or a tab.
std::expected<std::string_view, HeaderToStrError> header_to_str(std::string_view value);

// A hub problem document as the error carries it: written out once, when the
// error is made (commons::qhub::problem::into_error), since an error only ever
// goes out to the UI or a log and is never read back.
struct ProblemDocument {
    commons::json::Value json;  // the document's JSON form, members in order
    std::string debug;          // its debug rendering, for the display text
    friend bool operator==(const ProblemDocument&, const ProblemDocument&) = default;
};

class Error {
public:
    static Error problem(ProblemDocument problem);
    static Error other(std::string text);

    // Each conversion gives Other with the source's display text.
    explicit Error(const InternalError& error);  // the outermost message only
    explicit Error(const ParseIntError& error);
    explicit Error(const HeaderToStrError& error);

    // 0 for Problem, 1 for Other.
    std::size_t index() const { return value_.index(); }
    bool is_problem() const { return index() == 0; }
    const ProblemDocument* as_problem() const { return std::get_if<ProblemDocument>(&value_); }
    const std::string* as_other() const { return std::get_if<std::string>(&value_); }

    // Other: the text; Problem: "Problem: " + the document's debug form.
    std::string display() const;
    // {"kind": "problem" | "other", "message": document | text}
    nlohmann::ordered_json to_json() const;
    std::string to_json_text() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    explicit Error(std::variant<ProblemDocument, std::string> value) : value_(std::move(value)) {}

    std::variant<ProblemDocument, std::string> value_;
};

}  // namespace commons::error

template <>
struct fmt::formatter<commons::error::Error> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const commons::error::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
