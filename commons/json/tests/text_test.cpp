/*
 * Checks the JSON text writer by comparing its exact bytes with the expected ones. Values come
 * either from text, through a helper that also runs the parser, or straight from the Value
 * factories where no JSON text could express the input, such as NaN or broken UTF-8. Two of the
 * tests also feed written text back to the parser, which holds writer and reader to each other.
 */
#include "commons/json/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cj = commons::json;

namespace {

// A failed parse is recorded but does not stop the test: the caller gets a null Value and then
// reports a text mismatch as well.
cj::Value parsed(std::string_view text) {
    auto v = cj::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : cj::Value();
}

TEST(Text, CompactKeepsMemberOrderAndDuplicates) {
    // These texts are already in compact form, so each must come back byte for byte. The third
    // holds 18446744073709551615, which a detour through a double would round to 2^64.
    const std::vector<std::string> texts = {
        R"({"z":1,"a":2,"m":{"y":true,"b":null}})",
        R"({"a":1,"a":2})",
        R"([1,-2,18446744073709551615,-9223372036854775808,"x",[],{}])",
        R"({"address":"h","alias":"a","user":"u","id":"i"})",
    };
    for (const auto& text : texts) EXPECT_EQ(cj::compact(parsed(text)), text);
}

TEST(Text, FloatsStayFloatsAndNonFiniteIsNull) {
    struct Case {
        double value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {5.0, "5.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(cj::compact(cj::Value::from_f64(c.value)), c.text) << c.value;
    // What the writer wrote reads back as the same number.
    EXPECT_EQ(parsed(cj::compact(cj::Value::from_f64(0.1))).as_f64(), 0.1);
}

TEST(Text, StringsAreEscapedAndInvalidUtf8Replaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The literal with `\xff` is split before the `b`, because `b` is a hex digit and would
    // otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"zażółć €𝄞", "\"zażółć €𝄞\""},
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong: two bad bytes
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xe2\x82", "\"\xEF\xBF\xBD\""},                              // truncated at the end
        {"\xe2\x82x", "\"\xEF\xBF\xBDx\""},                            // truncated, then ASCII
        {"\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(cj::quoted(c.in), c.out) << c.in;
    // Keys are strings too.
    auto v = cj::Value::object({{"k\xff", cj::Value()}});
    EXPECT_EQ(cj::compact(v), "{\"k\xEF\xBF\xBD\":null}");
    // The replaced text is always valid for the kit's own strict parser.
    EXPECT_TRUE(cj::parse(cj::compact(cj::Value::from_string("\xff\xfe\xc3"))));
}

TEST(Text, PrettyIndentsByTwoWithoutFinalLineFeed) {
    // Empty containers stay closed up at any depth, as `[]` and `{}` show here.
    EXPECT_EQ(cj::pretty(parsed(R"({"a":[1,{"b":[]}],"c":{}})")),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
    EXPECT_EQ(cj::pretty(parsed("[]")), "[]");
    EXPECT_EQ(cj::pretty(parsed("\"x\"")), "\"x\"");
}

}  // namespace
