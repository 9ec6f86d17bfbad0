// Syntax tree factories and queries.
#include "qlng/syntax.hpp"

#include <utility>

namespace qlng {

// Gives nullopt for any token outside the table, the assignment tokens included, so a caller can
// use the result itself to test for a binary operator. Some names differ between the two enums:
// Slash becomes Div, Percent becomes Mod and Star becomes Mul.
std::optional<BinaryOperator> token_to_binary_operator(TokenType type) {
    switch (type) {
        case TokenType::And: return BinaryOperator::And;
        case TokenType::Equal: return BinaryOperator::Equal;
        case TokenType::GreaterEqual: return BinaryOperator::GreaterEqual;
        case TokenType::Greater: return BinaryOperator::Greater;
        case TokenType::LessEqual: return BinaryOperator::LessEqual;
        case TokenType::Less: return BinaryOperator::Less;
        case TokenType::NotEqual: return BinaryOperator::NotEqual;
        case TokenType::Slash: return BinaryOperator::Div;
        case TokenType::Minus: return BinaryOperator::Sub;
        case TokenType::Percent: return BinaryOperator::Mod;
        case TokenType::Star: return BinaryOperator::Mul;
        case TokenType::Or: return BinaryOperator::Or;
        case TokenType::Plus: return BinaryOperator::Add;
        case TokenType::Ampersand: return BinaryOperator::BitAnd;
        case TokenType::Pipe: return BinaryOperator::BitOr;
        case TokenType::Xor: return BinaryOperator::Xor;
        case TokenType::Shl: return BinaryOperator::Shl;
        case TokenType::Shr: return BinaryOperator::Shr;
        default: return std::nullopt;
    }
}

std::optional<AssignOperator> token_to_assign_operator(TokenType type) {
    switch (type) {
        case TokenType::Assign:
        case TokenType::AddAssign:
        case TokenType::DivAssign:
        case TokenType::MulAssign:
        // The arithmetic gives the right operator only while these five tokens keep values 1 to 5
        // in the order of the AssignOperator enumerators: AddAssign must be 2 to become 22.
        // Renumbering TokenType would silently produce another operator or a value outside the
        // enum.
        case TokenType::SubAssign: return static_cast<AssignOperator>(static_cast<std::uint8_t>(type) + 20);
        default: return std::nullopt;
    }
}

// Readers find the parts by position: child 0 is the target and child 1 the value, while the
// operator sits apart in op_.
Ast Ast::from_assignment(Ast target, AssignOperator op, Ast value) {
    Children children;
    children.push_back(std::move(target));
    children.push_back(std::move(value));
    return Ast(AstKind::Assignment, std::move(children), op);
}

Ast Ast::from_bool(bool value) { return Ast(AstKind::Bool, value); }

// The callee is child 0 and the arguments follow from index 1, so a call with two arguments has
// three children and a call with none still has one.
Ast Ast::from_call(Ast callee, Children arguments) {
    Children children;
    children.reserve(arguments.size() + 1);
    children.push_back(std::move(callee));
    for (Ast& argument : arguments) children.push_back(std::move(argument));
    return Ast(AstKind::Call, std::move(children));
}

Ast Ast::from_binary_expression(BinaryOperator op, Ast left, Ast right) {
    Children children;
    children.push_back(std::move(left));
    children.push_back(std::move(right));
    return Ast(AstKind::BinaryExpression, std::move(children), op);
}

Ast Ast::from_unary_expression(UnaryOperator op, Ast operand) {
    Children children;
    children.push_back(std::move(operand));
    return Ast(AstKind::UnaryExpression, std::move(children), op);
}

Ast Ast::from_double(double value) { return Ast(AstKind::Double, value); }

Ast Ast::from_function(Ast name, Ast body, std::optional<Ast> parameters, bool is_extern) {
    FunctionFlags flags;
    if (is_extern) flags.bits |= FunctionFlags::kExtern;
    // Has to run before the body is moved into the child list below, since a moved-from body would
    // no longer hold the statements being searched.
    if (body.has_return_expression()) flags.bits |= FunctionFlags::kReturnsValue;
    Children children;
    children.push_back(std::move(name));
    children.push_back(std::move(body));
    // The name is child 0, the body child 1 and the parameter list, when given, child 2. A child
    // count of 2 therefore means no parameters.
    if (parameters) children.push_back(std::move(*parameters));
    return Ast(AstKind::Function, std::move(children), flags);
}

Ast Ast::from_if(Ast condition, Ast then_branch, std::optional<Ast> else_branch) {
    Children children;
    children.push_back(std::move(condition));
    children.push_back(std::move(then_branch));
    // A third child exists only when there is an else branch, so the child count tells the two
    // forms apart.
    if (else_branch) children.push_back(std::move(*else_branch));
    return Ast(AstKind::If, std::move(children));
}

Ast Ast::from_integer(std::int64_t value) { return Ast(AstKind::Integer, value); }

Ast Ast::from_jump(Jump jump) { return Ast(AstKind::Jump, std::monostate{}, jump); }

Ast Ast::from_list(Children children) { return Ast(AstKind::List, std::move(children)); }

Ast Ast::from_return(std::optional<Ast> value) {
    // The monostate makes has_children() false, which is how has_return_expression() tells a bare
    // return from one with a value.
    if (!value) return Ast(AstKind::Return, std::monostate{});
    Children children;
    children.push_back(std::move(*value));
    return Ast(AstKind::Return, std::move(children));
}

// Holds an empty child list, not monostate, so value_as_vec() works on it and walks over zero
// children.
Ast Ast::empty_statement() { return Ast(AstKind::Empty, Children{}); }

Ast Ast::from_string(std::string_view text) { return Ast(AstKind::String, std::string(text)); }

Ast Ast::from_symbol(std::string_view name) { return Ast(AstKind::Symbol, std::string(name)); }

Ast Ast::from_while(Ast condition, Ast body) {
    Children children;
    children.push_back(std::move(condition));
    children.push_back(std::move(body));
    return Ast(AstKind::While, std::move(children));
}

Ast Ast::from_comments(std::string_view text, bool multiline) {
    return Ast(AstKind::Comment, CommentText{std::string(text), multiline});
}

// Depth-first search that stops at the first hit. The first test must come before the walk: a
// Return with a child is itself the answer, whatever its child is. Leaves and empty lists give
// false.
bool Ast::has_return_expression() const {
    if (kind_ == AstKind::Return && has_children()) return true;
    if (!has_children()) return false;
    for (const Ast& child : value_as_vec()) {
        if (child.has_return_expression()) return true;
    }
    return false;
}

// Assigning value_ destroys the old children, so operands must be read before the call and
// references to them dangle after it. Clearing op_ leaves the node in the same state as one made
// by from_integer().
void Ast::replace_value(std::int64_t value) {
    kind_ = AstKind::Integer;
    value_ = value;
    op_ = std::monostate{};
}

void Ast::replace_value(double value) {
    kind_ = AstKind::Double;
    value_ = value;
    op_ = std::monostate{};
}

// The three overloads need an argument of the exact type: a plain int converts equally well to
// each of them, so the call would be ambiguous.
void Ast::replace_value(bool value) {
    kind_ = AstKind::Bool;
    value_ = value;
    op_ = std::monostate{};
}

}  // namespace qlng
