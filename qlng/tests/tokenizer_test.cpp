// Token kinds, texts and positions as the tokenizer hands them out.
#include "qlng/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlng {
namespace {

using T = TokenType;

// Holds an owned copy of a token's kind and text, leaving out its line and column. The defaulted
// equality therefore ignores where a token stood, so the tables can list just kind and spelling;
// positions have a test of their own further down.
struct Tok {
    TokenType type;
    std::string text;
    friend bool operator==(const Tok&, const Tok&) = default;
};

// GoogleTest finds this operator through the namespace of Tok and uses it to print a failed
// comparison. The kind appears as its enumerator's number, followed by the text in single quotes.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << static_cast<int>(t.type) << ":'" << t.text << "'";
}

// Every token of `source`, or the error that stopped the tokenizer.
Result<std::vector<Tok>, SyntaxError> tokens(std::string_view source, bool keep_comments = false) {
    Tokenizer tokenizer(source, keep_comments);
    std::vector<Tok> out;
    // Each answer has two layers, a result that may hold an error and, inside it, an optional
    // token. The error has to be ruled out first, because looking at the optional of a failed
    // result is undefined. An empty optional is the normal end of input and the only way to leave
    // with success; tokens gathered before an error are dropped.
    while (true) {
        auto token = tokenizer.next_token();
        if (!token) return std::unexpected(token.error());
        if (!*token) return out;
        // The text is copied into a string of its own, so the returned tokens do not depend on the
        // tokenizer, which is destroyed on return.
        out.push_back(Tok{(*token)->type, std::string((*token)->text)});
    }
}

struct TokenCase {
    std::string source;
    std::vector<Tok> expected;
};

class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, CutsTheSourceIntoTheseTokens) {
    const auto& c = GetParam();
    auto got = tokens(c.source);
    // This has to stop the test: the next line dereferences the result, which is undefined when it
    // holds an error.
    ASSERT_TRUE(got.has_value()) << "error " << got.error().code;
    EXPECT_EQ(*got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TokenizerTable,
    ::testing::Values(
        TokenCase{"= += /= *= -= { } , / ( ) + - % * ! ~ & |",
                  {{T::Assign, "="},
                   {T::AddAssign, "+="},
                   {T::DivAssign, "/="},
                   {T::MulAssign, "*="},
                   {T::SubAssign, "-="},
                   {T::LBrace, "{"},
                   {T::RBrace, "}"},
                   {T::Comma, ","},
                   {T::Slash, "/"},
                   {T::LParen, "("},
                   {T::RParen, ")"},
                   {T::Plus, "+"},
                   {T::Minus, "-"},
                   {T::Percent, "%"},
                   {T::Star, "*"},
                   {T::Bang, "!"},
                   {T::Tilde, "~"},
                   {T::Ampersand, "&"},
                   {T::Pipe, "|"}}},
        TokenCase{"== != >= > <= <",
                  {{T::Equal, "=="},
                   {T::NotEqual, "!="},
                   {T::GreaterEqual, ">="},
                   {T::Greater, ">"},
                   {T::LessEqual, "<="},
                   {T::Less, "<"}}},
        TokenCase{"and break else extern false fn if or return shl shr true while xor ",
                  {{T::And, "and"},
                   {T::Break, "break"},
                   {T::Else, "else"},
                   {T::Extern, "extern"},
                   {T::False, "false"},
                   {T::Fn, "fn"},
                   {T::If, "if"},
                   {T::Or, "or"},
                   {T::Return, "return"},
                   {T::Shl, "shl"},
                   {T::Shr, "shr"},
                   {T::True, "true"},
                   {T::While, "while"},
                   {T::Xor, "xor"}}},
        TokenCase{"a\nb\r\n", {{T::Identifier, "a"}, {T::Eol, "EOL"}, {T::Identifier, "b"}, {T::Eol, "EOL"}}},
        // Literals.
        TokenCase{"12 0x1fA 1.5 .5 5. \"s t\" \"\"\"r \"q\" \"\"\"",
                  {{T::Integer, "12"},
                   {T::Integer, "0x1fA"},
                   {T::Double, "1.5"},
                   {T::Double, ".5"},
                   {T::Double, "5."},
                   {T::String, "\"s t\""},
                   {T::RawString, "r \"q\" "}}},
        TokenCase{"\"\"", {{T::String, "\"\""}}},
        TokenCase{"\"a\\\"", {{T::String, "\"a\\\""}}},  // no escapes: the backslash is a byte
        TokenCase{"\"open", {{T::String, "\"open"}}}, TokenCase{"\"\"\"open", {{T::RawString, "open"}}},
        // A minus directly before a digit belongs to the number, whatever precedes it.
        TokenCase{"a -5", {{T::Identifier, "a"}, {T::Integer, "-5"}}},
        TokenCase{"a-5", {{T::Identifier, "a"}, {T::Integer, "-5"}}},
        TokenCase{"a - 5", {{T::Identifier, "a"}, {T::Minus, "-"}, {T::Integer, "5"}}},
        TokenCase{"-1.5 -.5 -x",
                  {{T::Double, "-1.5"}, {T::Double, "-.5"}, {T::Minus, "-"}, {T::Identifier, "x"}}},
        TokenCase{"-0x10 ", {{T::Integer, "-0x10"}}}, TokenCase{"-", {{T::Minus, "-"}}},
        TokenCase{"-5", {{T::Integer, "-5"}}},
        // Hexadecimal needs more than three bytes left and a lower-case x.
        TokenCase{"0x1", {{T::Integer, "0"}, {T::Identifier, "x1"}}},
        TokenCase{"0x1\n", {{T::Integer, "0x1"}, {T::Eol, "EOL"}}},
        TokenCase{"0X1F ", {{T::Integer, "0"}, {T::Identifier, "X1F"}}},
        TokenCase{"0xg  ", {{T::Integer, "0x"}, {T::Identifier, "g"}}},
        TokenCase{"12ab", {{T::Integer, "12"}, {T::Identifier, "ab"}}},
        TokenCase{"1.5e3", {{T::Double, "1.5"}, {T::Identifier, "e3"}}},
        TokenCase{". -.", {{T::Double, "."}, {T::Double, "-."}}},
        // Keywords need a following byte that cannot continue a word.
        TokenCase{"if_x", {{T::If, "if"}, {T::Identifier, "_x"}}},
        TokenCase{"iffy", {{T::Identifier, "iffy"}}}, TokenCase{"if(", {{T::If, "if"}, {T::LParen, "("}}},
        TokenCase{"if", {{T::Identifier, "if"}}},
        TokenCase{"true1 true:", {{T::Identifier, "true1"}, {T::True, "true"}, {T::Identifier, ":"}}},
        TokenCase{"str::len ::x a_b9",
                  {{T::Identifier, "str::len"}, {T::Identifier, "::x"}, {T::Identifier, "a_b9"}}},
        // Comments are skipped unless asked for; the line feed after // stays.
        TokenCase{"a // c\nb", {{T::Identifier, "a"}, {T::Eol, "EOL"}, {T::Identifier, "b"}}},
        TokenCase{"a /* c\n d */ b", {{T::Identifier, "a"}, {T::Identifier, "b"}}},
        TokenCase{"a /*/ b */ c", {{T::Identifier, "a"}, {T::Identifier, "c"}}},
        TokenCase{"a /* b\n c", {{T::Identifier, "a"}}}, TokenCase{"\t \r", {}}));

TEST(Tokenizer, KeepsCommentsWhenAsked) {
    // The line comment ends before its line feed, so an Eol token still follows it. Both kinds of
    // comment keep their delimiters in the text.
    auto got = tokens("a // one\n/* two */", true);
    ASSERT_TRUE(got.has_value());
    const std::vector<Tok> expected{
        {T::Identifier, "a"}, {T::Comment, "// one"}, {T::Eol, "EOL"}, {T::Comment, "/* two */"}};
    EXPECT_EQ(*got, expected);
}

// The error is written as line, column and code, with lines and columns counted from 0. In "x ; y"
// the semicolon is the third byte of the first line, hence {0, 2, 201}.
struct TokenErrorCase {
    std::string source;
    SyntaxError error;
};

class TokenizerErrors : public ::testing::TestWithParam<TokenErrorCase> {};

TEST_P(TokenizerErrors, StopsWithInvalidToken) {
    const auto& c = GetParam();
    auto got = tokens(c.source);
    // Reading error() from a result that holds a value is undefined, so an unexpected success must
    // end the test here.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenizerErrors,
    ::testing::Values(TokenErrorCase{"x ; y", {0, 2, 201}},
                      TokenErrorCase{"1.2.3", {0, 0, 201}},  // a second decimal point has no position
                      TokenErrorCase{"a\n  ..", {0, 0, 201}},
                      TokenErrorCase{"a\n  #", {1, 3, 201}},  // later lines start at their line feed
                      TokenErrorCase{"a\r\n\t#", {1, 2, 201}}, TokenErrorCase{"\"a\n\"$", {1, 2, 201}},
                      TokenErrorCase{"/* a\n b */ $", {1, 7, 201}},
                      TokenErrorCase{"x = \xc3\xa9", {0, 4, 201}}, TokenErrorCase{"[", {0, 0, 201}},
                      TokenErrorCase{"x = 1 ^ 2", {0, 6, 201}}));

TEST(Tokenizer, PositionIsRightAfterEachToken) {
    Tokenizer tokenizer("ab =\n  \"x\ny\" 7");
    struct Where {
        std::uint64_t line, column;
    };
    const std::vector<Where> expected{{0, 2}, {0, 4}, {1, 1}, {2, 3}, {2, 5}};
    for (const Where& w : expected) {
        auto token = tokenizer.next_token();
        ASSERT_TRUE(token.has_value() && token->has_value());
        EXPECT_EQ((*token)->line, w.line) << (*token)->text;
        EXPECT_EQ((*token)->column, w.column) << (*token)->text;
    }
    // Running out of input is a successful result with no token in it, not an error.
    auto end = tokenizer.next_token();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
}

}  // namespace
}  // namespace qlng
