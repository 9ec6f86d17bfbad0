// Decimal number parsing, integers with the standard texts of their failures,
// for headers, file names and typed values: the whole text must be the number.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace commons::text {

// Why a text is not an integer of the wanted type.
struct ParseIntError {
    enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
    Kind kind;
    // "cannot parse integer from empty string", "invalid digit found in string",
    // "number too large to fit in target type", "number too small to fit in target type"
    std::string_view text() const;
    friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

namespace detail {

template <class T>
std::expected<T, ParseIntError> accumulate(std::string_view digits, bool negative) {
    using K = ParseIntError::Kind;
    T value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(ParseIntError{K::InvalidDigit});
        const T digit = static_cast<T>(c - '0');
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + digit) / 10)
                return std::unexpected(ParseIntError{K::NegOverflow});
            value = static_cast<T>(value * 10 - digit);
        } else {
            if (value > (std::numeric_limits<T>::max() - digit) / 10)
                return std::unexpected(ParseIntError{K::PosOverflow});
            value = static_cast<T>(value * 10 + digit);
        }
    }
    return value;
}

}  // namespace detail

template <class T>
concept ParsableInt = std::integral<T> && !std::same_as<T, bool>;

// One optional "+" (or "-" for signed types), then one or more digits 0-9 and
// nothing else, not even white space. A lone sign is an invalid digit; a "-"
// before an unsigned type is one too. Leading zeros are fine.
template <ParsableInt T>
std::expected<T, ParseIntError> parse_int(std::string_view s) {
    using K = ParseIntError::Kind;
    if (s.empty()) return std::unexpected(ParseIntError{K::Empty});
    bool negative = false;
    if (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::unexpected(ParseIntError{K::InvalidDigit});
    }
    return detail::accumulate<T>(s, negative);
}

// Digits 0-9 only, no sign at all: ports, Content-Length, address parts.
template <ParsableInt T>
std::expected<T, ParseIntError> parse_digits(std::string_view s) {
    if (s.empty()) return std::unexpected(ParseIntError{ParseIntError::Kind::Empty});
    return detail::accumulate<T>(s, false);
}

// A decimal floating-point number as std::from_chars reads it (digits with an
// optional fraction and exponent, "inf", "nan"), with the sign rule of
// parse_int: one optional "+" or "-", not both. None for anything else.
std::optional<double> parse_float(std::string_view s);

}  // namespace commons::text
