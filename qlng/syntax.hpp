// The syntax tree the parser builds and the compiler walks. Nodes own their
// children; texts are copies of the source bytes, so a tree outlives its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qlng/token.hpp"

namespace qlng {

// One bit per kind; the values are shared with tools that read trees.
enum class AstKind : std::uint32_t {
    Assignment = 1,
    Bool = 2,
    Call = 4,
    BinaryExpression = 8,
    UnaryExpression = 16,
    Double = 32,
    Function = 64,
    If = 128,
    Integer = 256,
    Jump = 512,
    List = 1024,
    Return = 2048,
    Empty = 4096,
    String = 8192,
    Symbol = 16384,
    While = 32768,
    Comment = 65536,
};

enum class BinaryOperator : std::uint8_t {
    And = 1,
    Equal = 2,
    GreaterEqual = 3,
    Greater = 4,
    LessEqual = 5,
    Less = 6,
    NotEqual = 7,
    Div = 8,
    Sub = 9,
    Mod = 10,
    Mul = 11,
    Or = 12,
    Add = 13,
    BitAnd = 14,
    BitOr = 15,
    Xor = 16,
    Shl = 17,
    Shr = 18,
};

enum class UnaryOperator : std::uint8_t {
    Negate = 40,
    Not = 41,
    BitNot = 42,
};

// The assignment token's kind plus 20.
enum class AssignOperator : std::uint8_t {
    Assign = 21,
    AddAssign = 22,
    DivAssign = 23,
    MulAssign = 24,
    SubAssign = 25,
};

enum class Jump : std::uint8_t {
    Break = 60,
};

struct FunctionFlags {
    static constexpr std::uint8_t kExtern = 1;
    static constexpr std::uint8_t kReturnsValue = 2;
    std::uint8_t bits = 0;

    bool is_extern() const { return (bits & kExtern) != 0; }
    bool has_return_expression() const { return (bits & kReturnsValue) != 0; }
    friend bool operator==(FunctionFlags, FunctionFlags) = default;
};

std::optional<BinaryOperator> token_to_binary_operator(TokenType type);
std::optional<AssignOperator> token_to_assign_operator(TokenType type);

struct CommentText {
    std::string text;
    bool multiline = false;
};

class Ast {
  public:
    using Children = std::vector<Ast>;
    using Value =
        std::variant<std::monostate, Children, std::string, bool, std::int64_t, double, CommentText>;
    using Operator =
        std::variant<std::monostate, BinaryOperator, UnaryOperator, AssignOperator, FunctionFlags, Jump>;

    static Ast from_assignment(Ast target, AssignOperator op, Ast value);
    static Ast from_bool(bool value);
    static Ast from_call(Ast callee, Children arguments);
    static Ast from_binary_expression(BinaryOperator op, Ast left, Ast right);
    static Ast from_unary_expression(UnaryOperator op, Ast operand);
    static Ast from_double(double value);
    // The parameter list node is kept only when there are parameters.
    static Ast from_function(Ast name, Ast body, std::optional<Ast> parameters, bool is_extern);
    static Ast from_if(Ast condition, Ast then_branch, std::optional<Ast> else_branch);
    static Ast from_integer(std::int64_t value);
    static Ast from_jump(Jump jump);
    static Ast from_list(Children children);
    // A bare return carries no child list at all.
    static Ast from_return(std::optional<Ast> value);
    static Ast empty_statement();
    static Ast from_string(std::string_view text);
    static Ast from_symbol(std::string_view name);
    static Ast from_while(Ast condition, Ast body);
    static Ast from_comments(std::string_view text, bool multiline);

    AstKind kind() const { return kind_; }
    const Value& value() const { return value_; }
    const Operator& op() const { return op_; }

    bool isEmpty() const { return kind_ == AstKind::Empty; }
    bool has_children() const { return std::holds_alternative<Children>(value_); }
    // A return with an expression anywhere below this node (nested
    // definitions included, as the language has always counted them).
    bool has_return_expression() const;

    // Each accessor requires its alternative; asking for another is a bug.
    const Children& value_as_vec() const { return std::get<Children>(value_); }
    Children& value_as_vec() { return std::get<Children>(value_); }
    const std::string& value_as_string() const { return std::get<std::string>(value_); }
    bool value_as_bool() const { return std::get<bool>(value_); }
    std::int64_t value_as_int() const { return std::get<std::int64_t>(value_); }
    double value_as_double() const { return std::get<double>(value_); }
    const CommentText& value_as_comment() const { return std::get<CommentText>(value_); }

    BinaryOperator binary_operator() const { return std::get<BinaryOperator>(op_); }
    UnaryOperator unary_operator() const { return std::get<UnaryOperator>(op_); }
    AssignOperator assign_operator() const { return std::get<AssignOperator>(op_); }
    FunctionFlags function_flags() const { return std::get<FunctionFlags>(op_); }
    Jump jump() const { return std::get<Jump>(op_); }

    // Turns this node into an integer literal (constant folding).
    void replace_value(std::int64_t value);
    // Turns this node into a double or boolean literal (constant folding).
    void replace_value(double value);
    void replace_value(bool value);

  private:
    Ast(AstKind kind, Value value, Operator op = {}) : kind_(kind), value_(std::move(value)), op_(op) {}

    AstKind kind_;
    Value value_;
    Operator op_;
};

}  // namespace qlng
