// Parser: one function per grammar rule. Every rule counts one nesting level
// so that hostile input cannot exhaust the stack.
#include "qlng/parser.hpp"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace qlng {

// Evaluates the expression once and makes the enclosing rule return its error. The do-while makes
// it a single statement, so it can stand after an unbraced if, as in statement_fundef.
#define QLNG_TRY_DONE(expr)                                          \
    do {                                                             \
        auto qlng_done_ = (expr);                                    \
        if (!qlng_done_) return std::unexpected(qlng_done_.error()); \
    } while (0)

// Declares two variables in the enclosing scope, which is why it has no do-while around it. It
// therefore cannot be the body of an unbraced if, and each name may be used once per scope.
#define QLNG_TRY_AST(name, expr)                                         \
    auto name##_parsed_ = (expr);                                        \
    if (!name##_parsed_) return std::unexpected(name##_parsed_.error()); \
    Ast name = std::move(*name##_parsed_)

// The check comes before the guard is built, so a refused rule never counts its levels; reaching
// kMaxDepth exactly is still allowed. The guard is a local of the rule itself, so it lives until
// the rule returns.
#define QLNG_ENTER(levels)                                               \
    if (depth_ + (levels) > kMaxDepth) return at_origin(kParseOverflow); \
    Level level_guard_(depth_, (levels))

namespace {

// Converts the whole text or gives none; trailing characters are refused. The sign is looked for
// after the prefix, so "0x-10" is -16 while "-0x10" stops at the x and is refused.
std::optional<std::int64_t> integer_value(std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    if (text.size() >= 3 && text.starts_with("0x")) {
        base = 16;
        digits = text.substr(2);
    }
    bool negative = false;
    if (digits.starts_with('-')) {
        negative = true;
        digits.remove_prefix(1);
    }
    // The magnitude is read unsigned, so that the one of the smallest integer fits. It also means
    // from_chars takes no sign of its own, and a second minus is refused.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus.
    // Subtracting from zero in unsigned arithmetic then avoids the signed overflow that negating
    // that value would cause.
    if (magnitude > (negative ? kMaxPositive + 1 : kMaxPositive)) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<double> double_value(std::string_view text) {
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The fixed format takes no exponent: "1e5" stops at the e and is refused by the next check.
    // That check can come before the range test because from_chars reports the end of the literal
    // even when the value is out of range.
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (end != last) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // A well-formed literal beyond the double range: keep IEEE rounding
        // (overflow to infinity, underflow to zero) instead of refusing it.
        const bool negative = text.starts_with('-');
        // A nonzero digit before the point means the value was too big, otherwise it was too
        // small. A 1 followed by 400 zeros becomes infinity; a point followed by 400 zeros and a 1
        // becomes zero, or -0.0 with a minus.
        bool large = false;
        for (char c : text) {
            if (c == '.') break;
            if (c >= '1' && c <= '9') large = true;
        }
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    // Only an empty text gets this far with an error, since its end equals its start and passes
    // the check above.
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

// The bit operators and shifts share one level with * / %, so they bind tighter than + and the
// comparisons: 1 + 2 | 4 is 1 + (2 | 4), which is 7, and 6 & 3 * 2 is (6 & 3) * 2, which is 4.
bool is_multiplicative(TokenType type) {
    switch (type) {
        case TokenType::Slash:
        case TokenType::Percent:
        case TokenType::Star:
        case TokenType::Ampersand:
        case TokenType::Pipe:
        case TokenType::Xor:
        case TokenType::Shl:
        case TokenType::Shr: return true;
        default: return false;
    }
}

}  // namespace

// The tokenizer starts on an empty text, and parse() replaces it. The flag is stored as well
// because each parse builds a new tokenizer with it.
Parser::Parser(bool keep_comments) : tokenizer_({}, keep_comments), keep_comments_(keep_comments) {}

// Reports at the last token that advance() loaded; at the end of the text that is the last token
// there was.
std::unexpected<SyntaxError> Parser::at_recorded(int code) const {
    return std::unexpected(SyntaxError{line_, column_, code});
}

std::unexpected<SyntaxError> Parser::at_origin(int code) { return std::unexpected(SyntaxError{0, 0, code}); }

// Loads the next token into current_, which is empty at the end of the text. If the tokenizer
// fails, current_ and the recorded position keep their old values.
Parser::Done Parser::advance() {
    auto token = tokenizer_.next_token();
    if (!token) return std::unexpected(token.error());
    current_ = *token;
    // At the end of the text the recorded position stays where it was.
    if (current_) {
        line_ = current_->line;
        column_ = current_->column;
    }
    return {};
}

Parser::Done Parser::consume(TokenType type) {
    // An end of text found here is reported at 0, 0. Rules that test current_ themselves before
    // calling report the last token's position instead, so removing such a test changes the
    // reported error.
    if (!current_) return at_origin(kPrematureEndOfFile);
    if (current_->type != type) return at_recorded(kUnexpectedToken);
    return advance();
}

// Each rule below carries its form: { x } repeats, [ x ] is optional, a | b takes one, op lists the
// operator tokens; the block braces are quoted, every other sign stands for its token.
/* parse: statement_list, up to the end of the text */
Result<Ast, SyntaxError> Parser::parse(std::string_view text) {
    // All state of an earlier parse is reset here, so one parser can be used for several texts in
    // turn.
    tokenizer_ = Tokenizer(text, keep_comments_);
    depth_ = 0;
    line_ = 0;
    column_ = 0;
    // The first token does not move the recorded position.
    auto first = tokenizer_.next_token();
    if (!first) return std::unexpected(first.error());
    // Since line_ and column_ are still 0, an unexpected first token, such as a lone ")", is
    // reported at 0, 0.
    current_ = *first;
    return statement_list(std::nullopt);
}

/* statement_list: { statement }, up to the end of the text or the terminator (not consumed) */
Parser::Parsed Parser::statement_list(std::optional<TokenType> terminator) {
    QLNG_ENTER(1);
    Ast::Children statements;
    // The end of the text stops the loop even when a terminator was asked for. The list does not
    // report the missing terminator; the caller finds it when it consumes that token.
    while (current_ && !(terminator && current_->type == *terminator)) {
        QLNG_TRY_AST(node, statement());
        if (!node.isEmpty()) statements.push_back(std::move(node));
    }
    return Ast::from_list(std::move(statements));
}

/* statement: a statement_ rule (block, break, empty, fundef, if, return, while, expression) | comment */
Parser::Parsed Parser::statement() {
    // A loop or a break costs one level more than other statements.
    const bool heavy = current_is(TokenType::While) || current_is(TokenType::Break);
    // The extra level is charged here, on top of the one the statement's own rule takes: a while
    // costs three levels before its condition is read, an if two.
    QLNG_ENTER(heavy ? 2u : 1u);
    // Reached when the text ends where a body is due, as after "if (a)"; statement_list does not
    // call this rule without a token.
    if (!current_) return at_recorded(kPrematureEndOfFile);
    switch (current_->type) {
        case TokenType::LBrace: return statement_block();
        case TokenType::Break: return statement_break();
        case TokenType::Eol: return statement_empty();
        case TokenType::Extern:
        case TokenType::Fn: return statement_fundef();
        case TokenType::If: return statement_if();
        case TokenType::Return: return statement_return();
        case TokenType::While: return statement_while();
        case TokenType::Comment: {
            // The node is built before advance(), which replaces current_. The second argument
            // tells a block comment from the other form.
            Ast node = Ast::from_comments(current_->text, current_->text.starts_with("/*"));
            QLNG_TRY_DONE(advance());
            return node;
        }
        // Tokens that start no statement, such as a stray "}" or "else", also go this way and are
        // refused by expression_primary.
        default: return statement_expression();
    }
}

/* statement_block: '{' '}' | '{' statement_list '}' */
Parser::Parsed Parser::statement_block() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::LBrace));
    if (!current_) return at_recorded(kPrematureEndOfFile);
    // Only a "}" right after the "{" takes this path and gives an empty statement. With a line end
    // between them the block goes through statement_list and gives a list.
    if (current_->type == TokenType::RBrace) {
        QLNG_TRY_DONE(advance());
        return Ast::empty_statement();
    }
    QLNG_TRY_AST(body, statement_list(TokenType::RBrace));
    QLNG_TRY_DONE(consume(TokenType::RBrace));
    return body;
}

/* statement_empty: line-end */
Parser::Parsed Parser::statement_empty() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::Eol));
    return Ast::empty_statement();
}

/* statement_break: break line-end */
Parser::Parsed Parser::statement_break() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::Break));
    // The line end is required: "break }" is refused. Whether the break stands inside a loop is
    // not checked here.
    QLNG_TRY_DONE(consume(TokenType::Eol));
    return Ast::from_jump(Jump::Break);
}

/* statement_return: return | return expression */
Parser::Parsed Parser::statement_return() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::Return));
    if (!current_) return at_recorded(kPrematureEndOfFile);
    // The line end stays for the next (empty) statement.
    if (current_->type == TokenType::Eol) return Ast::from_return(std::nullopt);
    // Without a line end right after it, return must have a value, so "return }" is refused. The
    // token after the value is not consumed or checked here.
    QLNG_TRY_AST(value, expression_assignment());
    return Ast::from_return(std::move(value));
}

/* statement_if: if ( expression ) statement [ else statement ] */
Parser::Parsed Parser::statement_if() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::If));
    QLNG_TRY_DONE(consume(TokenType::LParen));
    QLNG_TRY_AST(condition, expression_assignment());
    QLNG_TRY_DONE(consume(TokenType::RParen));
    // The branch is whatever statement follows the ")" directly. If that is a line end, the branch
    // is the empty statement and the next line is no longer part of the if.
    QLNG_TRY_AST(then_branch, statement());
    // The else must be the very next token. An expression branch has consumed its line end by now,
    // but a block has not, so a line end between "}" and "else" ends the if. In nested ifs the
    // innermost one sees the else first and takes it.
    if (!current_is(TokenType::Else))
        return Ast::from_if(std::move(condition), std::move(then_branch), std::nullopt);
    QLNG_TRY_DONE(advance());
    QLNG_TRY_AST(else_branch, statement());
    return Ast::from_if(std::move(condition), std::move(then_branch), std::move(else_branch));
}

/* statement_while: while ( expression ) statement */
Parser::Parsed Parser::statement_while() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::While));
    QLNG_TRY_DONE(consume(TokenType::LParen));
    QLNG_TRY_AST(condition, expression_assignment());
    QLNG_TRY_DONE(consume(TokenType::RParen));
    // As with if, a line end directly after the ")" is taken as an empty body.
    QLNG_TRY_AST(body, statement());
    return Ast::from_while(std::move(condition), std::move(body));
}

/* statement_fundef: [ extern ] fn identifier ( [ argument_list_def ] ) statement_block */
Parser::Parsed Parser::statement_fundef() {
    QLNG_ENTER(1);
    const bool is_extern = current_is(TokenType::Extern);
    if (is_extern) QLNG_TRY_DONE(advance());
    QLNG_TRY_DONE(consume(TokenType::Fn));
    QLNG_TRY_AST(name, identifier());
    QLNG_TRY_DONE(consume(TokenType::LParen));
    if (!current_) return at_recorded(kPrematureEndOfFile);
    // Stays none for "()", so a function without parameters is told apart by the missing list, not
    // by an empty one.
    std::optional<Ast> parameters;
    if (current_->type == TokenType::RParen) {
        QLNG_TRY_DONE(advance());
    } else {
        QLNG_TRY_AST(list, argument_list_def());
        QLNG_TRY_DONE(consume(TokenType::RParen));
        parameters = std::move(list);
    }
    // The "{" must follow the ")" directly; a line end between them is an unexpected token.
    QLNG_TRY_AST(body, statement_block());
    return Ast::from_function(std::move(name), std::move(body), std::move(parameters), is_extern);
}

/* argument_list_def: identifier { , identifier } */
Parser::Parsed Parser::argument_list_def() {
    QLNG_ENTER(1);
    Ast::Children names;
    while (true) {
        if (!current_) return at_recorded(kPrematureEndOfFile);
        // The name is checked here instead of through identifier(), which would count one more
        // level and report an end of text at 0, 0. After a comma the loop comes back to this
        // check, so "(a, )" is refused.
        if (current_->type != TokenType::Identifier) return at_recorded(kUnexpectedToken);
        names.push_back(Ast::from_symbol(current_->text));
        QLNG_TRY_DONE(advance());
        if (!current_is(TokenType::Comma)) break;
        QLNG_TRY_DONE(advance());
    }
    return Ast::from_list(std::move(names));
}

/* statement_expression: expression line-end */
Parser::Parsed Parser::statement_expression() {
    QLNG_ENTER(1);
    QLNG_TRY_AST(expression, expression_assignment());
    // The expression rule has already made sure that a token follows, so a failure here means a
    // wrong one, as in "x y".
    QLNG_TRY_DONE(consume(TokenType::Eol));
    return expression;
}

/* expression_assignment: expression_logic_or [ op expression_assignment ]; op: = += /= *= -= */
Parser::Parsed Parser::expression_assignment() {
    QLNG_ENTER(1);
    QLNG_TRY_AST(left, expression_logic_or());
    // An expression must be followed by some token. This catches a text that ends right after a
    // call, as in "f(x)"; one that ends after a plain operand is caught earlier, in
    // expression_call.
    if (!current_) return at_recorded(kPrematureEndOfFile);
    const auto op = token_to_assign_operator(current_->type);
    if (!op) return left;
    // Only a bare name can be assigned to. "f(x) = 1" and "a + b = 1" are refused at the operator,
    // while "(a) = 1" passes because parentheses leave no node.
    if (left.kind() != AstKind::Symbol) return at_recorded(kUnexpectedToken);
    QLNG_TRY_DONE(advance());
    // Recursion on the right side groups from the right: a = b = 3 is a = (b = 3).
    QLNG_TRY_AST(right, expression_assignment());
    return Ast::from_assignment(std::move(left), *op, std::move(right));
}

// Parses one precedence level, with `next` as the rule that binds one step tighter. Each level
// calls this once, so a pair of parentheses costs eleven nesting levels: its own, the assignment,
// six binary levels, unary, call and primary.
template <class Accepts>
Parser::Parsed Parser::binary_level(Parsed (Parser::*next)(), Accepts accepts) {
    QLNG_ENTER(1);
    QLNG_TRY_AST(left, (this->*next)());
    while (current_ && accepts(current_->type)) {
        // The result is used unchecked, so `accepts` may only admit tokens for which
        // token_to_binary_operator has a value. A new operator must be added in both places.
        const BinaryOperator op = *token_to_binary_operator(current_->type);
        QLNG_TRY_DONE(advance());
        QLNG_TRY_AST(right, (this->*next)());
        // The tree so far becomes the left operand, which groups from the left: 10 - 4 - 3 is (10
        // - 4) - 3, which is 3.
        left = Ast::from_binary_expression(op, std::move(left), std::move(right));
    }
    return left;
}

/* expression_logic_or: expression_logic_and { or expression_logic_and } */
Parser::Parsed Parser::expression_logic_or() {
    // The loosest binary level: a or b and c is a or (b and c).
    return binary_level(&Parser::expression_logic_and, [](TokenType t) { return t == TokenType::Or; });
}

/* expression_logic_and: expression_equality { and expression_equality } */
Parser::Parsed Parser::expression_logic_and() {
    return binary_level(&Parser::expression_equality, [](TokenType t) { return t == TokenType::And; });
}

/* expression_equality: expression_relation { op expression_relation }; op: == != */
Parser::Parsed Parser::expression_equality() {
    // Looser than the relations, so a < b == c < d compares the two results.
    return binary_level(&Parser::expression_relation,
                        [](TokenType t) { return t == TokenType::Equal || t == TokenType::NotEqual; });
}

/* expression_relation: expression_additive { op expression_additive }; op: >= > <= < */
Parser::Parsed Parser::expression_relation() {
    // Relations chain from the left like other operators: 1 < 2 < 3 is (1 < 2) < 3, not a range
    // test.
    return binary_level(&Parser::expression_additive, [](TokenType t) {
        return t == TokenType::GreaterEqual || t == TokenType::Greater || t == TokenType::LessEqual ||
               t == TokenType::Less;
    });
}

/* expression_additive: expression_multiplicative { op expression_multiplicative }; op: + - */
Parser::Parsed Parser::expression_additive() {
    return binary_level(&Parser::expression_multiplicative,
                        [](TokenType t) { return t == TokenType::Plus || t == TokenType::Minus; });
}

/* expression_multiplicative: expression_unary { op expression_unary }; op: / % * & | xor shl shr */
Parser::Parsed Parser::expression_multiplicative() {
    return binary_level(&Parser::expression_unary, is_multiplicative);
}

/* expression_unary: op expression_unary | expression_call; op: - ! ~ */
Parser::Parsed Parser::expression_unary() {
    QLNG_ENTER(1);
    if (!current_) return at_recorded(kPrematureEndOfFile);
    std::optional<UnaryOperator> op;
    switch (current_->type) {
        case TokenType::Minus: op = UnaryOperator::Negate; break;
        case TokenType::Bang: op = UnaryOperator::Not; break;
        case TokenType::Tilde: op = UnaryOperator::BitNot; break;
        // Without a prefix operator the call rule takes over with the token still unread.
        default: return expression_call();
    }
    QLNG_TRY_DONE(advance());
    // Recursion allows stacked prefixes such as "!!a". The operand is a unary expression and not a
    // binary one, so -a + b is (-a) + b, while -f(x) negates the result of the call.
    QLNG_TRY_AST(operand, expression_unary());
    return Ast::from_unary_expression(*op, std::move(operand));
}

/* expression_call: expression_primary [ arguments ] */
Parser::Parsed Parser::expression_call() {
    QLNG_ENTER(1);
    QLNG_TRY_AST(callee, expression_primary());
    if (!current_) return at_recorded(kPrematureEndOfFile);
    // At most one argument list is taken: in "f(1)(2)" the second "(" is left over, and the
    // enclosing rule refuses it. The callee may be any primary expression, not just a name.
    if (current_->type != TokenType::LParen) return callee;
    QLNG_TRY_AST(list, arguments());
    // The list node only carries the arguments here; its children are moved into the call.
    return Ast::from_call(std::move(callee), std::move(list.value_as_vec()));
}

/* arguments: ( [ argument_list ] ) */
Parser::Parsed Parser::arguments() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::LParen));
    if (!current_) return at_recorded(kPrematureEndOfFile);
    // The empty list is handled here because argument_list needs at least one expression.
    if (current_->type == TokenType::RParen) {
        QLNG_TRY_DONE(advance());
        return Ast::from_list({});
    }
    QLNG_TRY_AST(list, argument_list());
    QLNG_TRY_DONE(consume(TokenType::RParen));
    return list;
}

/* argument_list: expression_assignment { , expression_assignment } */
Parser::Parsed Parser::argument_list() {
    QLNG_ENTER(1);
    Ast::Children values;
    while (true) {
        if (!current_) return at_recorded(kPrematureEndOfFile);
        // Each argument is a full expression, assignments included, so "f(a = 1)" parses. After a
        // comma another one must follow, so "f(a, )" is refused.
        QLNG_TRY_AST(value, expression_assignment());
        values.push_back(std::move(value));
        if (!current_is(TokenType::Comma)) break;
        QLNG_TRY_DONE(advance());
    }
    return Ast::from_list(std::move(values));
}

/* expression_primary: literal | identifier | expression_parenthesized */
Parser::Parsed Parser::expression_primary() {
    QLNG_ENTER(1);
    if (!current_) return at_recorded(kPrematureEndOfFile);
    switch (current_->type) {
        case TokenType::False:
        case TokenType::True:
        case TokenType::Double:
        case TokenType::Integer:
        case TokenType::String:
        case TokenType::RawString: return literal();
        case TokenType::Identifier: return identifier();
        case TokenType::LParen: return expression_parenthesized();
        // This is where a missing operand surfaces, as in "a + )".
        default: return at_recorded(kUnexpectedToken);
    }
}

/* expression_parenthesized: ( expression_assignment ) */
Parser::Parsed Parser::expression_parenthesized() {
    QLNG_ENTER(1);
    QLNG_TRY_DONE(consume(TokenType::LParen));
    QLNG_TRY_AST(inner, expression_assignment());
    QLNG_TRY_DONE(consume(TokenType::RParen));
    // Grouping survives only in the shape of the tree: (1 + 2) * 3 has the sum as its left
    // operand.
    return inner;
}

/* literal: literal_numeric | literal_string | literal_raw_string | literal_bool */
Parser::Parsed Parser::literal() {
    QLNG_ENTER(1);
    if (!current_) return at_recorded(kPrematureEndOfFile);
    switch (current_->type) {
        case TokenType::Integer:
        case TokenType::Double: return literal_numeric();
        case TokenType::String: return literal_string();
        case TokenType::RawString: return literal_raw_string();
        case TokenType::True:
        case TokenType::False: return literal_bool();
        default: return at_recorded(kUnexpectedToken);
    }
}

/* literal_numeric: integer | double */
Parser::Parsed Parser::literal_numeric() {
    QLNG_ENTER(1);
    // A copy, because advance() replaces current_ before the number is converted. This rule and
    // the other literal rules read current_ unchecked and rely on literal() having tested it.
    const Token number = *current_;
    // The conversion is checked after the next token is read, so a bad number
    // is reported after the token that follows it.
    QLNG_TRY_DONE(advance());
    if (number.type == TokenType::Integer) {
        const auto value = integer_value(number.text);
        if (!value) return at_recorded(kIncorrectNumericLiteral);
        return Ast::from_integer(*value);
    }
    const auto value = double_value(number.text);
    if (!value) return at_recorded(kIncorrectNumericLiteral);
    return Ast::from_double(*value);
}

/* literal_string: string */
Parser::Parsed Parser::literal_string() {
    QLNG_ENTER(1);
    std::string_view text = current_->text;
    // Drop the quotes; an unterminated literal at the end of the text loses its
    // last byte the same way (it can only fail to parse anyway).
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
    // The text between the quotes is passed on as written; this rule translates no escapes.
    Ast node = Ast::from_string(text);
    QLNG_TRY_DONE(advance());
    return node;
}

/* literal_raw_string: raw string */
Parser::Parsed Parser::literal_raw_string() {
    QLNG_ENTER(1);
    // Unlike in literal_string, nothing is cut from the ends of the token's text.
    Ast node = Ast::from_string(current_->text);
    QLNG_TRY_DONE(advance());
    return node;
}

/* literal_bool: true | false */
Parser::Parsed Parser::literal_bool() {
    QLNG_ENTER(1);
    // literal() lets only True and False through to here, so anything but True is false.
    Ast node = Ast::from_bool(current_->type == TokenType::True);
    QLNG_TRY_DONE(advance());
    return node;
}

/* identifier: identifier */
Parser::Parsed Parser::identifier() {
    QLNG_ENTER(1);
    // Reported at 0, 0, so a text that ends right after "fn" gives no useful position.
    if (!current_) return at_origin(kPrematureEndOfFile);
    if (current_->type != TokenType::Identifier) return at_recorded(kUnexpectedToken);
    Ast node = Ast::from_symbol(current_->text);
    QLNG_TRY_DONE(advance());
    return node;
}

}  // namespace qlng
