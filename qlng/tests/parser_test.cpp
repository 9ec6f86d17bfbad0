// Syntax trees and syntax errors (code, line, column) of the parser.
#include "qlng/parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qlng {
namespace {

// Gives the source spelling of an operator, so that a printed tree reads like the text it came
// from. There is no default label: a value without a case falls out of the switch and prints as
// "?", which then shows up as a mismatch in the expected shape.
std::string op_text(BinaryOperator op) {
    switch (op) {
        case BinaryOperator::And: return "and";
        case BinaryOperator::Equal: return "==";
        case BinaryOperator::GreaterEqual: return ">=";
        case BinaryOperator::Greater: return ">";
        case BinaryOperator::LessEqual: return "<=";
        case BinaryOperator::Less: return "<";
        case BinaryOperator::NotEqual: return "!=";
        case BinaryOperator::Div: return "/";
        case BinaryOperator::Sub: return "-";
        case BinaryOperator::Mod: return "%";
        case BinaryOperator::Mul: return "*";
        case BinaryOperator::Or: return "or";
        case BinaryOperator::Add: return "+";
        case BinaryOperator::BitAnd: return "&";
        case BinaryOperator::BitOr: return "|";
        case BinaryOperator::Xor: return "xor";
        case BinaryOperator::Shl: return "shl";
        case BinaryOperator::Shr: return "shr";
    }
    return "?";
}

// A compact S-expression of a tree, so that shapes read as one line.
std::string show(const Ast& node);

// Puts a blank before each child rather than between them, so a caller can append the result
// straight to its head and an empty list adds nothing: children a and 5 give " a 5", which makes
// "(- a 5)". A `from` past the end also gives an empty string.
std::string show_children(const Ast& node, std::size_t from = 0) {
    std::string out;
    const auto& children = node.value_as_vec();
    for (std::size_t i = from; i < children.size(); ++i) out += " " + show(children[i]);
    return out;
}

// Recurses through show_children, so a whole tree becomes one string and a single comparison
// checks kinds, order and nesting together.
std::string show(const Ast& node) {
    switch (node.kind()) {
        case AstKind::Integer: return std::to_string(node.value_as_int());
        // The prefix keeps a double apart from an integer of the same value: `5.` prints as
        // d5.000000, `5` as 5. std::to_string writes six decimals, so smaller differences don't
        // show.
        case AstKind::Double: return "d" + std::to_string(node.value_as_double());
        case AstKind::Bool: return node.value_as_bool() ? "true" : "false";
        // The text goes out raw between the quotes, with nothing escaped, so quotes and line ends
        // inside a string appear as they are in the expected shape.
        case AstKind::String: return "\"" + node.value_as_string() + "\"";
        case AstKind::Symbol: return node.value_as_string();
        case AstKind::List: return "(list" + show_children(node) + ")";
        case AstKind::Empty: return "empty";
        case AstKind::Jump: return "break";
        case AstKind::Comment:
            return "(comment " + node.value_as_comment().text +
                   (node.value_as_comment().multiline ? " multi)" : ")");
        // The children are read only when there are any; a bare return prints as "(return)".
        case AstKind::Return: return node.has_children() ? "(return" + show_children(node) + ")" : "(return)";
        case AstKind::Assignment: {
            static const char* const kOps[] = {"=", "+=", "/=", "*=", "-="};
            // The enumerator is used as an index, so the assignment operators must have the values
            // 21 to 25 in the order of kOps: 23 gives index 2, which is "*" or "/" by position
            // alone, here "/=". Reordering or extending the enum means changing this table and the
            // offset with it.
            return std::string("(") + kOps[static_cast<int>(node.assign_operator()) - 21] +
                   show_children(node) + ")";
        }
        case AstKind::BinaryExpression:
            return "(" + op_text(node.binary_operator()) + show_children(node) + ")";
        case AstKind::UnaryExpression: {
            const auto op = node.unary_operator();
            // Anything that is neither Negate nor Not prints as "bnot", so a new unary operator
            // needs its own branch here to be told apart.
            const char* name = op == UnaryOperator::Negate ? "neg"
                               : op == UnaryOperator::Not  ? "not"
                                                           : "bnot";
            return std::string("(") + name + show_children(node) + ")";
        }
        case AstKind::Call: return "(call" + show_children(node) + ")";
        case AstKind::If: return "(if" + show_children(node) + ")";
        case AstKind::While: return "(while" + show_children(node) + ")";
        case AstKind::Function:
            // Child 0 is the name and is printed ahead of the flags, so the rest starts at 1: the
            // body, then the parameter list if there is one. The flags appear as a plain number:
            // in the table below a return with a value gives 2, and `extern` together with such a
            // return gives 3.
            return "(fn " + show(node.value_as_vec()[0]) + " " + std::to_string(node.function_flags().bits) +
                   show_children(node, 1) + ")";
    }
    return "?";
}

// Folds both outcomes into one string, the shape or "error code at line:column", so a test can
// expect either with the same comparison, and a shape test that fails to parse shows where. Each
// call uses a new Parser, so nothing carries over between cases.
std::string parse_shape(std::string_view source, bool keep_comments = false) {
    Parser parser(keep_comments);
    auto tree = parser.parse(source);
    if (!tree) {
        return "error " + std::to_string(tree.error().code) + " at " + std::to_string(tree.error().line) +
               ":" + std::to_string(tree.error().column);
    }
    return show(*tree);
}

// n nested blocks around `inner`, each brace on a line of its own.
std::string nested_blocks(int n, const std::string& inner) {
    // `inner` has to be empty or end its own last line, or the first closing brace would land
    // behind it: for 2 and "break\n" the result is "{\n{\nbreak\n}\n}\n".
    std::string out;
    for (int i = 0; i < n; ++i) out += "{\n";
    out += inner;
    for (int i = 0; i < n; ++i) out += "}\n";
    return out;
}

// For 2 this gives "x = ((1))". The line end belongs to the case: without it the text would stop
// with error 202 instead of reaching the end of the statement.
std::string parenthesized(int pairs) {
    return "x = " + std::string(pairs, '(') + "1" + std::string(pairs, ')') + "\n";
}

struct ShapeCase {
    std::string source;
    std::string shape;
};

class ParserShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ParserShapes, BuildsThisTree) { EXPECT_EQ(parse_shape(GetParam().source), GetParam().shape); }

// Some shapes worth knowing before changing the grammar: & binds tighter than +, unlike in C, so
// `a + b & c` is (+ a (& b c)). Subtraction groups from the left, assignment from the right. An
// else goes to the nearest if. A line end right after `if (c)` closes it with an empty body, and
// the braces on the next line become a separate block. A backslash in a string stays as it is, and
// a comment left open at the end of the text is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserShapes,
    ::testing::Values(
        ShapeCase{"", "(list)"}, ShapeCase{"\n\n  \r\n\t\n", "(list)"},
        ShapeCase{"x = 1\n", "(list (= x 1))"}, ShapeCase{"iffy = 1\n", "(list (= iffy 1))"},
        ShapeCase{"x = a - 5\n", "(list (= x (- a 5)))"}, ShapeCase{"a - b - c\n", "(list (- (- a b) c))"},
        ShapeCase{"a + b & c\n", "(list (+ a (& b c)))"}, ShapeCase{"a = b = 1\n", "(list (= a (= b 1)))"},
        ShapeCase{"a += 1\nb -= 2\nc *= 3\nd /= 4\n", "(list (+= a 1) (-= b 2) (*= c 3) (/= d 4))"},
        ShapeCase{"(a) = 1\n", "(list (= a 1))"},
        ShapeCase{"a or b and c == d < e + f * -g(h)\n",
                  "(list (or a (and b (== c (< d (+ e (* f (neg (call g h)))))))))"},
        ShapeCase{"x = !~y xor 2 shl 3 shr 4 | 5 % 6 / 7\n",
                  "(list (= x (/ (% (| (shr (shl (xor (not (bnot y)) 2) 3) 4) 5) 6) 7)))"},
        ShapeCase{"a != b >= c > d <= e\n", "(list (!= a (<= (> (>= b c) d) e)))"},
        ShapeCase{"x = 0x7fffffffffffffff\n", "(list (= x 9223372036854775807))"},
        ShapeCase{"x = 0x1F\n", "(list (= x 31))"},
        ShapeCase{"x = -9223372036854775808\n", "(list (= x -9223372036854775808))"},
        ShapeCase{"x = -0\n", "(list (= x 0))"},
        ShapeCase{"x = 1.5\ny = .5\nz = 5.\n", "(list (= x d1.500000) (= y d0.500000) (= z d5.000000))"},
        ShapeCase{"x = true\ny = false\n", "(list (= x true) (= y false))"},
        ShapeCase{"x = \"a\\b\"\n", "(list (= x \"a\\b\"))"},
        ShapeCase{"x = \"\"\"a \"b\" c\"\"\"\n", "(list (= x \"a \"b\" c\"))"},
        ShapeCase{"x = \"a\nb\"\n", "(list (= x \"a\nb\"))"},
        ShapeCase{"\"str::len\"(s)\n", "(list (call \"str::len\" s))"},
        ShapeCase{"f()\ng(1, h(2), a = 3)\n", "(list (call f) (call g 1 (call h 2) (= a 3)))"},
        ShapeCase{"if (x = f()) y = 1\n", "(list (if (= x (call f)) (= y 1)))"},
        ShapeCase{"if (c) { return 1 }\n", "(list (if c (list (return 1))))"},
        ShapeCase{"if (c)\n  {\n  x = 1\n  }\n", "(list (if c empty) (list (= x 1)))"},
        ShapeCase{"if (c) {\n x = 1\n} else {\n y = 2\n}\n", "(list (if c (list (= x 1)) (list (= y 2))))"},
        ShapeCase{"if (c) x = 1\nelse y = 2\n", "(list (if c (= x 1) (= y 2)))"},
        ShapeCase{"if (a) if (b) x = 1\nelse y = 2\n", "(list (if a (if b (= x 1) (= y 2))))"},
        ShapeCase{"if (c) {}\n", "(list (if c empty))"},
        ShapeCase{"while (c) {\nbreak\n}\n", "(list (while c (list break)))"},
        ShapeCase{"while (c) break\n", "(list (while c break))"}, ShapeCase{"return\n", "(list (return))"},
        ShapeCase{"return 1\n", "(list (return 1))"}, ShapeCase{"{\n}\n{}\n{\n\n}\n", "(list (list) (list))"},
        ShapeCase{"extern fn f(a, b) {\nreturn a\n}\n", "(list (fn f 3 (list (return a)) (list a b)))"},
        ShapeCase{"fn g() {}\n", "(list (fn g 0 empty))"},
        ShapeCase{"fn g() {\nreturn\n}", "(list (fn g 0 (list (return))))"},
        // A return with a value in a nested definition marks the outer one too.
        ShapeCase{"fn f() {\nfn g() {\nreturn 1\n}\n}\n",
                  "(list (fn f 2 (list (fn g 2 (list (return 1))))))"},
        ShapeCase{"x = 1\r\ny = 2\r\n", "(list (= x 1) (= y 2))"},
        ShapeCase{"x = 1 // note\n/* a\n b */\n", "(list (= x 1))"},
        ShapeCase{"x = 1\n/* open", "(list (= x 1))"}));

TEST(Parser, KeepsCommentNodesWhenAsked) {
    EXPECT_EQ(parse_shape("// a\nx = 1\n/* b */", true),
              "(list (comment // a) (= x 1) (comment /* b */ multi))");
}

struct ParseErrorCase {
    std::string source;
    int code;
    std::uint64_t line;
    std::uint64_t column;
};

// Lets GoogleTest name a failing case by its source, quoted and with line ends escaped, instead of
// dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ParseErrorCase& c) {
    return os << ::testing::PrintToString(c.source);
}

class ParserErrors : public ::testing::TestWithParam<ParseErrorCase> {};

// The first check has to be an ASSERT, since error() may be read only when there is no tree. If
// the source parses after all, the message shows the tree that was built.
TEST_P(ParserErrors, StopsAtTheFirstError) {
    const auto& c = GetParam();
    Parser parser;
    auto tree = parser.parse(c.source);
    ASSERT_FALSE(tree.has_value()) << parse_shape(c.source);
    EXPECT_EQ(tree.error().code, c.code);
    EXPECT_EQ(tree.error().line, c.line);
    EXPECT_EQ(tree.error().column, c.column);
}

// Code 202: the text ends while something is still due, be it an operand, a bracket or just the
// line end after a statement. The position is either the end of the last token, without trailing
// blanks, or 0:0, depending on what was being read: `fn f(` gives 1:6 but `fn f(a` gives 0:0.
INSTANTIATE_TEST_SUITE_P(
    EndOfText, ParserErrors,
    ::testing::Values(
        ParseErrorCase{"x = 1", 202, 0, 5},          // an expression at the end, at the recorded position
        ParseErrorCase{"x = 1   ", 202, 0, 5},       // trailing blanks do not move it
        ParseErrorCase{"break", 202, 0, 0},          // a word at the very end is a name
        ParseErrorCase{"x = 1\nbreak ", 202, 0, 0},  // the line end is consumed: reported at 0:0
        ParseErrorCase{"x = 1\nbreak", 202, 1, 6}, ParseErrorCase{"x = (1", 202, 0, 6},
        ParseErrorCase{"x = 1\nfn ", 202, 0, 0}, ParseErrorCase{"x = 1\nfn f(", 202, 1, 6},
        ParseErrorCase{"x = 1\nfn f(a", 202, 0, 0}, ParseErrorCase{"x = 1\nfn f(a,", 202, 1, 8},
        ParseErrorCase{"x = 1\nfn f() ", 202, 0, 0}, ParseErrorCase{"x = 1\n{", 202, 1, 2},
        ParseErrorCase{"x = 1\n{\n", 202, 0, 0}, ParseErrorCase{"x = 1\nreturn ", 202, 1, 7},
        ParseErrorCase{"x = 1\nreturn 2", 202, 1, 9}, ParseErrorCase{"x = 1\nif (c) ", 202, 1, 7},
        ParseErrorCase{"x = 1\nif (c", 202, 1, 6}, ParseErrorCase{"x = 1\nif ", 202, 0, 0},
        ParseErrorCase{"x = 1\ny = ", 202, 1, 4}, ParseErrorCase{"x = 1\nf(", 202, 1, 3},
        ParseErrorCase{"x = 1\nf(1,", 202, 1, 5}, ParseErrorCase{"x = 1\nx = 1 +", 202, 1, 8},
        ParseErrorCase{"x = 1\nx = -", 202, 1, 6}, ParseErrorCase{"x = 1\nx = f()", 202, 1, 8},
        ParseErrorCase{"fn f() {\nx = 1\n}\nf()", 202, 3, 4}));

// Code 201: the characters form no token. The column stops before the offending character: five
// characters precede the $ in "\tx = $", so it is 0:5, with the tab counting as one. The other
// cases check that line counting goes on through \r\n, block comments and strings, and that a $
// inside a comment is skipped. A number with two points is reported at 0:0.
INSTANTIATE_TEST_SUITE_P(Tokens, ParserErrors,
                         ::testing::Values(ParseErrorCase{"x = 1.2.3\n", 201, 0, 0},
                                           ParseErrorCase{"x = 1 ; y\n", 201, 0, 6},
                                           ParseErrorCase{"x = 1\r\ny = $\r\n", 201, 1, 5},
                                           ParseErrorCase{"\tx = $\n", 201, 0, 5},
                                           ParseErrorCase{"/* a\nb */ x = $\n", 201, 1, 10},
                                           ParseErrorCase{"x = \"a\nb\"\ny = $\n", 201, 2, 5},
                                           ParseErrorCase{"x = \"a\n\"$\n", 201, 1, 2},
                                           ParseErrorCase{"x = 1 // $\ny = $\n", 201, 1, 5}));

// Code 203: a valid token in the wrong place, with the column after that token. `-5` written
// without a blank is one number, so `a -5` has two operands side by side and fails at 0:8, where
// `a - 5` subtracts. A line end counts as a token too and is reported at the start of the next
// line, as in "x = (1\n" at 1:1. An else must follow the closing brace on the same line.
INSTANTIATE_TEST_SUITE_P(
    Unexpected, ParserErrors,
    ::testing::Values(ParseErrorCase{"x = a -5\n", 203, 0, 8}, ParseErrorCase{"x = 5-3\n", 203, 0, 7},
                      ParseErrorCase{"if_x = 1\n", 203, 0, 4}, ParseErrorCase{"x = 12ab\n", 203, 0, 8},
                      ParseErrorCase{"x = 0X1F\n", 203, 0, 8}, ParseErrorCase{"x = 1.5e3\n", 203, 0, 9},
                      ParseErrorCase{"if (c) { a = 1 }\n", 203, 0, 16},
                      ParseErrorCase{"while (c) { break }\n", 203, 0, 19},
                      ParseErrorCase{"if (c) {\n x = 1\n}\nelse {\n y = 2\n}\n", 203, 3, 5},
                      ParseErrorCase{"x = (1\n", 203, 1, 1}, ParseErrorCase{"f(1,\n", 203, 1, 1},
                      ParseErrorCase{"fn f(a,) {\n}\n", 203, 0, 8},
                      ParseErrorCase{"fn f(1) {\n}\n", 203, 0, 6},
                      ParseErrorCase{"fn f()\n{\n}\n", 203, 1, 1}, ParseErrorCase{"fn 1() {\n}\n", 203, 0, 4},
                      ParseErrorCase{"a + b = 1\n", 203, 0, 7}, ParseErrorCase{"f(1) = 2\n", 203, 0, 6},
                      ParseErrorCase{"f(1)(2)\n", 203, 0, 5}, ParseErrorCase{"x = )\n", 203, 0, 5},
                      ParseErrorCase{"extern x\n", 203, 0, 8}, ParseErrorCase{"x = 1 2\n", 203, 0, 7},
                      ParseErrorCase{"if c\n", 203, 0, 4}, ParseErrorCase{"x = 2-\n", 203, 1, 1}));

// Code 200: a number without a valid value. Hexadecimal stops at 0x7fffffffffffffff rather than
// wrapping to a negative value, and takes no minus sign. With a `y` behind the number the position
// is the end of that y, 0:24; with only a line end it is 1:1.
INSTANTIATE_TEST_SUITE_P(Numbers, ParserErrors,
                         ::testing::Values(
                             // Reported after the token that follows the number.
                             ParseErrorCase{"x = 0x8000000000000000\n", 200, 1, 1},
                             ParseErrorCase{"x = 0x8000000000000000 y\n", 200, 0, 24},
                             ParseErrorCase{"x = 0x8000000000000000", 200, 0, 22},
                             ParseErrorCase{"x = -0x1\n", 200, 1, 1},
                             ParseErrorCase{"x = 9223372036854775808\n", 200, 1, 1},
                             ParseErrorCase{"x = -9223372036854775809\n", 200, 1, 1},
                             ParseErrorCase{"x = 99999999999999999999999\n", 200, 1, 1},
                             ParseErrorCase{"x = .\n", 200, 1, 1}, ParseErrorCase{"x = -.\n", 200, 1, 1},
                             ParseErrorCase{"x = 0xg\n", 200, 0, 7}));

// Code 204 carries no position, so these cases expect 0:0. They sit just past the limit; the tests
// below hold the depths that still parse.
INSTANTIATE_TEST_SUITE_P(Nesting, ParserErrors,
                         ::testing::Values(ParseErrorCase{parenthesized(8), 204, 0, 0},
                                           ParseErrorCase{"(((((((((1)))))))))\n", 204, 0, 0},
                                           ParseErrorCase{nested_blocks(33, ""), 204, 0, 0},
                                           // A break costs two levels at the statement: one level short here.
                                           ParseErrorCase{nested_blocks(31, "fn f() {\nbreak\n}\n"), 204, 0,
                                                          0}));

// The accepting side of the limit: seven pairs parse both in an assignment and as a statement of
// their own, while the eighth pair in an assignment is refused in the Nesting cases. The
// parentheses leave no node in the tree.
TEST(Parser, NestingLimitIsSevenParenthesesAroundALiteral) {
    EXPECT_EQ(parse_shape(parenthesized(7)), "(list (= x 1))");
    EXPECT_EQ(parse_shape("(((((((1)))))))\n"), "(list 1)");
}

// Only the first 12 characters, two opened lists, are compared, as the full shape would be
// unwieldy; an error would start with "error" and fail the check.
TEST(Parser, NestingLimitCountsStatementsAndBlocks) {
    // The same depth takes an empty statement but not a break.
    EXPECT_EQ(parse_shape(nested_blocks(31, "fn f() {\n\n}\n")).substr(0, 12), "(list (list ");
    // 32 plain blocks still take a break, yet 31 blocks around a function with a break do not, so
    // a definition uses up more depth than a block does.
    EXPECT_TRUE(parse_shape(nested_blocks(32, "break\n")).starts_with("(list (list "));
    EXPECT_EQ(parse_shape(nested_blocks(33, "")), "error 204 at 0:0");
}

// The depth limit has to stop the recursion long before the input ends. Code 204 rather than 202
// shows that it did, since the parentheses are never closed. The minus signs check that unary
// operators count towards the limit as well.
TEST(Parser, DeepInputFailsWithoutExhaustingTheStack) {
    EXPECT_EQ(parse_shape(std::string(100000, '(')), "error 204 at 0:0");
    EXPECT_EQ(parse_shape("x = " + std::string(100000, '-') + "a\n"), "error 204 at 0:0");
}

// One Parser goes through a failure, a success and another failure. Neither the error nor the
// position of an earlier text may leak into the next.
TEST(Parser, IsReusableAndStartsEachParseAfresh) {
    Parser parser;
    ASSERT_FALSE(parser.parse("x = )\n").has_value());
    auto ok = parser.parse("y = 2\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(show(*ok), "(list (= y 2))");
    auto again = parser.parse("x = 1");
    ASSERT_FALSE(again.has_value());
    // SyntaxError takes line, column, code, whereas ParseErrorCase starts with the code. The
    // position 0:5 is that of a first parse of this text, so counting started again from zero.
    EXPECT_EQ(again.error(), (SyntaxError{0, 5, 202}));
}

}  // namespace
}  // namespace qlng
