/*
 * Feeds tables of names and values to the three header checks, one table per function. The same
 * bytes are judged differently by direction: 0x7F and é may stand in a value to send but are
 * refused in one received as text. Strings holding NUL are built with an explicit length, since a
 * plain literal would end at the NUL.
 */
#include "commons/text/header.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using commons::text::header_to_str;
using commons::text::is_header_name;
using commons::text::is_header_value_safe;

TEST(Header, NamesAreTokens) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Besides the full set of allowed punctuation, the rows take characters outside it: "(", a
    // double quote, "/" and ":".
    const Case cases[] = {
        {"Content-Type", true},
        {"Qnly-Tx-Id", true},
        {"x!#$%&'*+-.^_`|~9", true},
        {"", false},
        {"Bad Name", false},
        {"Bad:Name", false},
        {"a\r\nb", false},
        {"\xC3\xA9", false},
        {std::string("a\0", 2), false},
        {"(comment)", false},
        {"a\"b", false},
        {"a/b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_header_name(c.name), c.ok) << testing::PrintToString(c.name);
}

TEST(Header, ValuesToSendHoldNoLineBreakOrNul) {
    struct Case {
        std::string value;
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"Bearer abc.def", true},
        {"tab\tand \x7F and \xC3\xA9", true},  // the peer judges these
        {"a\rb", false},
        {"a\nb", false},
        {"a\r\nX-Injected: 1", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_header_value_safe(c.value), c.ok) << testing::PrintToString(c.value);
}

TEST(Header, ReceivedValuesAreTextOnlyWhenVisibleAscii) {
    struct Case {
        std::string value;
        bool ok;
    };
    // The accepted range is probed at its edges: space (0x20) and "~" (0x7E) pass, 0x1F and 0x7F
    // fail, with tab as the one exception below 0x20.
    const Case cases[] = {
        {"", true},
        {"17", true},
        {"abc 1\t~", true},
        {" !~", true},
        {"a\x7F", false},
        {"\xC3\xA9", false},
        {"a\nb", false},
        {"a\rb", false},
        {"\x1F", false},
        {"\x80", false},
        {std::string(1, '\0'), false},
    };
    for (const auto& c : cases) {
        auto got = header_to_str(c.value);
        ASSERT_EQ(got.has_value(), c.ok) << testing::PrintToString(c.value);
        if (got)
            EXPECT_EQ(*got, c.value);
        else
            EXPECT_EQ(got.error().text(), "failed to convert header to a str");
    }
}

}  // namespace
