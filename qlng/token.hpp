// Token kinds of the script language and the token the tokenizer hands out.
// The numeric values are part of the language's contract; never renumber them.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlng {

enum class TokenType : std::uint8_t {
    And = 0,
    Assign = 1,
    AddAssign = 2,
    DivAssign = 3,
    MulAssign = 4,
    SubAssign = 5,
    LBrace = 6,
    RBrace = 7,
    Break = 8,
    Equal = 9,
    GreaterEqual = 10,
    Greater = 11,
    LessEqual = 12,
    Less = 13,
    NotEqual = 14,
    Comma = 15,
    Slash = 16,
    Else = 17,
    Eol = 18,
    Extern = 19,
    False = 20,
    Double = 21,
    Fn = 22,
    Identifier = 23,
    If = 24,
    Integer = 25,
    Minus = 26,
    Percent = 27,
    Star = 28,
    Bang = 29,
    Or = 30,
    LParen = 31,
    RParen = 32,
    Plus = 33,
    Return = 34,
    String = 35,
    RawString = 36,
    True = 37,
    While = 38,
    Comment = 39,
    // Reserved: the tokenizer reports both comment forms as Comment.
    MultilineComment = 40,
    Ampersand = 41,
    Pipe = 42,
    Xor = 43,
    Shl = 44,
    Shr = 45,
    Tilde = 46,
};

inline constexpr int kTokenTypeCount = 47;

// A token's text is a slice of the source (a string literal keeps its quotes,
// a raw string is its content, a line end is "EOL"); line and column are the
// tokenizer's position right after the token.
struct Token {
    TokenType type;
    std::string_view text;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

}  // namespace qlng
