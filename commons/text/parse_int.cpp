/*
 * Holds the texts for integer failures and the floating-point parser, which leaves the reading to
 * std::from_chars and checks signs and leftovers around it.
 */
#include "commons/text/parse_int.hpp"

#include <charconv>

namespace commons::text {

std::string_view ParseIntError::text() const {
    switch (kind) {
        case Kind::Empty: return "cannot parse integer from empty string";
        case Kind::InvalidDigit: return "invalid digit found in string";
        case Kind::PosOverflow: return "number too large to fit in target type";
        case Kind::NegOverflow: return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

std::optional<double> parse_float(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // from_chars refuses "+" but takes "-", so without this test "+-1" would come out as -1.
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // For "1,5" from_chars succeeds with 1 and stops at the comma; the comparison of `end` refuses
    // it.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

}  // namespace commons::text
