#include "qulang/number/number.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace qulang::number {

std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Fixed notation of the largest double needs 309 digits, of the smallest
    // subnormal 2 + 323 + 17; 400 covers both with the sign.
    std::array<char, 400> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return std::string(buf.data(), res.ptr);
}

std::string to_string(const Number& n) {
    switch (n.kind()) {
        case Number::Kind::Int: return std::to_string(n.as_int());
        case Number::Kind::Float: return float_text(n.as_float());
        case Number::Kind::Bool: return n.as_bool() ? "1" : "0";
    }
    return {};
}

std::string to_json_text(const Number& n) {
    // The text form holds only digits, '-', '.', letters: nothing to escape.
    std::string text = "\"";
    text += to_string(n);
    text += '"';
    return text;
}

}  // namespace qulang::number
