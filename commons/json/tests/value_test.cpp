/*
 * Checks the parser from text to tree, then the conversion between the tree and the Json document
 * type and the writing of that document. Refused texts are compared by their whole message, so a
 * change in wording, line or column shows up here. Accepted texts are compared by kind and
 * content, and one test follows the recorded positions through a small document of three lines.
 */
#include "commons/json/value.hpp"
#include "commons/json/write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace cj = commons::json;

namespace {

// Folds both outcomes into one string, so a text accepted by mistake shows up as `OK` against the
// message that was expected.
std::string parse_error(std::string_view text) {
    auto v = cj::parse(text);
    if (v) return "OK";
    return v.error().message();
}

TEST(Parse, RefusesMalformedTextWithoutQuotingIt) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A fault at a byte names that byte: in `[1 2]` the `2` is column 4. At the end of input the
    // column is that of the last byte read, so `[1,` gives 3, and it is 0 right after a line feed,
    // as in the second case. A number out of range is the exception and is reported at its first
    // byte.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},
        {"secret", "expected value at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul1", "expected ident at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"password\":\"hunter2\"} x", "trailing characters at line 1 column 24"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "invalid unicode code point at line 1 column 13"},
        {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 1"},
        {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
        {"NaN", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(Parse, NestingIsBounded) {
    // 128 open containers are the most that is accepted; one more is refused at the column of the
    // bracket that goes too far.
    EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')), "OK");
    EXPECT_EQ(parse_error(std::string(129, '[') + std::string(129, ']')),
              "recursion limit exceeded at line 1 column 129");
    // The same column for a far longer input shows that parsing stops at the limit and does not
    // recurse through the remaining brackets first.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(Parse, NumbersKeepTheirKind) {
    struct Case {
        std::string text;
        cj::Value expected;
    };
    // Integers keep their exact kind only within 64 bits. 18446744073709551616 is one above the
    // largest u64 and -9223372036854775809 one below the smallest i64, so both turn into Float.
    // 1e-400 is too small for a double and reads as zero, while a number too large is an error.
    const std::vector<Case> cases = {
        {"0", cj::Value::from_u64(0)},
        {"-0", cj::Value::from_f64(-0.0)},
        {"-0.0", cj::Value::from_f64(-0.0)},
        {"1.0", cj::Value::from_f64(1.0)},
        {"1e3", cj::Value::from_f64(1000.0)},
        {"1E+3", cj::Value::from_f64(1000.0)},
        {"25e-1", cj::Value::from_f64(2.5)},
        {"18446744073709551615", cj::Value::from_u64(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", cj::Value::from_f64(18446744073709551616.0)},
        {"-9223372036854775808", cj::Value::from_i64(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", cj::Value::from_f64(-9223372036854775809.0)},
        {"-1", cj::Value::from_i64(-1)},
        {"1e-400", cj::Value::from_f64(0.0)},
    };
    for (const auto& c : cases) {
        auto v = cj::parse(c.text);
        // Leaves the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(v) << c.text << ": " << v.error().message();
        // The parsed value carries a span and the expected one does not; they still match, since
        // equality looks at kind and content only.
        EXPECT_EQ(*v, c.expected) << c.text;
    }
    EXPECT_NE(cj::Value::from_f64(0.0), cj::Value::from_f64(-0.0));
    // A number that is not negative has one kind whichever factory made it, so the two integer
    // kinds never overlap.
    EXPECT_EQ(cj::Value::from_i64(5).kind(), cj::Kind::Unsigned);
}

TEST(Parse, StringsDecodeEscapesAndSurrogatePairs) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\"\x7f\"", "\x7f"},
    };
    for (const auto& c : cases) {
        auto v = cj::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().message();
        ASSERT_EQ(v->kind(), cj::Kind::String);
        EXPECT_EQ(v->as_string(), c.expected) << c.text;
    }
}

TEST(Parse, KeepsEveryMemberInOrderWithPositions) {
    auto v = cj::parse("{\"b\": 1,\n \"a\": [true, null],\n \"b\": {\"c\": \"x\"}}");
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_EQ(v->kind(), cj::Kind::Object);
    const auto& m = v->members();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key, "b");
    EXPECT_EQ(m[1].key, "a");
    EXPECT_EQ(m[2].key, "b");
    // The end of a key is its closing quote: in `{"b"` the brace is column 1 and that quote column
    // 4.
    EXPECT_EQ(m[0].key_end, (cj::Position{1, 4}));
    EXPECT_EQ(m[0].value.begin(), (cj::Position{1, 7}));
    EXPECT_EQ(m[1].value.begin(), (cj::Position{2, 7}));
    // Ends are inclusive, so this is the column of `]` itself. Columns start again at 1 on each
    // line, and the leading space counts.
    EXPECT_EQ(m[1].value.end(), (cj::Position{2, 18}));
    EXPECT_EQ(m[1].value.items()[1].begin(), (cj::Position{2, 14}));
    EXPECT_EQ(m[2].value.end(), (cj::Position{3, 16}));
    EXPECT_EQ(v->begin(), (cj::Position{1, 1}));
    EXPECT_EQ(v->end(), (cj::Position{3, 17}));
    // find() gives the later of two equal keys, as a collapsing parser would.
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_EQ(v->find("b")->kind(), cj::Kind::Object);
    EXPECT_EQ(v->find("zz"), nullptr);
}

TEST(Write, PrettyAndCompactForms) {
    auto v =
        cj::parse(R"({"z":1,"a":[1,-2,1.5,-0.0,null,true,"\u00e9"],"e":{},"l":[],"m":18446744073709551615})");
    ASSERT_TRUE(v) << v.error().message();
    const cj::Json j = cj::to_json(*v);
    EXPECT_EQ(cj::to_compact(j),
              R"({"z":1,"a":[1,-2,1.5,-0.0,null,true,"é"],"e":{},"l":[],"m":18446744073709551615})");
    EXPECT_EQ(cj::to_pretty(cj::to_json(*cj::parse(R"({"a":[1,{"b":null}],"c":{}})"))),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {}\n}");
    // Back from a written document, without positions.
    EXPECT_EQ(cj::from_json(j), *v);
    EXPECT_FALSE(cj::from_json(j).begin().known());
}

TEST(Write, RepeatedKeysKeepFirstPlaceAndLaterValue) {
    auto v = cj::parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v);
    // Unlike compact() on the tree, which writes both members, the Json document holds one member
    // per key: 3 takes over the place of the first `a`.
    EXPECT_EQ(cj::to_compact(cj::to_json(*v)), R"({"a":3,"b":2})");
}

TEST(Write, InvalidUtf8IsReplacedNotThrown) {
    cj::Json j = cj::Json::object();
    // Joined from two pieces because `\xffb` in one literal would be a single hex escape.
    j["k"] = std::string("a\xff") + "b";
    EXPECT_EQ(cj::to_compact(j),
              "{\"k\":\"a\xef\xbf\xbd"
              "b\"}");
}

TEST(Write, OptionalHelpers) {
    cj::Json j = cj::Json::object();
    // put_optional leaves the key out when there is no value, while or_null keeps the key and
    // gives it an explicit null.
    cj::put_optional(j, "absent", std::optional<int>{});
    cj::put_optional(j, "present", std::optional<int>{4});
    j["nullable"] = cj::or_null(std::optional<std::string>{});
    j["text"] = cj::or_null(std::optional<std::string>{"t"});
    EXPECT_EQ(cj::to_compact(j), R"({"present":4,"nullable":null,"text":"t"})");
}

}  // namespace
