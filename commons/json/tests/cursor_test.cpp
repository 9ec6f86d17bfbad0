/*
 * Holds two ways of walking JSON text to the same answers: skipping a text must accept or refuse
 * it with the message that parsing gives, and a value read by hand must know its place in the
 * whole text.
 */
#include "commons/json/value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace cj = commons::json;

// What skipping the whole text gives: "OK" or the error, as parse() words it.
std::string skip_outcome(const std::string& text) {
    cj::Cursor cur(text);
    cur.skip_ws();
    auto r = cur.skip(0);
    if (!r) return r.error().message();
    // skip() covers one value, so in `  5  x` this moves on to the `x` that at_end() then turns
    // into an error.
    cur.skip_ws();
    if (!cur.at_end()) return cur.error_here("trailing characters").message();
    return "OK";
}

std::string parse_outcome(const std::string& text) {
    auto r = cj::parse(text);
    return r ? "OK" : r.error().message();
}

TEST(Cursor, SkippingAgreesWithParsing) {
    const std::string texts[] = {
        R"({"a":[1,-2.5e3,"x\u00e9",true,false,null,{}],"b":{"c":[]}})",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{\"a\" 1}",
        "{1:2}",
        "\"\\q\"",
        "\"\\ud800\"",
        "01",
        "-",
        "1.",
        "tru",
        "[\n1,\n\"a\nb\"]",
        "1e999",
        std::string(129, '['),
        std::string(128, '[') + std::string(128, ']'),
        "  5  x",
    };
    for (const auto& t : texts) EXPECT_EQ(skip_outcome(t), parse_outcome(t)) << t;
}

TEST(Cursor, ValuesKeepTheirPlaceInTheWholeText) {
    const std::string text = "{\n  \"k\": [1, 2]\n}";
    cj::Cursor cur(text);
    cur.take();
    cur.skip_ws();
    auto key = cur.string();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "k");
    cur.skip_ws();
    cur.take();
    cur.skip_ws();
    auto v = cur.value(1);
    ASSERT_TRUE(v);
    // Lines and columns count from 1, and end() is the last byte itself: the `]` in column 13, not
    // the column after it.
    EXPECT_EQ(v->begin(), (cj::Position{2, 8}));
    EXPECT_EQ(v->end(), (cj::Position{2, 13}));
    cur.skip_ws();
    EXPECT_EQ(cur.here(), (cj::Position{3, 1}));
}

}  // namespace
