// ASCII case for protocol texts (header names, URL schemes, keywords): only
// A-Z and a-z fold; every other byte, UTF-8 included, compares as itself, so
// the answer never depends on the process locale.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace commons::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Orders as if both texts were lower-cased; bytes compare unsigned.
constexpr std::strong_ordering ascii_icompare(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) return x <=> y;
    }
    return a.size() <=> b.size();
}

// A comparator for maps keyed by header names and the like.
struct AsciiILess {
    using is_transparent = void;
    constexpr bool operator()(std::string_view a, std::string_view b) const {
        return ascii_icompare(a, b) < 0;
    }
};

inline std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace commons::text
