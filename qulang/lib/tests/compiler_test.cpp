/*
 * Checks the compiler wrapper, the version text and the lossy UTF-8 conversion against exact
 * expected values. The compiler tests look at both outputs of a compile, the returned image or
 * message and the code kept in the object, including how they behave across several compiles on
 * one object.
 */
#include "qulang/lib/compiler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qulang/lib/utf8.hpp"
#include "qulang/lib/version.hpp"

namespace {

using qulang::Compiler;

TEST(QulangVersion, IsThirteenSevenZero) { EXPECT_EQ(qulang::get_version(), "13.7.0"); }

TEST(QulangCompiler, RefusesANulByteWithoutCompiling) {
    Compiler c;
    // A compile that fails first leaves a known nonzero code behind, so the check at the end can
    // tell whether the refused source reached the compiler.
    ASSERT_TRUE(c.compile("x = y\n").error().starts_with("compile error"));
    // The explicit length 6 keeps the NUL at index 4 and the newline after it; built from the
    // literal alone, the string would end after four characters.
    const auto r = c.compile(std::string("x = \0\n", 6));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "nul byte found in provided data at position: 4");
    // Nothing was compiled: the code is still that of the previous compile.
    EXPECT_EQ(c.get_compile_error_code(), 102);
}

TEST(QulangCompiler, GivesTheMessageAndCodeOfAFailedCompile) {
    struct Case {
        const char* source;
        std::string message;
        int code;
    };
    // The first source lacks its final newline, so the error is reported just past its five
    // characters, at 0:5. The other three end in a newline and fail with compile codes, whose
    // messages carry no position.
    const Case cases[] = {
        {"x = 1", "syntax error [202] at 0:5", 202},
        {"x = y\n", "compile error [102]", 102},
        {"x = 1 / 0\n", "compile error [110]", 110},
        {"nothing(1)\n", "compile error [104]", 104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Compiler compiler;
        const auto r = compiler.compile(c.source);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
        EXPECT_EQ(compiler.get_compile_error_code(), c.code);
    }
}

// The first image is kept past a second compile and past the compiler's destruction, then read, so
// a result that still pointed into the compiler would show up here.
TEST(QulangCompiler, ImageIsACopyThatOutlivesTheCompiler) {
    std::vector<std::uint8_t> first;
    {
        Compiler c;
        auto r = c.compile("x = 1\n");
        ASSERT_TRUE(r) << r.error();
        first = *r;
        auto again = c.compile("x = 2\n");
        ASSERT_TRUE(again);
        EXPECT_NE(*again, first) << "each compile replaces the image, the copy stays";
        EXPECT_EQ(c.get_compile_error_code(), 0);
    }
    // Asserted before the first four bytes are read, since a shorter image would make that range
    // invalid.
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "QNLY");
}

TEST(QulangUtf8, ReplacesEachMaximalInvalidSubsequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"h\xC3\xA9", "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xE2\x82", R},  // truncated three-byte sequence: one replacement
        {"\xE2\x82"
         "a",
         R + "a"},
        {"\xC0\xAF", R + R},                  // overlong lead is never valid
        {"\xED\xA0\x80", R + R + R},          // surrogate: second byte out of range
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\x80", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(qulang::lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
