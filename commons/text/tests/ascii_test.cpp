/*
 * Checks that case folding touches ASCII letters alone and that equality, prefix test, ordering
 * and lowering agree on it. The equality table runs through both ascii_iequals and ascii_icompare,
 * so the two cannot drift apart on these inputs. Bytes above 0x7F, whether from UTF-8 or Latin-1,
 * must come through unfolded.
 */
#include "commons/text/ascii.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using commons::text::ascii_icompare;
using commons::text::ascii_iequals;
using commons::text::ascii_istarts_with;
using commons::text::to_ascii_lower;

TEST(Ascii, EqualsIgnoringCaseOfLettersOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Content-Length", "content-length", true},
        {"SEC-WEBSOCKET-KEY", "Sec-WebSocket-Key", true},
        {"abc", "abcd", false},
        {"@[`{", "@[`{", true},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"^", "~", false},
        {"\xC3\x84", "\xC3\xA4", false},  // UTF-8 Ä and ä stay apart
        {"\xC4", "\xE4", false},          // so do Latin-1 Ä and ä
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false},
        {"\xE2\x84\xAA", "k", false},  // KELVIN SIGN is no k
        {std::string("a\0", 2), std::string("A\0", 2), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Swapped arguments must give the same answer; for "abc" and "abcd" this puts the longer
        // text first once.
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(ascii_icompare(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
    }
}

TEST(Ascii, StartsWithIgnoringCase) {
    EXPECT_TRUE(ascii_istarts_with("HTTPS://hub.test", "https://"));
    EXPECT_TRUE(ascii_istarts_with("https://", "HTTPS://"));
    EXPECT_TRUE(ascii_istarts_with("x", ""));
    EXPECT_FALSE(ascii_istarts_with("http", "https://"));
    // The second bytes of é and É, 0xA9 and 0x89, differ by 0x20, the ASCII case bit, and still
    // must not match.
    EXPECT_FALSE(ascii_istarts_with("\xC3\xA9t\xC3\xA9", "\xC3\x89"));
}

TEST(Ascii, OrdersAsLowerCaseWithUnsignedBytes) {
    EXPECT_TRUE(ascii_icompare("a", "B") < 0);
    EXPECT_TRUE(ascii_icompare("B", "a") > 0);
    // Folding to upper case instead would compare 'Z' (0x5A) and sort it before '_'.
    EXPECT_TRUE(ascii_icompare("Z", "_") > 0);  // 'z' (0x7A) sorts after '_' (0x5F) once folded
    EXPECT_TRUE(ascii_icompare("ab", "ABC") < 0);
    EXPECT_TRUE(ascii_icompare("z", "\xC3\xA9") < 0);  // bytes above 0x7F sort last
    std::map<std::string, int, commons::text::AsciiILess> headers{{"Content-Type", 1}};
    EXPECT_EQ(headers.count("content-type"), 1u);
    // Looking up a string_view in a map keyed by std::string compiles because the comparator is
    // transparent; no temporary key is built.
    EXPECT_EQ(headers.find(std::string_view("CONTENT-TYPE"))->second, 1);
}

TEST(Ascii, LowersLettersAndKeepsEveryOtherByte) {
    EXPECT_EQ(to_ascii_lower("HeLLo-World_42"), "hello-world_42");
    EXPECT_EQ(to_ascii_lower("\xC3\x84\xC3\x96 \xC4"), "\xC3\x84\xC3\x96 \xC4");
    EXPECT_EQ(commons::text::ascii_upper('q'), 'Q');
    EXPECT_EQ(commons::text::ascii_upper('\xE4'), '\xE4');
}

}  // namespace
