// Tokenizer: one token per call, positions kept as the language counts them.
#include "qlng/tokenizer.hpp"

#include <array>
#include <utility>

namespace qlng {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Colons count, so a qualified name such as a::b is one identifier. Digits count as well, but scan
// tries numbers first, which makes 1ab an Integer 1 followed by the identifier ab.
bool is_identifier_byte(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == ':'; }

constexpr std::array<std::pair<std::string_view, TokenType>, 14> kKeywords{{
    {"and", TokenType::And},
    {"break", TokenType::Break},
    {"else", TokenType::Else},
    {"extern", TokenType::Extern},
    {"false", TokenType::False},
    {"fn", TokenType::Fn},
    {"if", TokenType::If},
    {"or", TokenType::Or},
    {"return", TokenType::Return},
    {"shl", TokenType::Shl},
    {"shr", TokenType::Shr},
    {"true", TokenType::True},
    {"while", TokenType::While},
    {"xor", TokenType::Xor},
}};

Lexeme fixed(std::string_view rest, std::size_t length, TokenType type) {
    return Lexeme{type, rest.substr(0, length), length};
}

// A one-byte operator, or its two-byte form when `second` follows.
Lexeme one_or_two(std::string_view rest, char second, TokenType single, TokenType pair) {
    if (rest.size() >= 2 && rest[1] == second) return fixed(rest, 2, pair);
    return fixed(rest, 1, single);
}

// A `-` belongs to a number only when at least two bytes remain.
std::size_t sign_length(std::string_view rest) { return rest.size() >= 2 && rest[0] == '-' ? 1 : 0; }

}  // namespace

// Only a view is kept, so the source text must outlive the tokenizer and the tokens that slice it.
Tokenizer::Tokenizer(std::string_view source, bool keep_comments)
    : source_(source), keep_comments_(keep_comments) {}

void Tokenizer::reset(std::string_view source) {
    source_ = source;
    pos_ = 0;
    line_ = 0;
    line_start_ = 0;
}

void Tokenizer::advance_over(std::size_t length) {
    for (std::size_t k = pos_; k < pos_ + length; ++k) {
        if (source_[k] == '\n') {
            ++line_;
            line_start_ = k;
        }
    }
    pos_ += length;
}

Result<std::optional<Token>, SyntaxError> Tokenizer::next_token() {
    while (pos_ < source_.size()) {
        const char c = source_[pos_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
            continue;
        }
        if (c == '\n') {
            advance_over(1);
            return Token{TokenType::Eol, "EOL", line_, column()};
        }
        const std::uint64_t start_line = line_;
        const std::uint64_t start_column = column();
        auto lexeme = scan();
        // Neither failure moves pos_, so calling again meets the same byte. An error from scan
        // keeps its own position; an empty lexeme gets the position where the bad text starts.
        if (!lexeme) return std::unexpected(lexeme.error());
        if (!*lexeme) return std::unexpected(SyntaxError{start_line, start_column, kInvalidToken});
        // Uses length, not the text's size: a raw string holding ab has two bytes of text but
        // covers eight.
        advance_over((*lexeme)->length);
        // Dropped only after advancing, so line feeds inside a comment still count.
        if ((*lexeme)->type == TokenType::Comment && !keep_comments_) continue;
        return Token{(*lexeme)->type, (*lexeme)->text, line_, column()};
    }
    return std::optional<Token>{};
}

// Requires pos_ to lie inside the source, since it reads rest[0]. It moves nothing; next_token
// advances by the returned length.
Result<std::optional<Lexeme>, SyntaxError> Tokenizer::scan() {
    const std::string_view rest = source_.substr(pos_);
    switch (rest[0]) {
        case '=': return one_or_two(rest, '=', TokenType::Assign, TokenType::Equal);
        case '+': return one_or_two(rest, '=', TokenType::Plus, TokenType::AddAssign);
        case '*': return one_or_two(rest, '=', TokenType::Star, TokenType::MulAssign);
        case '!': return one_or_two(rest, '=', TokenType::Bang, TokenType::NotEqual);
        case '<': return one_or_two(rest, '=', TokenType::Less, TokenType::LessEqual);
        case '>': return one_or_two(rest, '=', TokenType::Greater, TokenType::GreaterEqual);
        case '%': return fixed(rest, 1, TokenType::Percent);
        case '&': return fixed(rest, 1, TokenType::Ampersand);
        case '|': return fixed(rest, 1, TokenType::Pipe);
        case '~': return fixed(rest, 1, TokenType::Tilde);
        case '(': return fixed(rest, 1, TokenType::LParen);
        case ')': return fixed(rest, 1, TokenType::RParen);
        case '{': return fixed(rest, 1, TokenType::LBrace);
        case '}': return fixed(rest, 1, TokenType::RBrace);
        case ',': return fixed(rest, 1, TokenType::Comma);
        case '-': {
            // The float goes first, as tokenize_integer would take the -1 out of -1.5. A sign
            // directly before a digit joins the number, so 5-3 yields 5 and -3.
            auto number = tokenize_float(rest);
            if (!number || *number) return number;
            if (auto integer = tokenize_integer(rest)) return integer;
            return one_or_two(rest, '=', TokenType::Minus, TokenType::SubAssign);
        }
        case '/': {
            if (rest.starts_with("//")) {
                const std::size_t end = rest.find('\n');
                // Ends before the line feed, which then comes out as its own Eol.
                return fixed(rest, end == std::string_view::npos ? rest.size() : end, TokenType::Comment);
            }
            if (auto comment = tokenize_multiline_comment(rest)) return comment;
            return one_or_two(rest, '=', TokenType::Slash, TokenType::DivAssign);
        }
        case '"':
            // Must precede tokenize_string, which would read the opening three quotes as an empty
            // string and a stray quote.
            if (auto raw = tokenize_raw_string(rest)) return raw;
            return tokenize_string(rest);
        default: break;
    }
    for (const auto& [word, type] : kKeywords) {
        if (auto keyword = tokenize_keyword(rest, word, type)) return keyword;
    }
    auto number = tokenize_float(rest);
    if (!number || *number) return number;
    if (auto integer = tokenize_integer(rest)) return integer;
    return tokenize_identifier(rest);
}

// Has three outcomes: 12 gives nothing and is left to tokenize_integer, 1.5 gives a Double, and
// 1.2.3 is an error.
Result<std::optional<Lexeme>, SyntaxError> Tokenizer::tokenize_float(std::string_view rest) {
    const std::size_t start = sign_length(rest);
    std::size_t end = start;
    int dots = 0;
    while (end < rest.size() && (is_digit(rest[end]) || rest[end] == '.')) {
        if (rest[end] == '.') ++dots;
        ++end;
    }
    if (dots == 0) return std::optional<Lexeme>{};
    // The language reports a doubled decimal point without a position.
    if (dots > 1) return std::unexpected(SyntaxError{0, 0, kInvalidToken});
    return fixed(rest, end, TokenType::Double);
}

std::optional<Lexeme> Tokenizer::tokenize_integer(std::string_view rest) {
    const std::size_t start = sign_length(rest);
    // The prefix is tested before the decimal loop, which would stop at the x and report 0.
    if (rest.size() - start > 3 && rest[start] == '0' && rest[start + 1] == 'x') {
        std::size_t end = start + 2;
        while (end < rest.size() && is_hex_digit(rest[end])) ++end;
        return fixed(rest, end, TokenType::Integer);
    }
    std::size_t end = start;
    while (end < rest.size() && is_digit(rest[end])) ++end;
    // No digits, perhaps just a sign: scan then goes on to the operators or the identifier.
    if (end == start) return std::nullopt;
    return fixed(rest, end, TokenType::Integer);
}

// A backslash has no special meaning here, so the first quote after the opening one closes the
// string. Without one, the rest of the source belongs to the string.
std::optional<Lexeme> Tokenizer::tokenize_string(std::string_view rest) {
    if (rest.empty() || rest[0] != '"') return std::nullopt;
    const std::size_t close = rest.find('"', 1);
    return fixed(rest, close == std::string_view::npos ? rest.size() : close + 1, TokenType::String);
}

std::optional<Lexeme> Tokenizer::tokenize_raw_string(std::string_view rest) {
    constexpr std::string_view kDelimiter = R"(""")";
    if (!rest.starts_with(kDelimiter)) return std::nullopt;
    // The search begins past the opening three quotes, so they cannot serve as the closing ones.
    // The text excludes the delimiters, unlike a plain string's, while length still covers them.
    const std::size_t close = rest.find(kDelimiter, kDelimiter.size());
    if (close == std::string_view::npos) {
        return Lexeme{TokenType::RawString, rest.substr(kDelimiter.size()), rest.size()};
    }
    return Lexeme{TokenType::RawString, rest.substr(kDelimiter.size(), close - kDelimiter.size()),
                  close + kDelimiter.size()};
}

// Comments do not nest: the first closing pair ends the comment. An unclosed one covers the rest
// of the source.
std::optional<Lexeme> Tokenizer::tokenize_multiline_comment(std::string_view rest) {
    if (!rest.starts_with("/*")) return std::nullopt;
    // The search starts after the opening pair, so "/*/" does not close itself.
    const std::size_t close = rest.find("*/", 2);
    return fixed(rest, close == std::string_view::npos ? rest.size() : close + 2, TokenType::Comment);
}

std::optional<Lexeme> Tokenizer::tokenize_keyword(std::string_view rest, std::string_view keyword,
                                                  TokenType type) {
    // A keyword needs a following byte that cannot continue a word.
    if (!rest.starts_with(keyword) || rest.size() <= keyword.size()) return std::nullopt;
    // In bounds thanks to the size test above. A keyword in the last bytes of the source therefore
    // comes out as an identifier.
    const char after = rest[keyword.size()];
    if (is_letter(after) || is_digit(after)) return std::nullopt;
    return fixed(rest, keyword.size(), type);
}

std::optional<Lexeme> Tokenizer::tokenize_identifier(std::string_view rest) {
    std::size_t end = 0;
    while (end < rest.size() && is_identifier_byte(rest[end])) ++end;
    if (end == 0) return std::nullopt;
    return fixed(rest, end, TokenType::Identifier);
}

}  // namespace qlng
