/*
 * Feeds pairs of text and type to VariableValue::from_text and checks the typed value with its
 * JSON text, or the exact message of the refusal. Accepted and refused texts sit in two tables,
 * each run row by row through its own parameterized suite. NaN is tested apart because it is
 * checked with isnan rather than by equality, and the locale test stands alone because it changes
 * process state and has to put it back.
 */
#include "commons/descriptors/varval/variable_value.hpp"

#include <clocale>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/needs/needs.hpp"

namespace {

using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::varval::to_json_text;
using commons::descriptors::varval::VariableValue;
using qulang::number::Number;
using T = LogicBlockDescriptorVariableType;

// Spelled out again instead of using the constants in the header, so that a changed wording there
// fails these tests.
const std::string kNotBool = "provided string was not `true` or `false`";
const std::string kEmpty = "cannot parse float from empty string";
const std::string kInvalid = "invalid float literal";

struct Ok {
    T type;
    std::string text;
    VariableValue expected;
    std::string json;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the row in a failure;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const Ok& c, std::ostream* os) { *os << static_cast<int>(c.type) << " '" << c.text << "'"; }

class DescriptorsVarvalOk : public ::testing::TestWithParam<Ok> {};

TEST_P(DescriptorsVarvalOk, ConvertsAndWrites) {
    const auto& c = GetParam();
    auto v = VariableValue::from_text(c.text, c.type);
    // This has to be an ASSERT, since dereferencing v below is undefined when it holds an error.
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*v, c.expected);
    EXPECT_EQ(to_json_text(*v), c.json);
    EXPECT_TRUE(commons::descriptors::varval::to_json(*v).is_string());
}

VariableValue I(std::int64_t i) { return VariableValue(Number::Int(i)); }
VariableValue F(double d) { return VariableValue(Number::Float(d)); }
VariableValue B(bool b) { return VariableValue(Number::Bool(b)); }
VariableValue S(std::string s) { return VariableValue(std::move(s)); }

// Many rows sit on an edge between two paths. 9223372036854775808 is one past the largest int64,
// so the integer parse refuses it and the float path gives 2^63. "-0" is read as an integer and
// loses its sign, while "-0.0" is read as a float and is written as "-0". Enum texts that are not
// int64 integers, such as "1.0" or "12345678901234567890", become 0, and Schedule gives 0 whatever
// its text says.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorsVarvalOk,
    ::testing::Values(
        Ok{T::Boolean, "true", B(true), "\"1\""}, Ok{T::Boolean, "false", B(false), "\"0\""},
        Ok{T::Number, "42", I(42), "\"42\""}, Ok{T::Number, "-5", I(-5), "\"-5\""},
        Ok{T::Number, "+7", I(7), "\"7\""}, Ok{T::Number, "007", I(7), "\"7\""},
        Ok{T::Number, "-0", I(0), "\"0\""},
        Ok{T::Number, "-9223372036854775808", I(std::numeric_limits<std::int64_t>::min()),
           "\"-9223372036854775808\""},
        Ok{T::Number, "9223372036854775807", I(std::numeric_limits<std::int64_t>::max()),
           "\"9223372036854775807\""},
        Ok{T::Number, "9223372036854775808", F(9223372036854775808.0), "\"9223372036854775808\""},
        Ok{T::Number, "-9223372036854775809", F(-9223372036854775808.0), "\"-9223372036854775808\""},
        Ok{T::Number, "1.0", F(1.0), "\"1\""}, Ok{T::Number, "1.5", F(1.5), "\"1.5\""},
        Ok{T::Number, "1.", F(1.0), "\"1\""}, Ok{T::Number, ".5", F(0.5), "\"0.5\""},
        Ok{T::Number, "+.5", F(0.5), "\"0.5\""}, Ok{T::Number, "-.5e1", F(-5.0), "\"-5\""},
        Ok{T::Number, "1e3", F(1000.0), "\"1000\""}, Ok{T::Number, "1E+3", F(1000.0), "\"1000\""},
        Ok{T::Number, "1e21", F(1e21), "\"1000000000000000000000\""},
        Ok{T::Number, "0.001", F(0.001), "\"0.001\""}, Ok{T::Number, "-0.0", F(-0.0), "\"-0\""},
        Ok{T::Number, "1e999", F(std::numeric_limits<double>::infinity()), "\"inf\""},
        Ok{T::Number, "-1e999", F(-std::numeric_limits<double>::infinity()), "\"-inf\""},
        Ok{T::Number, "1e-999", F(0.0), "\"0\""},
        Ok{T::Number, "Infinity", F(std::numeric_limits<double>::infinity()), "\"inf\""},
        Ok{T::Number, "-INF", F(-std::numeric_limits<double>::infinity()), "\"-inf\""},
        Ok{T::String, "", S(""), "\"\""}, Ok{T::String, " x\"y ", S(" x\"y "), "\" x\\\"y \""},
        Ok{T::Enum, "2", I(2), "\"2\""}, Ok{T::Enum, "-1", I(-1), "\"-1\""}, Ok{T::Enum, "+3", I(3), "\"3\""},
        Ok{T::Enum, "abc", I(0), "\"0\""}, Ok{T::Enum, "", I(0), "\"0\""}, Ok{T::Enum, "+", I(0), "\"0\""},
        Ok{T::Enum, "1.0", I(0), "\"0\""}, Ok{T::Enum, "12345678901234567890", I(0), "\"0\""},
        Ok{T::Schedule, "17", I(0), "\"0\""}, Ok{T::OperationMode, "3", I(0), "\"0\""}));

struct Bad {
    T type;
    std::string text;
    std::string message;
};

void PrintTo(const Bad& c, std::ostream* os) { *os << static_cast<int>(c.type) << " '" << c.text << "'"; }

class DescriptorsVarvalBad : public ::testing::TestWithParam<Bad> {};

TEST_P(DescriptorsVarvalBad, RefusesWithExactText) {
    const auto& c = GetParam();
    auto v = VariableValue::from_text(c.text, c.type);
    // The error may only be read when there is no value, so the test stops here if the text was
    // accepted.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.message);
}

// Several of these texts would pass a bare strtod: it skips the space in " 5", reads "0x10" as
// hexadecimal, may accept "nan(1)" and stops quietly at the end of the number in "5 ". They pin
// down that the grammar check comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorsVarvalBad,
    ::testing::Values(
        Bad{T::Boolean, "TRUE", kNotBool}, Bad{T::Boolean, "True", kNotBool},
        Bad{T::Boolean, " true", kNotBool}, Bad{T::Boolean, "1", kNotBool}, Bad{T::Boolean, "", kNotBool},
        Bad{T::Number, "", kEmpty}, Bad{T::Number, "+", kInvalid}, Bad{T::Number, "-", kInvalid},
        Bad{T::Number, "5 ", kInvalid}, Bad{T::Number, " 5", kInvalid}, Bad{T::Number, "1_000", kInvalid},
        Bad{T::Number, "+-5", kInvalid}, Bad{T::Number, "++5", kInvalid}, Bad{T::Number, "0x10", kInvalid},
        Bad{T::Number, ".", kInvalid}, Bad{T::Number, "e5", kInvalid}, Bad{T::Number, "1e", kInvalid},
        Bad{T::Number, "1e+", kInvalid}, Bad{T::Number, "1,5", kInvalid}, Bad{T::Number, "nan(1)", kInvalid},
        Bad{T::Number, "infin", kInvalid}, Bad{T::Number, "abc", kInvalid}));

TEST(DescriptorsVarvalNaN, NanTextsGiveFloatNaN) {
    for (const char* text : {"NaN", "nan", "-nan", "+NAN"}) {
        auto v = VariableValue::from_text(text, T::Number);
        ASSERT_TRUE(v.has_value()) << text;
        // The kind is asserted before as_float() is called, because NaN has no integer form and
        // must arrive as a float.
        ASSERT_TRUE(v->number().is_float()) << text;
        EXPECT_TRUE(std::isnan(v->number().as_float())) << text;
        EXPECT_EQ(to_json_text(*v), "\"NaN\"");
    }
}

TEST(DescriptorsVarvalLocale, IgnoresProcessNumericLocale) {
    // A locale with a decimal comma must not change what "1.5" means.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // A null return means the locale was left as it was, so this path has nothing to restore. The
    // earlier name was copied into a string because a later setlocale call may overwrite the
    // buffer it came from.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        TESTKIT_UNAVAILABLE() << "de_DE locale not installed";
    auto dot = VariableValue::from_text("1.5", T::Number);
    auto comma = VariableValue::from_text("1,5", T::Number);
    // Restored before any assertion, since a failed ASSERT leaves the function and would pass the
    // changed locale on to later tests.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_TRUE(dot.has_value());
    // A strtod that followed this locale would stop at the point and give 1 instead of 1.5.
    EXPECT_EQ(*dot, F(1.5));
    ASSERT_FALSE(comma.has_value());
    EXPECT_EQ(comma.error().message(), kInvalid);
}

}  // namespace
