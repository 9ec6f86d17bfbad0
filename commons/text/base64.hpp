// Base64 in the two alphabets of RFC 4648: standard ("+/") and URL-safe
// ("-_"), padded or not. Decoding is strict: one alphabet, no white space, no
// padding where none belongs; bits left over in the last group are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace commons::text {

enum class Base64Alphabet : std::uint8_t { Standard, Url };

// Padded: "=" fills the last group to four characters (and decoding requires
// it); Unpadded: no "=" at all (and decoding refuses it).
enum class Base64Padding : std::uint8_t { Padded, Unpadded };

std::string base64_encode(std::span<const std::uint8_t> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Padded);
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Padded);

// Why a text is not base64; `position` is the offset of the offending character.
struct Base64Error {
    enum class Kind : std::uint8_t { Length, Character, AfterPadding };
    Kind kind;
    Base64Padding padding;
    std::size_t position = 0;

    // "invalid base64: length is not a multiple of 4", "invalid base64:
    // unexpected character at 5", "invalid base64: data after padding", ...
    std::string text() const;
    friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// The bytes of `text`; an empty text is the empty byte string.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard,
    Base64Padding padding = Base64Padding::Padded);

}  // namespace commons::text
