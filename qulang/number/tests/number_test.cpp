/*
 * Pins down the text and JSON forms of numbers with a table of exact strings, then checks by
 * parsing back that extreme doubles lose nothing. A last test covers the kinds and equality. The
 * table compares texts and not numbers, which lets NaN have rows although it never equals itself.
 */
#include "qulang/number/number.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using qulang::number::Number;
using qulang::number::to_json_text;
using qulang::number::to_string;

struct TextCase {
    Number number;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter by its
// expected text in place of raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class NumberText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberText, WritesTextAndQuotedJson) {
    const auto& c = GetParam();
    EXPECT_EQ(to_string(c.number), c.text);
    EXPECT_EQ(to_json_text(c.number), "\"" + c.text + "\"");
}

const double kInf = std::numeric_limits<double>::infinity();

// Rows worth knowing: 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is already
// 9007199254740992 before formatting. Negative zero keeps its sign, while NaN loses it. 1e21 and
// 1e-7 must be written out in full, without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    ::testing::Values(
        TextCase{Number::Int(0), "0"}, TextCase{Number::Int(5), "5"}, TextCase{Number::Int(-42), "-42"},
        TextCase{Number::Int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        TextCase{Number::Int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        TextCase{Number::Float(1.0), "1"}, TextCase{Number::Float(2.0), "2"},
        TextCase{Number::Float(0.1), "0.1"}, TextCase{Number::Float(1.5), "1.5"},
        TextCase{Number::Float(0.001), "0.001"}, TextCase{Number::Float(-2.25), "-2.25"},
        TextCase{Number::Float(1e21), "1000000000000000000000"}, TextCase{Number::Float(1e-7), "0.0000001"},
        TextCase{Number::Float(0.1 + 0.2), "0.30000000000000004"},
        TextCase{Number::Float(9007199254740993.0), "9007199254740992"}, TextCase{Number::Float(-0.0), "-0"},
        TextCase{Number::Float(0.0), "0"}, TextCase{Number::Float(std::nan("")), "NaN"},
        TextCase{Number::Float(-std::nan("")), "NaN"}, TextCase{Number::Float(kInf), "inf"},
        TextCase{Number::Float(-kInf), "-inf"}, TextCase{Number::Bool(true), "1"},
        TextCase{Number::Bool(false), "0"}));

TEST(NumberTextForm, ExtremeDoublesRoundTrip) {
    // These are the longest texts the formatter has to fit: the largest magnitudes need 309
    // digits, and the smallest subnormal has a long run of zeros after the point.
    for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()}) {
        const std::string text = to_string(Number::Float(v));
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        // Exact equality is intended: a shortest round-trip text must parse back to the very same
        // double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

TEST(NumberKinds, KindsAndEqualityKeepTheirType) {
    EXPECT_EQ(Number::Int(1).kind(), Number::Kind::Int);
    EXPECT_EQ(Number::Float(1).kind(), Number::Kind::Float);
    EXPECT_EQ(Number::Bool(true).kind(), Number::Kind::Bool);
    EXPECT_EQ(static_cast<int>(Number::Kind::Bool), 2);
    // Equality compares the kind first, so 1, 1.0 and true are three different numbers even though
    // their texts are all "1".
    EXPECT_NE(Number::Int(1), Number::Float(1.0));
    EXPECT_NE(Number::Int(1), Number::Bool(true));
    EXPECT_EQ(Number::Float(2.5), Number::Float(2.5));
}

}  // namespace
