/*
 * Checks the decoding step, the validator, the lossy converter and the encoder against byte
 * sequences chosen at the borders of well-formed UTF-8. Whole texts are judged first, then the
 * length a single step reports, then the replacements these steps lead to. The functions are also
 * tied together: what lossy_utf8 returns must pass is_valid_utf8.
 */
#include "commons/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using commons::text::append_utf8;
using commons::text::is_valid_utf8;
using commons::text::lossy_utf8;
using commons::text::utf8_step;

const std::string R(commons::text::kReplacementCharacter);

TEST(Utf8, TellsWellFormedFromIllFormed) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Many valid rows take the first or last code point of an encoded length or a neighbour of the
    // surrogate gap; several invalid rows lie one step beyond, such as F4 90 80 80 after F4 8F BF
    // BF.
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {std::string("a\0b", 3), true},
        {"\xC2\x80", true},                   // U+0080
        {"\xDF\xBF", true},                   // U+07FF
        {"\xE0\xA0\x80", true},               // U+0800
        {"\xED\x9F\xBF", true},               // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},               // U+E000, just above them
        {"\xEF\xBF\xBF", true},               // U+FFFF
        {"\xF0\x90\x80\x80", true},           // U+10000
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {"\xC0\x80", false},                  // overlong NUL
        {"\xC1\xBF", false},                  // overlong U+007F
        {"\xE0\x9F\xBF", false},              // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},          // overlong U+FFFF
        {"\xED\xA0\x80", false},              // U+D800
        {"\xED\xBF\xBF", false},              // U+DFFF
        {"\xED\xA0\xBD\xED\xB8\x80", false},  // a surrogate pair spelt out (CESU-8)
        {"\xF4\x90\x80\x80", false},          // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},      // lone continuation byte
        {"\xE2\x82", false},  // truncated
        {"\xF0\x9F\x98", false},
        {"ab\xC3", false},
        {"\xC3\x28", false},  // second byte not a continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, StepsOverOneCharacterOrOneMaximalSubpart) {
    struct Case {
        std::string text;
        std::size_t length;
        bool valid;
    };
    // The trailing "z" shows that a step stops where its character does. F0 9F 98 is a good start
    // of a four-byte sequence and makes one step of 3, while E0 80 fails at its second byte, so E0
    // alone is the step.
    const Case cases[] = {
        {"a", 1, true},
        {"\xC3\xA9z", 2, true},
        {"\xE2\x82\xACz", 3, true},
        {"\xF0\x9F\x98\x80z", 4, true},
        {"\xF0\x9F\x98z", 3, false},
        {"\xE2\x82", 2, false},
        {"\xE0\x80\x80", 1, false},  // the second byte already rules it out
        {"\xC0\xAF", 1, false},
        {"\xBF", 1, false},
    };
    for (const auto& c : cases) {
        const auto step = utf8_step(c.text, 0);
        EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, ReplacesEachMaximalSubpartByOneReplacementCharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    // In the first Unicode example F1 80 80 is cut short by E1, E1 80 by C2 and C2 by "b": three
    // replacements for six bytes. In C0 AF E0 80 BF F0 81 82 no byte continues the one before it,
    // so the eight bytes give eight.
    const Case cases[] = {
        {"", ""},
        {"h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // The examples of the Unicode standard, chapter 3 (U+FFFD substitution).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R + R + R + R + R + R + R + R + "A"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R + R + R + R + R + R + R + R + "A"},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R + R + R + R + R + "A" + R + R + "B"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},
        // Truncated at the very end: one replacement for the whole prefix.
        {"ok\xF0\x9F\x98", "ok" + R},
        {"\xE2\x82", R},
    };
    for (const auto& c : cases) {
        const std::string got = lossy_utf8(c.in);
        EXPECT_EQ(got, c.out) << testing::PrintToString(c.in);
        EXPECT_TRUE(is_valid_utf8(got));
    }
}

TEST(Utf8, EncodesScalarValuesAndReplacesTheRest) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    // Pairs such as 0x7F and 0x80 or 0xFFFF and 0x10000 lie on either side of a change in length.
    // Surrogates and values above 0x10FFFF must give the replacement character.
    const Case cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, R},
        {0xDFFF, R},
        {0x110000, R},
    };
    for (const auto& c : cases) {
        // Starting from "x" shows that the bytes are appended and the old content stays.
        std::string out = "x";
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
}

}  // namespace
