// Cuts script source into tokens. Knows nothing of the grammar; it only
// tracks lines and columns so that every later error can point at the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qlng/syntax_error.hpp"
#include "qlng/token.hpp"

namespace qlng {

// What a helper recognised at the start of the rest of the text: the token's
// kind and text, and how many source bytes it covers (delimiters included).
struct Lexeme {
    TokenType type;
    std::string_view text;
    std::size_t length;
};

class Tokenizer {
  public:
    explicit Tokenizer(std::string_view source = {}, bool keep_comments = false);

    // Back to the start of `source` (position 0, line 0, line start 0).
    void reset(std::string_view source);

    // Nothing at the end of the text; 201 for a byte that starts no token.
    Result<std::optional<Token>, SyntaxError> next_token();

    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return pos_ - line_start_; }

    // Each helper looks at the start of `rest` only.
    static Result<std::optional<Lexeme>, SyntaxError> tokenize_float(std::string_view rest);
    static std::optional<Lexeme> tokenize_integer(std::string_view rest);
    static std::optional<Lexeme> tokenize_string(std::string_view rest);
    static std::optional<Lexeme> tokenize_raw_string(std::string_view rest);
    static std::optional<Lexeme> tokenize_multiline_comment(std::string_view rest);
    static std::optional<Lexeme> tokenize_keyword(std::string_view rest, std::string_view keyword,
                                                  TokenType type);
    static std::optional<Lexeme> tokenize_identifier(std::string_view rest);

  private:
    Result<std::optional<Lexeme>, SyntaxError> scan();
    void advance_over(std::size_t length);

    std::string_view source_;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 0;
    // 0 on line 0; afterwards the offset of the line feed that ended the previous line.
    std::size_t line_start_ = 0;
    bool keep_comments_ = false;
};

}  // namespace qlng
