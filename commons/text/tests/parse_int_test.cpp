/*
 * Compares parsed numbers and failures as text: outcome() gives either the decimal value or the
 * error message, so one Case table covers both for a given type. The integer tables sit at the
 * limits of 8, 16 and 64 bits, where the overflow test before each digit has to be exact.
 * Floating-point parsing has no error texts and is compared as an optional.
 */
#include "commons/text/parse_int.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using commons::text::parse_digits;
using commons::text::parse_int;

// The value as decimal text, or the failure's text.
template <class T>
std::string outcome(const std::expected<T, commons::text::ParseIntError>& r) {
    return r ? std::to_string(+*r) : std::string(r.error().text());
}

// Spelt out here instead of taken from text(), so that a changed wording fails the tests.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kDigit = "invalid digit found in string";
constexpr const char* kLarge = "number too large to fit in target type";
constexpr const char* kSmall = "number too small to fit in target type";

struct Case {
    std::string text;
    std::string expected;
};

TEST(ParseInt, UnsignedEightBit) {
    // "255" passes since 25 is not above (255 - 5) / 10 = 25; "256" fails since 25 is above (255 -
    // 6) / 10 = 24.
    const Case cases[] = {
        {"0", "0"},       {"17", "17"},         {"+17", "17"},
        {"007", "7"},     {"255", "255"},       {"256", kLarge},
        {"1000", kLarge}, {"", kEmpty},         {"+", kDigit},
        {"-", kDigit},    {"-1", kDigit},       {"-0", kDigit},
        {" 1", kDigit},   {"1 ", kDigit},       {"++1", kDigit},
        {"+-1", kDigit},  {"1_0", kDigit},      {"0x1", kDigit},
        {"1.0", kDigit},  {"\xD9\xA1", kDigit}, {std::string("1\0", 2), kDigit},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_int<std::uint8_t>(c.text)), c.expected) << c.text;
}

TEST(ParseInt, SignedEightBit) {
    // Negative values are built downwards from 0, as 128 itself does not fit. For "-128" the test
    // is -12 < (-128 + 8) / 10 = -12, false; for "-129" it is -12 < (-128 + 9) / 10 = -11, true.
    const Case cases[] = {
        {"-128", "-128"}, {"127", "127"}, {"+127", "127"}, {"-0", "0"},     {"-129", kSmall},
        {"128", kLarge},  {"-", kDigit},  {"--1", kDigit}, {"-+1", kDigit}, {"", kEmpty},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_int<std::int8_t>(c.text)), c.expected) << c.text;
}

TEST(ParseInt, SixtyFourBitLimits) {
    // Leading zeros leave the value at 0, so a text with more digits than the limit can still fit.
    const Case signed_cases[] = {
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", kLarge},
        {"-9223372036854775809", kSmall},
        {"000000000000000000000000000042", "42"},
    };
    for (const auto& c : signed_cases)
        EXPECT_EQ(outcome(parse_int<std::int64_t>(c.text)), c.expected) << c.text;
    const Case unsigned_cases[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", kLarge},
        {"-18446744073709551615", kDigit},
    };
    for (const auto& c : unsigned_cases)
        EXPECT_EQ(outcome(parse_int<std::uint64_t>(c.text)), c.expected) << c.text;
}

// The tenth 9 would push 999999999 past 4294967295, and the scan returns there, before it sees the
// "x".
TEST(ParseInt, ReportsTheFirstFaultFromTheLeft) {
    // The overflow is met before the stray letter.
    EXPECT_EQ(outcome(parse_int<std::uint32_t>("99999999999x")), kLarge);
    EXPECT_EQ(outcome(parse_int<std::uint32_t>("9x9999999999")), kDigit);
}

TEST(ParseDigits, TakesNoSign) {
    const Case cases[] = {
        {"0", "0"},     {"65535", "65535"}, {"00080", "80"}, {"65536", kLarge},
        {"+1", kDigit}, {"-1", kDigit},     {"", kEmpty},    {"8 0", kDigit},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_digits<std::uint16_t>(c.text)), c.expected) << c.text;
}

TEST(ParseFloat, TakesOneSignAndTheWholeText) {
    // Exact comparison works because values such as 0.5, 2.5 and 1000 have exact binary forms.
    // "0x10" is refused because from_chars reads the 0 and stops at "x".
    struct FloatCase {
        std::string text;
        std::optional<double> expected;
    } const cases[] = {
        {"0", 0.0},
        {"150", 150.0},
        {"-2.5", -2.5},
        {"+2.5", 2.5},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"+-1", std::nullopt},
        {"-+1", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},  // hexadecimal is not decimal
    };
    for (const auto& c : cases) EXPECT_EQ(commons::text::parse_float(c.text), c.expected) << c.text;
    const auto inf = commons::text::parse_float("+inf");
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf(*inf));
}

}  // namespace
