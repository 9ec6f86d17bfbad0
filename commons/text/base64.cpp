/*
 * Turns bytes into base64 text and back, in the standard or the URL alphabet, with or without
 * padding. Both directions gather three bytes or four characters in one 24-bit number and split it
 * the other way. Encoding has no error result, while decoding stops at the first problem and
 * returns its kind and position instead of partial output. The decoding tables are built from the
 * encoding alphabets at compile time, so the two cannot drift apart.
 */
#include "commons/text/base64.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace commons::text {
namespace {

// A character's index is its 6-bit value, so the order matters: "A" is 0 and "/" is 63.
constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view digits(Base64Alphabet alphabet) {
    return alphabet == Base64Alphabet::Url ? kUrl : kStandard;
}

// The value of each character, -1 where the alphabet has none.
using Table = std::array<std::int8_t, 256>;
constexpr Table make_table(std::string_view chars) {
    Table t{};
    for (auto& v : t) v = -1;
    // The cast to unsigned char keeps bytes above 127 from becoming negative indexes where char is
    // signed.
    for (std::size_t i = 0; i < chars.size(); ++i)
        t[static_cast<unsigned char>(chars[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlTable = make_table(kUrl);

std::unexpected<Base64Error> error(Base64Error::Kind kind, Base64Padding padding, std::size_t position) {
    return std::unexpected(Base64Error{kind, padding, position});
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet,
                          Base64Padding padding) {
    const std::string_view chars = digits(alphabet);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Unpadded output may
    // be up to two shorter.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes of "Man", 4D 61 6E in hex, split into 19, 22, 5 and 46, which gives "TWFu".
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(chars[(n >> 18) & 0x3F]);
        out.push_back(chars[(n >> 12) & 0x3F]);
        out.push_back(chars[(n >> 6) & 0x3F]);
        out.push_back(chars[n & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // The absent bytes count as zero bits. One byte "M" gives "TQ" and two bytes "Ma" give "TWE",
    // before any padding.
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(chars[(n >> 18) & 0x3F]);
    out.push_back(chars[(n >> 12) & 0x3F]);
    if (rest == 2) out.push_back(chars[(n >> 6) & 0x3F]);
    if (padding == Base64Padding::Padded) out.append(rest == 1 ? "==" : "=");
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                         alphabet, padding);
}

std::string Base64Error::text() const {
    switch (kind) {
        case Kind::Length:
            return padding == Base64Padding::Padded ? "invalid base64: length is not a multiple of 4"
                                                    : "invalid base64: incomplete last group";
        case Kind::Character: return "invalid base64: unexpected character at " + std::to_string(position);
        case Kind::AfterPadding: return "invalid base64: data after padding";
    }
    // Reached only if kind holds a value outside the enumeration.
    return "invalid base64";
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text,
                                                                    Base64Alphabet alphabet,
                                                                    Base64Padding padding) {
    using K = Base64Error::Kind;
    const Table& table = alphabet == Base64Alphabet::Url ? kUrlTable : kStandardTable;
    const bool padded = padding == Base64Padding::Padded;
    // Unpadded, a last group of one character carries no whole byte.
    if (padded ? text.size() % 4 != 0 : text.size() % 4 == 1) return error(K::Length, padding, text.size());

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::size_t group = std::min<std::size_t>(4, text.size() - i);
        const bool last = i + group == text.size();
        std::uint32_t n = 0;
        std::size_t pad = 0;
        for (std::size_t k = 0; k < group; ++k) {
            const char c = text[i + k];
            // "=" may only fill the last one or two places of the last group.
            if (padded && c == '=' && last && k >= 2) {
                // A pad still shifts in six zero bits, so the characters before it keep their
                // places in the 24-bit number.
                ++pad;
                n <<= 6;
                continue;
            }
            // "TQ=x" fails here at position 3. A "=" in an earlier group, or in the first two
            // places of the last, gets the Character error below instead.
            if (pad > 0) return error(K::AfterPadding, padding, i + k);
            const std::int8_t v = table[static_cast<unsigned char>(c)];
            if (v < 0) return error(K::Character, padding, i + k);
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // Moves a short unpadded group up to 24 bits: two characters shift by 12, three by 6, a
        // full group by 0.
        n <<= 6 * (4 - group);
        // Counts whole bytes from the real characters: 2 give 12 / 8 = 1, 3 give 18 / 8 = 2 and 4
        // give 3. The checks above leave at least two, so the first byte is written without a
        // test.
        const std::size_t bytes = (group - pad) * 6 / 8;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (bytes > 1) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (bytes > 2) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace commons::text
