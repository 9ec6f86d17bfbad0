// Recursive-descent parser of the script language: builds the syntax tree or
// stops at the first error. Keeps no state between parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qlng/syntax.hpp"
#include "qlng/syntax_error.hpp"
#include "qlng/tokenizer.hpp"

namespace qlng {

class Parser {
  public:
    // Entering a rule at this depth fails with 204.
    static constexpr unsigned kMaxDepth = 100;

    explicit Parser(bool keep_comments = false);

    // The list of top-level statements, or the first error.
    Result<Ast, SyntaxError> parse(std::string_view text);

  private:
    using Parsed = Result<Ast, SyntaxError>;
    using Done = Result<void, SyntaxError>;

    Parsed statement_list(std::optional<TokenType> terminator);
    Parsed statement();
    Parsed statement_block();
    Parsed statement_empty();
    Parsed statement_break();
    Parsed statement_return();
    Parsed statement_if();
    Parsed statement_while();
    Parsed statement_fundef();
    Parsed argument_list_def();
    Parsed statement_expression();
    Parsed expression_assignment();
    Parsed expression_logic_or();
    Parsed expression_logic_and();
    Parsed expression_equality();
    Parsed expression_relation();
    Parsed expression_additive();
    Parsed expression_multiplicative();
    Parsed expression_unary();
    Parsed expression_call();
    Parsed arguments();
    Parsed argument_list();
    Parsed expression_primary();
    Parsed expression_parenthesized();
    Parsed literal();
    Parsed literal_numeric();
    Parsed literal_string();
    Parsed literal_raw_string();
    Parsed literal_bool();
    Parsed identifier();

    // One left-associative binary level over `next`, for the operators `accepts` takes.
    template <class Accepts>
    Parsed binary_level(Parsed (Parser::*next)(), Accepts accepts);

    Done advance();
    Done consume(TokenType type);
    bool current_is(TokenType type) const { return current_ && current_->type == type; }
    std::unexpected<SyntaxError> at_recorded(int code) const;
    static std::unexpected<SyntaxError> at_origin(int code);

    // Counts rule nesting for the lifetime of one rule call.
    class Level {
      public:
        Level(unsigned& depth, unsigned levels) : depth_(depth), levels_(levels) { depth_ += levels_; }
        ~Level() { depth_ -= levels_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

      private:
        unsigned& depth_;
        unsigned levels_;
    };

    Tokenizer tokenizer_;
    std::optional<Token> current_;
    // The tokenizer's position right after the current token was read.
    std::uint64_t line_ = 0;
    std::uint64_t column_ = 0;
    unsigned depth_ = 0;
    bool keep_comments_;
};

}  // namespace qlng
