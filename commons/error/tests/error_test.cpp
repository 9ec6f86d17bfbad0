/*
 * Pins what an Error shows to its readers: its JSON, its display text, its index and its
 * accessors. One kind carries a whole JSON document beside a debug text, the other a plain
 * message. The later tests start from an InternalError, an integer parse or a header conversion
 * and check the message left once the failure has become an Error.
 */
#include "commons/error/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commons/json/write.hpp"

using commons::error::Error;
using commons::error::InternalError;
using commons::error::ParseIntError;

namespace {

TEST(Error, OtherJsonAndDisplay) {
    const Error e = Error::other("session not initialized");
    EXPECT_EQ(e.index(), 1u);
    EXPECT_FALSE(e.is_problem());
    EXPECT_EQ(e.to_json_text(), R"({"kind":"other","message":"session not initialized"})");
    EXPECT_EQ(e.display(), "session not initialized");
    EXPECT_EQ(fmt::format("{}", e), "session not initialized");
}

TEST(Error, ProblemCarriesTheDocumentAsWritten) {
    using commons::json::Member;
    using commons::json::Value;
    // The null title must come out as null and the keys in this order, since the JSON text is
    // compared exactly.
    const Value doc = Value::object({Member{"type", Value::from_string("urn:x")},
                                     Member{"status", Value::from_u64(401)}, Member{"title", Value()}});
    const Error e = Error::problem({doc, "Doc { status: 401 }"});
    EXPECT_EQ(e.index(), 0u);
    ASSERT_NE(e.as_problem(), nullptr);
    EXPECT_EQ(e.as_other(), nullptr);
    EXPECT_EQ(e.to_json_text(), R"({"kind":"problem","message":{"type":"urn:x","status":401,"title":null}})");
    EXPECT_EQ(fmt::format("{}", e), "Problem: Doc { status: 401 }");
    EXPECT_NE(e, Error::other("Doc { status: 401 }"));
}

TEST(Error, FromInternalErrorKeepsOnlyTheOutermostMessage) {
    // The path in the inner text must not reach the JSON; context() puts the new message around
    // it.
    const InternalError inner("disk I/O error at /home/u/secret");
    const Error e(inner.context("Unable to read settings"));
    EXPECT_EQ(e.to_json_text(), R"({"kind":"other","message":"Unable to read settings"})");
    EXPECT_EQ(e, Error::other("Unable to read settings"));
}

TEST(Error, FromIntegerParseFailure) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Digits count from the left, so 99999999999x is too large: the value passes 4294967295 before
    // the x is reached. For an unsigned type the minus sign is itself an invalid digit.
    const std::vector<Case> cases = {
        {"", "cannot parse integer from empty string"},
        {"12a", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {"4294967296", "number too large to fit in target type"},
        {"99999999999x", "number too large to fit in target type"},
        {"4294967295", "OK"},
        {"+7", "OK"},
    };
    for (const auto& c : cases) {
        auto n = commons::error::parse_int<std::uint32_t>(c.text);
        EXPECT_EQ(n ? "OK" : Error(n.error()).display(), c.expected) << c.text;
    }
    // The lower bound lies one further from zero than the upper, so -128 has to parse although 128
    // does not fit.
    EXPECT_EQ(commons::error::parse_int<std::int8_t>("-128").value(), -128);
    EXPECT_EQ(commons::error::parse_int<std::int8_t>("127").value(), 127);
    EXPECT_EQ(Error(commons::error::parse_int<std::int8_t>("-129").error()).display(),
              "number too small to fit in target type");
    EXPECT_EQ(Error(commons::error::parse_int<std::int8_t>("128").error()).display(),
              "number too large to fit in target type");
    EXPECT_EQ(commons::error::parse_int<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(commons::error::parse_int<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
}

TEST(Error, FromHeaderValueThatIsNotVisibleAscii) {
    EXPECT_EQ(commons::error::header_to_str("abc 1\t~").value(), "abc 1\t~");
    // DEL, a two-byte UTF-8 letter, a line feed and NUL are refused, while the tab above passes.
    // The NUL string is built by length because a literal would end at it.
    for (std::string bad :
         {std::string("a\x7f"), std::string("\xc3\xa9"), std::string("a\nb"), std::string(1, '\0')}) {
        auto r = commons::error::header_to_str(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(Error(r.error()).to_json_text(),
                  R"({"kind":"other","message":"failed to convert header to a str"})");
    }
}

}  // namespace
