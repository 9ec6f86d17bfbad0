// Compiled images: exact bytes, code listings, pools, slots, scopes and the
// compile and syntax errors with their messages.
#include "qlng/compiler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qlng/hash.hpp"
#include "qlng/image.hpp"
#include "qlng/opcode.hpp"

namespace qlng {
namespace {

// What one compile left behind, held by value so that it outlives the compiler. On failure the
// image stays empty and code and message tell why.
struct Compiled {
    bool ok = false;
    int code = 0;
    std::string message;
    std::vector<std::uint8_t> image;
};

Compiled compile(std::string_view source) {
    Compiler compiler;
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler.compile(source, length);
    Compiled out{image != nullptr, compiler.get_error_code(), compiler.get_error_message(), {}};
    // The bytes are copied while the local compiler that returned the pointer is still alive. The
    // length is read only after success, because a failed compile leaves it untouched.
    if (image != nullptr) out.image.assign(image, image + length);
    return out;
}

// Renders ids of known names as @name so listings stay readable.
class Names {
  public:
    // Ids in an image are hashes, so a name can be shown only if it is hashed here first. Tests
    // pass the functions they define as `user`; an id that is not registered appears in the
    // listing as a plain decimal number.
    explicit Names(const std::vector<std::string>& user) {
        add("main");
        for (const auto& def : build_native_table()) add(def.name);
        for (const auto& name : user) add(name);
    }
    // Function ids and integer literals are both integer constants, so the value alone decides:
    // one that equals a known hash is shown as a name. Hashes are unsigned and constants signed,
    // hence the cast in the comparison; an id with its top bit set is stored as a negative number.
    // The `d` before doubles keeps 1.0 (`d1`) apart from the integer 1 (`1`).
    std::string constant(const Value& v) const {
        if (v.isInteger()) {
            for (const auto& [id, name] : ids_)
                if (static_cast<std::int64_t>(id) == v.asInteger()) return "@" + name;
            return std::to_string(v.asInteger());
        }
        if (v.isDouble()) {
            char buf[64];
            // to_chars writes the shortest text that reads back as the same double and adds no
            // terminator, so the string is built from the returned end. It keeps the sign of zero
            // and spells infinity as `inf`, which gives `d-0` and `dinf`.
            const auto end = std::to_chars(buf, buf + sizeof buf, v.asDouble()).ptr;
            return "d" + std::string(buf, end);
        }
        if (v.isBool()) return v.asBool() ? "true" : "false";
        return "\"" + v.asString() + "\"";
    }

  private:
    void add(const std::string& name) { ids_.emplace_back(hash::murmur3(name), name); }
    std::vector<std::pair<std::uint64_t, std::string>> ids_;
};

// The readable form of an image that tests compare as text: constants in pool order, and for each
// function a header line with name and slot count followed by one line per instruction.
struct Listing {
    std::vector<std::string> pool;
    std::vector<std::string> functions;  // main first
};

// Decodes an image with the loader's own checks and lists every function.
Listing list(const std::vector<std::uint8_t>& bytes, const std::vector<std::string>& user = {}) {
    const Names names(user);
    auto image = read_image(bytes);
    // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
    // The empty listing returned below is why tests check the number of functions before they
    // index into it.
    EXPECT_TRUE(image.has_value()) << "loader code " << (image ? 0 : image.error());
    Listing out;
    if (!image) return out;
    for (const Value& v : image->pool) out.pool.push_back(names.constant(v));
    for (const UserFunction& f : image->functions) {
        std::string text =
            names.constant(image->pool.at(f.id_index)) + " slots=" + std::to_string(f.slots) + "\n";
        // The step depends on the instruction, so the body moves pc itself. Each path through it
        // moves pc by at least one byte, which keeps the loop finite even on bytes that do not
        // decode.
        for (std::size_t pc = 0; pc < f.length;) {
            const std::uint8_t op = f.code[pc];
            const auto info = opcode_info(op);
            // An unknown opcode, or one whose operands would run past the function's end, is
            // listed as a single raw byte. Decoding resumes at the next byte, so a wrong image
            // shows up as a text difference instead of a read outside the code.
            if (!info || pc + 1 + info->operand_bytes > f.length) {
                text += std::to_string(pc) + " db " + std::to_string(op) + "\n";
                ++pc;
                continue;
            }
            const std::uint8_t* p = f.code + pc + 1;
            // Two-byte operands are stored high byte first: bytes 1 and 44 give 1 * 256 + 44 =
            // 300. The size test keeps p[1] from being read for instructions with fewer operand
            // bytes.
            const unsigned u16 = info->operand_bytes >= 2 ? unsigned(p[0] << 8 | p[1]) : 0;
            std::string line = std::to_string(pc) + " " + std::string(info->mnemonic);
            switch (static_cast<Opcode>(op)) {
                case Opcode::PUSH_CONST: line += " " + names.constant(image->pool.at(u16)); break;
                case Opcode::CALL_NATIVE:
                // Both calls carry a two-byte pool index of the callee's id and then the argument
                // count in p[2], so with the opcode they take four bytes.
                case Opcode::CALL_USER:
                    line += " " + names.constant(image->pool.at(u16)) + " " + std::to_string(p[2]);
                    break;
                // The first operand byte is the depth and the second the slot, so `2:1` means slot
                // 1 stored at depth 2.
                case Opcode::STORE_LOCAL:
                    line += " " + std::to_string(p[0]) + ":" + std::to_string(p[1]);
                    break;
                default:
                    // One operand byte is printed as is, such as the slot of LOAD_LOCAL; two are
                    // printed as one number, such as a jump target.
                    if (info->operand_bytes == 1) line += " " + std::to_string(p[0]);
                    if (info->operand_bytes == 2) line += " " + std::to_string(u16);
            }
            text += line + "\n";
            // One byte of opcode plus its operands. From offset 0, a PUSH_CONST with two operand
            // bytes puts the next instruction at 3.
            pc += 1 + info->operand_bytes;
        }
        out.functions.push_back(text);
    }
    return out;
}

Listing compile_listing(std::string_view source, const std::vector<std::string>& user = {}) {
    const Compiled c = compile(source);
    EXPECT_TRUE(c.ok) << c.message;
    return list(c.image, user);
}

// For scripts where only the top-level code matters. A listing without functions gives an empty
// string, so the caller's comparison fails instead of reading a missing element.
std::string main_listing(std::string_view source, const std::vector<std::string>& user = {}) {
    const Listing l = compile_listing(source, user);
    return l.functions.empty() ? "" : l.functions.front();
}

TEST(Compiler, EmptyScriptIsByteExact) {
    const std::vector<std::uint8_t> expected{0x51, 0x4E, 0x4C, 0x59, 0x00, 0x0D, 0x00, 0x07, 0x00, 0x01, 0x00,
                                             0x7C, 0x61, 0xEF, 0xD1, 0xA2, 0x11, 0x54, 0x07, 0x01, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x72, 0x8E, 0x92, 0xDF};
    // Blank lines and comments must leave no trace, so all three sources have to give the same
    // image down to the last byte.
    for (const char* source : {"", "\n\n", "// nothing\n"}) {
        const Compiled c = compile(source);
        ASSERT_TRUE(c.ok) << c.message;
        EXPECT_EQ(c.image, expected) << source;
        EXPECT_EQ(c.message, "success");
        EXPECT_EQ(c.code, 0);
    }
}

// Shows the sizes that the offsets in later listings rest on: PUSH_CONST and STORE_LOCAL take
// three bytes, CLEAR_LOCAL two and RETURN one, hence 0, 3, 6, 8. Top-level code is at depth 1, and
// its variables are cleared before the final RETURN.
TEST(Compiler, AssignmentStoresWithDepthAndClearsAtBlockEnd) {
    EXPECT_EQ(main_listing("x = 1\n"),
              "@main slots=1\n"
              "0 PUSH_CONST 1\n"
              "3 STORE_LOCAL 1:0\n"
              "6 CLEAR_LOCAL 0\n"
              "8 RETURN\n");
}

// The pool shows the order of compilation: the id of main, then that of add from its definition,
// then the literals of the call. Arguments are pushed left to right before CALL_USER, and the
// parameters a and b are read from slots 0 and 1.
TEST(Compiler, UserCallAndFunctionRecord) {
    const Listing l = compile_listing("fn add(a, b) {\nreturn a + b\n}\nx = add(1, 2)\n", {"add"});
    EXPECT_EQ(l.pool, (std::vector<std::string>{"@main", "@add", "1", "2"}));
    ASSERT_EQ(l.functions.size(), 2u);
    EXPECT_EQ(l.functions[0],
              "@main slots=1\n"
              "0 PUSH_CONST 1\n"
              "3 PUSH_CONST 2\n"
              "6 CALL_USER @add 2\n"
              "10 STORE_LOCAL 1:0\n"
              "13 CLEAR_LOCAL 0\n"
              "15 RETURN\n");
    // The body's own RETURN is followed by the block's clears, so one more RETURN ends it.
    EXPECT_EQ(l.functions[1],
              "@add slots=2\n"
              "0 LOAD_LOCAL 0\n"
              "2 LOAD_LOCAL 1\n"
              "4 ADD\n"
              "5 RETURN\n"
              "6 CLEAR_LOCAL 0\n"
              "8 CLEAR_LOCAL 1\n"
              "10 RETURN\n");
}

// The closing RETURN is left out only if the last instruction emitted is already one. These
// functions have no locals, so no CLEAR_LOCAL comes between the script's return and the end of the
// code.
TEST(Compiler, FunctionEndingInReturnGetsNoSecondOne) {
    const Listing l = compile_listing("extern fn f() {\nreturn 1\n}\n", {"f"});
    ASSERT_EQ(l.functions.size(), 2u);
    EXPECT_EQ(l.functions[1], "@f slots=0\n0 PUSH_CONST 1\n3 RETURN\n");
    // An empty body still returns.
    const Listing empty = compile_listing("extern fn g() {}\n", {"g"});
    ASSERT_EQ(empty.functions.size(), 2u);
    EXPECT_EQ(empty.functions[1], "@g slots=0\n0 RETURN\n");
}

// Unlike other functions, main gets its closing RETURN even when the script's last statement has
// just emitted one.
TEST(Compiler, MainAlwaysEndsWithReturn) {
    EXPECT_EQ(main_listing("return 1\n"), "@main slots=0\n0 PUSH_CONST 1\n3 RETURN\n4 RETURN\n");
    EXPECT_EQ(main_listing("return\n"), "@main slots=0\n0 RETURN\n1 RETURN\n");
}

TEST(Compiler, IfElseJumps) {
    // The false jump at 8 lands on the else branch at 22, and the jump at 19 carries the then
    // branch past it to 30. The two x variables are separate: the first is cleared at 17, which
    // frees slot 1 for the second.
    EXPECT_EQ(main_listing("c = true\nif (c) {\nx = 1\n} else {\nx = 2\n}\n"),
              "@main slots=2\n"
              "0 PUSH_CONST true\n"
              "3 STORE_LOCAL 1:0\n"
              "6 LOAD_LOCAL 0\n"
              "8 JUMP_IF_FALSE 22\n"
              "11 PUSH_CONST 1\n"
              "14 STORE_LOCAL 2:1\n"
              "17 CLEAR_LOCAL 1\n"
              "19 JUMP 30\n"
              "22 PUSH_CONST 2\n"
              "25 STORE_LOCAL 2:1\n"
              "28 CLEAR_LOCAL 1\n"
              "30 CLEAR_LOCAL 0\n"
              "32 RETURN\n");
    // Without braces the body opens no block, so x belongs to depth 1 and is cleared at the end of
    // main. The false jump lands at 12, on that clear, so it runs even when x was not stored.
    EXPECT_EQ(main_listing("if (true) x = 1\n"),
              "@main slots=1\n"
              "0 PUSH_CONST true\n"
              "3 JUMP_IF_FALSE 12\n"
              "6 PUSH_CONST 1\n"
              "9 STORE_LOCAL 1:0\n"
              "12 CLEAR_LOCAL 0\n"
              "14 RETURN\n");
}

// The loop condition at 9 and the break at 21 must both leave to 36, a target known only after the
// body has been compiled. The back jump goes to 6, where the condition is evaluated again, not to
// 0, which would reset i. `i += 1` becomes load, push, add and store.
TEST(Compiler, WhileWithBreakPatchesBothExits) {
    // The update inside the loop body stores with the variable's own depth (1), not the block's.
    EXPECT_EQ(main_listing("i = 0\nwhile (true) {\nif (i == 3) break\ni += 1\n}\n"),
              "@main slots=1\n"
              "0 PUSH_CONST 0\n"
              "3 STORE_LOCAL 1:0\n"
              "6 PUSH_CONST true\n"
              "9 JUMP_IF_FALSE 36\n"
              "12 LOAD_LOCAL 0\n"
              "14 PUSH_CONST 3\n"
              "17 EQ\n"
              "18 JUMP_IF_FALSE 24\n"
              "21 JUMP 36\n"
              "24 LOAD_LOCAL 0\n"
              "26 PUSH_CONST 1\n"
              "29 ADD\n"
              "30 STORE_LOCAL 1:0\n"
              "33 JUMP 6\n"
              "36 CLEAR_LOCAL 0\n"
              "38 RETURN\n");
}

// The breaks are the jumps at 12 and 18, both to 24. The jump at 15 is the then branch's usual way
// around the else branch; it is emitted even though the break before it has already left.
TEST(Compiler, TwoBreaksInBranchesBothLeaveTheLoop) {
    EXPECT_EQ(main_listing("while (true) {\nif (false) {\nbreak\n} else {\nbreak\n}\n}\n"),
              "@main slots=0\n"
              "0 PUSH_CONST true\n"
              "3 JUMP_IF_FALSE 24\n"
              "6 PUSH_CONST false\n"
              "9 JUMP_IF_FALSE 18\n"
              "12 JUMP 24\n"
              "15 JUMP 21\n"
              "18 JUMP 24\n"
              "21 JUMP 0\n"
              "24 RETURN\n");
}

// The inner break at 12 goes to 18, the first instruction after the inner loop's back jump. That
// instruction is the outer break, which goes to 24. Each loop must patch its own breaks, or the
// inner one would land at 24 as well.
TEST(Compiler, NestedLoopsBreakOnlyTheirOwn) {
    EXPECT_EQ(main_listing("while (true) {\nwhile (false) {\nbreak\n}\nbreak\n}\n"),
              "@main slots=0\n"
              "0 PUSH_CONST true\n"
              "3 JUMP_IF_FALSE 24\n"
              "6 PUSH_CONST false\n"
              "9 JUMP_IF_FALSE 18\n"
              "12 JUMP 18\n"
              "15 JUMP 6\n"
              "18 JUMP 24\n"
              "21 JUMP 0\n"
              "24 RETURN\n");
}

// The clear at 23 is still emitted for the normal end of the body. The false jump at 9 skips both
// clears, since s does not exist before the body runs. After the loop k takes slot 1, which s has
// freed.
TEST(Compiler, BreakClearsTheVariablesOfTheBlocksItLeaves) {
    // `s` lives in the loop body and `i` outside the loop: only `s` is cleared
    // before the jump, since the jump skips the body's own CLEAR_LOCAL.
    EXPECT_EQ(main_listing("i = 0\nwhile (true) {\ns = \"a\"\nbreak\n}\nk = 1\n"),
              "@main slots=2\n"
              "0 PUSH_CONST 0\n"
              "3 STORE_LOCAL 1:0\n"
              "6 PUSH_CONST true\n"
              "9 JUMP_IF_FALSE 28\n"
              "12 PUSH_CONST \"a\"\n"
              "15 STORE_LOCAL 2:1\n"
              "18 CLEAR_LOCAL 1\n"
              "20 JUMP 28\n"
              "23 CLEAR_LOCAL 1\n"
              "25 JUMP 6\n"
              "28 PUSH_CONST 1\n"
              "31 STORE_LOCAL 1:1\n"
              "34 CLEAR_LOCAL 0\n"
              "36 CLEAR_LOCAL 1\n"
              "38 RETURN\n");
}

// `1 + 2 + 3` is read as `(1 + 2) + 3`. The inner sum folds to 3, but the outer one is not folded
// again and stays an ADD at run time. The folded results and the literal 3 share one pool entry,
// and the operands 1 and 2 get none.
TEST(Compiler, FoldsOneLevelDeepAndKeepsOperandsOutOfThePool) {
    const Listing l = compile_listing("x = 1 + 2\ny = 1 + 2 + 3\n");
    EXPECT_EQ(l.pool, (std::vector<std::string>{"@main", "3"}));
    ASSERT_FALSE(l.functions.empty());
    EXPECT_EQ(l.functions[0],
              "@main slots=2\n"
              "0 PUSH_CONST 3\n"
              "3 STORE_LOCAL 1:0\n"
              "6 PUSH_CONST 3\n"
              "9 PUSH_CONST 3\n"
              "12 ADD\n"
              "13 STORE_LOCAL 1:1\n"
              "16 CLEAR_LOCAL 0\n"
              "18 CLEAR_LOCAL 1\n"
              "20 RETURN\n");
}

struct FoldCase {
    std::string expression;
    std::string code;  // the code of `x = expression` before the store
};

// GoogleTest prints a parameter through this operator when a case fails. PrintToString quotes and
// escapes the text, so it stays on one line.
std::ostream& operator<<(std::ostream& os, const FoldCase& c) {
    return os << ::testing::PrintToString(c.expression);
}

class CompilerFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(CompilerFolding, CompilesTheExpressionTo) {
    const std::string listing = main_listing("x = " + GetParam().expression + "\n");
    // The instructions before the store, without their offsets.
    std::string code;
    // Starts after the header line, which holds the name and slot count.
    for (std::size_t at = listing.find('\n') + 1; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        // Cuts the offset and keeps the newline. For `0 PUSH_CONST 3` the text starts after the
        // blank at index 1; the length, counted from that blank, is one more than the visible
        // characters and so takes in the line's end.
        const std::string line = listing.substr(listing.find(' ', at) + 1, end - listing.find(' ', at));
        if (line.starts_with("STORE_LOCAL")) break;
        code += line;
        at = end + 1;
    }
    EXPECT_EQ(code, GetParam().code) << listing;
}

// Integer results follow 64-bit two's complement: the largest value plus 1 gives the smallest, and
// the smallest divided by -1 gives itself. Division cuts toward zero, so 7 / -2 is -3. Shift
// counts are taken modulo 64: 65 acts as 1 and turns 1 into 2, while 64 acts as 0 and leaves -8 as
// it is. A right shift keeps the sign. In `1 + - 2` the negation folds but the sum does not,
// because its right side was not a literal to begin with.
INSTANTIATE_TEST_SUITE_P(
    Table, CompilerFolding,
    ::testing::Values(FoldCase{"1 + 2.5", "PUSH_CONST d3.5\n"}, FoldCase{"2 * 3.0", "PUSH_CONST d6\n"},
                      FoldCase{"10 / 0.0", "PUSH_CONST dinf\n"}, FoldCase{"7 / -2", "PUSH_CONST -3\n"},
                      FoldCase{"9223372036854775807 + 1", "PUSH_CONST -9223372036854775808\n"},
                      FoldCase{"-9223372036854775808 - 1", "PUSH_CONST 9223372036854775807\n"},
                      FoldCase{"4611686018427387904 * 2", "PUSH_CONST -9223372036854775808\n"},
                      FoldCase{"-9223372036854775808 / -1", "PUSH_CONST -9223372036854775808\n"},
                      FoldCase{"6 & 3", "PUSH_CONST 2\n"}, FoldCase{"6 | 3", "PUSH_CONST 7\n"},
                      FoldCase{"6 xor 3", "PUSH_CONST 5\n"}, FoldCase{"1 shl 65", "PUSH_CONST 2\n"},
                      FoldCase{"1 shl 63", "PUSH_CONST -9223372036854775808\n"},
                      FoldCase{"-8 shr 1", "PUSH_CONST -4\n"}, FoldCase{"-8 shr 64", "PUSH_CONST -8\n"},
                      FoldCase{"(1) + (2)", "PUSH_CONST 3\n"},
                      // Unary literals fold; negating a double flips its sign bit.
                      FoldCase{"!true", "PUSH_CONST false\n"}, FoldCase{"- 5", "PUSH_CONST -5\n"},
                      FoldCase{"- 0.0", "PUSH_CONST d-0\n"}, FoldCase{"~5", "PUSH_CONST -6\n"},
                      FoldCase{"- -9223372036854775808", "PUSH_CONST -9223372036854775808\n"},
                      // Not folded: remainder, comparisons, logic, mixed bitwise, non-literals.
                      FoldCase{"7 % 2", "PUSH_CONST 7\nPUSH_CONST 2\nMOD\n"},
                      FoldCase{"1 < 2", "PUSH_CONST 1\nPUSH_CONST 2\nLT\n"},
                      FoldCase{"1 == 1.0", "PUSH_CONST 1\nPUSH_CONST d1\nEQ\n"},
                      FoldCase{"6 & 3.0", "PUSH_CONST 6\nPUSH_CONST d3\nBAND\n"},
                      FoldCase{"1.5 shl 1", "PUSH_CONST d1.5\nPUSH_CONST 1\nSHL\n"},
                      FoldCase{"\"a\" + \"b\"", "PUSH_CONST \"a\"\nPUSH_CONST \"b\"\nADD\n"},
                      FoldCase{"true and false", "PUSH_CONST true\nPUSH_CONST false\nAND\n"},
                      FoldCase{"true or false", "PUSH_CONST true\nPUSH_CONST false\nOR\n"},
                      FoldCase{"1 + - 2", "PUSH_CONST 1\nPUSH_CONST -2\nADD\n"},
                      FoldCase{"2 * (1 + 2)", "PUSH_CONST 2\nPUSH_CONST 3\nMUL\n"},
                      FoldCase{"- \"s\"", "PUSH_CONST \"s\"\nNEG\n"},
                      FoldCase{"2 shr 1 shl 1", "PUSH_CONST 1\nPUSH_CONST 1\nSHL\n"},
                      // Double literals beyond the double range round as IEEE does.
                      FoldCase{"1" + std::string(400, '0') + ".0", "PUSH_CONST dinf\n"},
                      FoldCase{"-1" + std::string(400, '0') + ".0", "PUSH_CONST d-inf\n"},
                      FoldCase{"0." + std::string(400, '0') + "1", "PUSH_CONST d0\n"}));

// On a name, `!` and `-` give the same NEG instruction, so the code does not tell them apart, and
// only `~` has its own. With a literal operand the operator matters at compile time, as the
// folding and error tables show.
TEST(Compiler, UnaryOnNamesUsesNegAndBnot) {
    EXPECT_EQ(main_listing("a = true\nb = !a\nc = ~a\nd = -a\n"),
              "@main slots=4\n"
              "0 PUSH_CONST true\n"
              "3 STORE_LOCAL 1:0\n"
              "6 LOAD_LOCAL 0\n"
              "8 NEG\n"
              "9 STORE_LOCAL 1:1\n"
              "12 LOAD_LOCAL 0\n"
              "14 BNOT\n"
              "15 STORE_LOCAL 1:2\n"
              "18 LOAD_LOCAL 0\n"
              "20 NEG\n"
              "21 STORE_LOCAL 1:3\n"
              "24 CLEAR_LOCAL 0\n"
              "26 CLEAR_LOCAL 1\n"
              "28 CLEAR_LOCAL 2\n"
              "30 CLEAR_LOCAL 3\n"
              "32 RETURN\n");
}

// Constants are shared only when type and exact value agree. The second 1 reuses the first entry,
// while 1.0 gets its own, and 0.0 and -0.0 stay apart although they compare equal. Merging them
// would change what the script computes.
TEST(Compiler, IntegerAndDoubleOneAreTwoConstants) {
    const Listing l = compile_listing("a = 1\nb = 1.0\nc = 1\nd = 0.0\ne = -0.0\n");
    EXPECT_EQ(l.pool, (std::vector<std::string>{"@main", "1", "d1", "d0", "d-0"}));
}

TEST(Compiler, StringConstantsAreRawBytesWithByteLength) {
    const Compiled c = compile("s = \"h\xc3\xa9llo\"\nt = \"\"\nu = \"\"\"a\"b\"\"\"\n");
    ASSERT_TRUE(c.ok) << c.message;
    const std::vector<std::uint8_t> expected_pool{
        0x00, 0x04,                                            // four constants
        0x00, 0x7C, 0x61, 0xEF, 0xD1, 0xA2, 0x11, 0x54, 0x07,  // id of main
        0x03, 0x00, 0x06, 'h',  0xC3, 0xA9, 'l',  'l',  'o',   // six bytes, five characters
        0x03, 0x00, 0x00,                                      // the empty string
        0x03, 0x00, 0x03, 'a',  '"',  'b'};                    // raw string content as written
    // Checked first because the iterators below would otherwise run past the end of a shorter
    // image. The pool starts with its count at byte 8, so the comparison begins there.
    ASSERT_GE(c.image.size(), 8 + expected_pool.size());
    EXPECT_EQ(std::vector<std::uint8_t>(c.image.begin() + 8, c.image.begin() + 8 + expected_pool.size()),
              expected_pool);
}

// The pool and the code use opposite orders: the callee's id enters the pool before the arguments
// are compiled, but the call instruction comes after the code that pushes them. A string literal
// in the callee's place names the function just as an identifier does.
TEST(Compiler, NativeCallsPutTheIdBeforeTheArguments) {
    const Listing l = compile_listing("n = str::len(\"abc\")\nstr::fmt(\"{}\", n)\n\"time::now\"()\n");
    EXPECT_EQ(l.pool, (std::vector<std::string>{"@main", "@str::len", "\"abc\"", "@str::fmt", "\"{}\"",
                                                "@time::now"}));
    ASSERT_FALSE(l.functions.empty());
    // Expression statements leave their value on the stack: no POP.
    EXPECT_EQ(l.functions[0],
              "@main slots=1\n"
              "0 PUSH_CONST \"abc\"\n"
              "3 CALL_NATIVE @str::len 1\n"
              "7 STORE_LOCAL 1:0\n"
              "10 PUSH_CONST \"{}\"\n"
              "13 LOAD_LOCAL 0\n"
              "15 CALL_NATIVE @str::fmt 2\n"
              "19 CALL_NATIVE @time::now 0\n"
              "23 CLEAR_LOCAL 0\n"
              "25 RETURN\n");
}

// A function gets into the image if it is extern or if a call to it was compiled. The caller need
// not be included itself, so g can be missing while its callee f is present. A nested definition
// completes before the one around it, which puts inner ahead of outer.
TEST(Compiler, OnlyCalledOrExternFunctionsAreIncluded) {
    struct Case {
        std::string source;
        std::vector<std::string> included;  // after main, in definition order
    };
    const std::vector<Case> cases{
        {"fn f() {\n}\n", {}},
        {"extern fn f() {\n}\n", {"@f"}},
        {"fn f() {\n}\nf()\n", {"@f"}},
        // A left-out caller still pulls in its callee.
        {"fn f() {\n}\nfn g() {\nf()\n}\n", {"@f"}},
        {"fn f() {\n}\nextern fn g() {\n}\nfn h() {\n}\nh()\n", {"@g", "@h"}},
        // Functions are listed in the order their definitions completed.
        {"extern fn outer() {\nextern fn inner() {\n}\n}\n", {"@inner", "@outer"}},
    };
    for (const Case& c : cases) {
        const Listing l = compile_listing(c.source, {"f", "g", "h", "inner", "outer"});
        std::vector<std::string> got;
        // Starts at 1 to skip main. The text up to the first blank is the function's name.
        for (std::size_t i = 1; i < l.functions.size(); ++i)
            got.push_back(l.functions[i].substr(0, l.functions[i].find(' ')));
        EXPECT_EQ(got, c.included) << c.source;
    }
}

// Blocks directly in main are at depth 2. When the first block ends, a gives up slot 0 and b takes
// it, so one slot is enough for both.
TEST(Compiler, SlotsAreReusedAfterTheirBlockEnds) {
    EXPECT_EQ(main_listing("{\na = 1\n}\n{\nb = 2\n}\n"),
              "@main slots=1\n"
              "0 PUSH_CONST 1\n"
              "3 STORE_LOCAL 2:0\n"
              "6 CLEAR_LOCAL 0\n"
              "8 PUSH_CONST 2\n"
              "11 STORE_LOCAL 2:0\n"
              "14 CLEAR_LOCAL 0\n"
              "16 RETURN\n");
    // The slot count covers freed slots too.
    EXPECT_EQ(main_listing("a = 1\n{\nb = 2\nc = 3\n}\nd = 4\n"),
              "@main slots=3\n"
              "0 PUSH_CONST 1\n"
              "3 STORE_LOCAL 1:0\n"
              "6 PUSH_CONST 2\n"
              "9 STORE_LOCAL 2:1\n"
              "12 PUSH_CONST 3\n"
              "15 STORE_LOCAL 2:2\n"
              "18 CLEAR_LOCAL 1\n"
              "20 CLEAR_LOCAL 2\n"
              "22 PUSH_CONST 4\n"
              "25 STORE_LOCAL 1:1\n"
              "28 CLEAR_LOCAL 0\n"
              "30 CLEAR_LOCAL 1\n"
              "32 RETURN\n");
}

// Parameters a and b take slots 0 and 1, so the first local of the body gets slot 2. Parameters
// are cleared at the end like other locals.
TEST(Compiler, ParametersTakeTheFirstSlots) {
    const Listing l = compile_listing("fn f(a, b) {\nc = b\n}\nf(1, 2)\n", {"f"});
    ASSERT_EQ(l.functions.size(), 2u);
    EXPECT_EQ(l.functions[1],
              "@f slots=3\n"
              "0 LOAD_LOCAL 1\n"
              "2 STORE_LOCAL 1:2\n"
              "5 CLEAR_LOCAL 0\n"
              "7 CLEAR_LOCAL 1\n"
              "9 CLEAR_LOCAL 2\n"
              "11 RETURN\n");
    // A repeated parameter name shares one slot.
    const Listing dup = compile_listing("fn g(a, a) {\n}\ng(1, 2)\n", {"g"});
    ASSERT_EQ(dup.functions.size(), 2u);
    EXPECT_TRUE(dup.functions[1].starts_with("@g slots=1\n")) << dup.functions[1];
}

// The inner `x = 1` finds the outer x, so it stores to 1:0 and the block has nothing to clear: the
// code goes straight from the store at 15 to the load at 18. A new variable at depth 2 would have
// been cleared there and y would miss the update.
TEST(Compiler, OuterVariableUpdatedFromInnerBlockKeepsItsDepth) {
    EXPECT_EQ(main_listing("x = 0\nif (true) {\nx = 1\n}\ny = x\n"),
              "@main slots=2\n"
              "0 PUSH_CONST 0\n"
              "3 STORE_LOCAL 1:0\n"
              "6 PUSH_CONST true\n"
              "9 JUMP_IF_FALSE 18\n"
              "12 PUSH_CONST 1\n"
              "15 STORE_LOCAL 1:0\n"
              "18 LOAD_LOCAL 0\n"
              "20 STORE_LOCAL 1:1\n"
              "23 CLEAR_LOCAL 0\n"
              "25 CLEAR_LOCAL 1\n"
              "27 RETURN\n");
}

struct ErrorCase {
    std::string source;
    int code;
};

// Prints the expected code before the escaped source, so a failing case can be recognised by both.
std::ostream& operator<<(std::ostream& os, const ErrorCase& c) {
    return os << c.code << " " << ::testing::PrintToString(c.source);
}

class CompilerErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compile errors carry a code but no position, unlike syntax errors, whose message ends with line
// and column.
TEST_P(CompilerErrors, FailsWithCodeAndMessage) {
    const Compiled c = compile(GetParam().source);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, GetParam().code);
    EXPECT_EQ(c.message, "compile error [" + std::to_string(GetParam().code) + "]");
}

// Scripts close to failing ones that must compile. They guard against a check that refuses too
// much, which the error table alone would not notice.
class CompilerTwins : public ::testing::TestWithParam<std::string> {};

TEST_P(CompilerTwins, ProducesAnImage) {
    const Compiled c = compile(GetParam());
    EXPECT_TRUE(c.ok) << c.message;
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.message, "success");
    EXPECT_TRUE(read_image(c.image).has_value());
}

// Each failing case is followed in the next table by its passing twin.
INSTANTIATE_TEST_SUITE_P(
    Table, CompilerErrors,
    ::testing::Values(
        ErrorCase{"y = x\n", 102}, ErrorCase{"x += 1\n", 102}, ErrorCase{"x = x\n", 102},
        ErrorCase{"if (true) {\nx = 1\n}\ny = x\n", 102}, ErrorCase{"x = 1\nfn f() {\ny = x\n}\n", 102},
        ErrorCase{"fn f(a) {\n}\nb = a\n", 102}, ErrorCase{"str::fmt(\"a\")\n", 103},
        ErrorCase{"map::new(1)\n", 103}, ErrorCase{"str::len()\n", 103},
        ErrorCase{"str::replace(1, 2)\n", 103}, ErrorCase{"fn f(a) {\n}\nf()\n", 103},
        ErrorCase{"fn f() {\n}\nf(1)\n", 103}, ErrorCase{"f()\n", 104}, ErrorCase{"fn f() {\nf()\n}\n", 104},
        ErrorCase{"g()\nfn g() {\n}\n", 104}, ErrorCase{"5(1)\n", 104}, ErrorCase{"(a + b)(1)\n", 104},
        ErrorCase{"Str::len(1)\n", 104}, ErrorCase{"fn main() {\n}\n", 105},
        ErrorCase{"fn str::len(s) {\n}\n", 105}, ErrorCase{"fn f() {\n}\nfn f() {\n}\n", 106},
        ErrorCase{"fn f() {\nfn g() {\n}\n}\nfn g() {\n}\n", 106}, ErrorCase{"x = -true\n", 108},
        ErrorCase{"x = !1\n", 108}, ErrorCase{"x = !1.5\n", 108}, ErrorCase{"x = ~true\n", 108},
        ErrorCase{"x = ~1.5\n", 108}, ErrorCase{"x = \"a\" + 1\n", 109}, ErrorCase{"x = \"a\" + 1.5\n", 109},
        ErrorCase{"x = true + 1\n", 109}, ErrorCase{"x = 1.5 == false\n", 109},
        ErrorCase{"x = \"a\" == true\n", 109}, ErrorCase{"x = 1 shl -1\n", 109},
        ErrorCase{"x = 1 shr -1\n", 109}, ErrorCase{"x = \"a\" / 0\n", 109}, ErrorCase{"x = 10 / 0\n", 110},
        ErrorCase{"y = 1\nx = y % 0\n", 110}, ErrorCase{"x = 1 / -0\n", 110}, ErrorCase{"x = 1 / (0)\n", 110},
        ErrorCase{"x = 1\nx /= 0\n", 110}, ErrorCase{"x = 1.5 / 0\n", 110}, ErrorCase{"break\n", 111},
        ErrorCase{"if (true) break\n", 111}, ErrorCase{"while (true) {\nfn f() {\nbreak\n}\n}\n", 111},
        ErrorCase{"fn f() {\nreturn\n}\ny = f()\n", 112}, ErrorCase{"fn f() {\n}\ny = f()\n", 112},
        ErrorCase{"fn f() {\n}\nstr::len(f())\n", 112}, ErrorCase{"fn f() {\n}\nx = 1\nx += f()\n", 112},
        // Errors in a function that is never included are still reported.
        ErrorCase{"fn f() {\ny = z\n}\n", 102}));

// The pairs mark where each rule ends. `10 / 0` fails with 110 but `10 / 0.0` compiles; a shift by
// -1 fails with 109 but one by 65 compiles; the name `main` is refused but `mainly` is not.
// Assigning the result of a function without a return value fails with 112, while returning that
// result is accepted.
INSTANTIATE_TEST_SUITE_P(
    Twins, CompilerTwins,
    ::testing::Values("x = 1\ny = x\n", "x = 0\nx += 1\n", "x = 0\nif (true) {\nx = 1\n}\ny = x\n",
                      "if (true) x = 1\ny = x\n", "fn f(a) {\nb = a\n}\n", "str::fmt(\"a\", 1, 2)\n",
                      "map::new()\n", "str::len(\"a\")\n", "str::replace(1, 2, 3, 4)\n", "std::print()\n",
                      "array::new(1, 2, 3)\n", "fn f(a) {\n}\nf(1)\n", "fn f() {\n}\nf()\n",
                      "fn g() {\n}\nfn h() {\ng()\n}\nh()\n", "\"str::len\"(1)\n", "fn my::len(s) {\n}\n",
                      "fn mainly() {\n}\n", "fn f() {\n}\nfn g() {\n}\n", "x = !true\n", "x = - 1.5\n",
                      "x = ~1\n", "x = 1 + 2.5\n", "x = \"a\" + \"b\"\n", "x = true and false\n",
                      "x = 1 shl 65\n", "x = 1 shl 0\n", "x = 10 / 0.0\n", "x = 1\nx /= 0.0\n",
                      "x = 1\nx *= 0\n", "x = 0 / 10\n", "while (true) {\nbreak\n}\n",
                      "while (true) {\nif (true) break\n}\n", "fn f() {\nreturn 1\n}\ny = f()\n",
                      "fn f() {\n}\nf()\n", "fn f() {\nreturn 1\n}\nstr::len(f())\n",
                      "fn f() {\nreturn\n}\nreturn f()\n"));

TEST(Compiler, SyntaxErrorMessageCarriesCodeLineAndColumn) {
    Compiler compiler;
    // An arbitrary start value, there to show that a failed compile does not write to the length.
    std::uint32_t length = 77;
    // The newline after `}` ends the if statement, so the `else` that follows is an unexpected
    // token. It stands on the fourth line, reported as 3 because lines count from 0.
    EXPECT_EQ(compiler.compile("if (c) {\n x = 1\n}\nelse {\n y = 2\n}\n", length), nullptr);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(compiler.get_error_code(), 203);
    EXPECT_EQ(compiler.get_error_message(), "syntax error [203] at 3:5");
    EXPECT_EQ(compiler.state(), Compiler::State::SyntaxError);
    // Uses the same compiler again: the new error must replace the old one. The source stops
    // without a line end, so the parser runs out of text at column 5, right after its five
    // characters.
    EXPECT_EQ(compiler.compile("x = 1", length), nullptr);
    EXPECT_EQ(compiler.get_error_message(), "syntax error [202] at 0:5");
}

// Goes through the states in turn on one object: unused, failed, successful, successful again. A
// compiler that has not compiled yet already reports success, and a failure leaves an empty image
// and a message that the next success has to clear.
TEST(Compiler, IsReusableAndEachCompileStartsClean) {
    Compiler compiler;
    EXPECT_EQ(compiler.get_error_message(), "success");
    std::uint32_t length = 0;
    EXPECT_EQ(compiler.compile("y = x\n", length), nullptr);
    EXPECT_EQ(compiler.get_error_code(), 102);
    EXPECT_EQ(compiler.get_error_message(), "compile error [102]");
    EXPECT_EQ(compiler.state(), Compiler::State::CompileError);
    EXPECT_TRUE(compiler.image().empty());

    const std::uint8_t* image = compiler.compile("fn f() {\nreturn 1\n}\nx = f()\n", length);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(compiler.get_error_code(), 0);
    EXPECT_EQ(compiler.get_error_message(), "success");
    // Copied before the next compile, so the comparison does not rely on the first pointer staying
    // valid.
    const std::vector<std::uint8_t> first(image, image + length);

    // The same text again gives the same bytes: no pool or function is left over.
    image = compiler.compile("fn f() {\nreturn 1\n}\nx = f()\n", length);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(image, image + length), first);
}

TEST(Compiler, NativeTableHasItsNamesIdsAndArities) {
    const auto table = build_native_table();
    EXPECT_EQ(table.size(), 62u);
    // Checks that ids are the hashes of the names, and compares each pair of names once by
    // starting j after i. A duplicate name would leave two definitions for the same id.
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, hash::murmur3(table[i].name));
        for (std::size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].name, table[j].name);
    }
    // Returns a copy. A missing name is recorded as a failure and yields a default definition, so
    // the checks that follow can still run.
    auto find = [&](std::string_view name) {
        for (const auto& def : table)
            if (def.name == name) return def;
        ADD_FAILURE() << name;
        return StdFunctionDef{};
    };
    // A fixed value, because the loop above hashes both sides with the same function and would not
    // notice if the hash itself changed.
    EXPECT_EQ(find("map::new").id, 0xbac3afb812c204f3u);
    struct Arity {
        const char* name;
        std::size_t accepted, refused;
    };
    // Each row gives one argument count that must be accepted and a neighbouring count that must
    // be refused, such as 2 and 3 for json::get.
    for (const Arity& a :
         {Arity{"time::now", 0, 1}, Arity{"str::trim", 1, 0}, Arity{"json::get", 2, 3},
          Arity{"map::put", 3, 2}, Arity{"callback::set", 5, 1}, Arity{"str::replace", 3, 2}}) {
        EXPECT_TRUE(find(a.name).arguments.accepts(a.accepted)) << a.name;
        EXPECT_FALSE(find(a.name).arguments.accepts(a.refused)) << a.name;
    }
    EXPECT_TRUE(find("std::test").arguments.accepts(0));
    // 255 is the largest count the one-byte argument operand of a call can hold.
    EXPECT_TRUE(find("array::new").arguments.accepts(255));
}

// A name is reused if it was declared at the same depth or further out. The a from depth 1 is
// found at depth 3 and returns slot 0, but the b from depth 2 is not visible at depth 1. It gets a
// new entry, and since no slot has been freed that is slot 2.
TEST(CompilerUnit, LocalSlotsReuseVisibleNamesThenFreeSlotsThenAppend) {
    ConstantPool pool;
    const auto natives = build_native_table();
    std::vector<CompilationUnit> functions;
    auto unit = CompilationUnit::create(pool, natives, functions, "t");
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(pool.size(), 1u);  // the unit's id
    EXPECT_EQ(*unit->add_local_var("a", 1), 0);
    EXPECT_EQ(*unit->add_local_var("b", 2), 1);
    EXPECT_EQ(*unit->add_local_var("a", 3), 0);  // an outer variable is visible deeper down
    EXPECT_EQ(*unit->add_local_var("b", 1), 2);  // one declared deeper is not visible here
    EXPECT_EQ(unit->locals().size(), 3u);
    EXPECT_EQ(unit->locals()[1].depth, 2u);
}

TEST(CompilerUnit, ParametersAreDeclaredAtDepthOneInOrder) {
    ConstantPool pool;
    const auto natives = build_native_table();
    std::vector<CompilationUnit> functions;
    // The lambda is called on the spot so that the list can be built by moving nodes in and still
    // be const. The unit receives a pointer to it, so it is kept in a variable that outlives the
    // call.
    const Ast parameters = Ast::from_list([] {
        Ast::Children names;
        for (const char* n : {"x", "y", "x"}) names.push_back(Ast::from_symbol(n));
        return names;
    }());
    auto unit = CompilationUnit::create(pool, natives, functions, "f", &parameters);
    ASSERT_TRUE(unit.has_value());
    // The count includes the repeated name, so it differs from the number of slots: a call must
    // pass three arguments although two slots hold them.
    EXPECT_EQ(unit->parameter_count(), 3u);
    ASSERT_EQ(unit->locals().size(), 2u);  // the repeated name shares slot 0
    EXPECT_EQ(unit->locals()[0].name_id, hash::murmur3("x"));
    EXPECT_EQ(unit->locals()[1].name_id, hash::murmur3("y"));
    EXPECT_EQ(unit->locals()[1].depth, 1u);
    ASSERT_NE(pool.getConst(unit->id_index()), nullptr);
    // The pool has no unsigned integers, so the 64-bit hash is stored under the same bits as a
    // signed value and the test must cast it the same way.
    EXPECT_EQ(*pool.getConst(unit->id_index()), Value(static_cast<std::int64_t>(hash::murmur3("f"))));
}

// ---- what the image format cannot hold is refused, never written corrupt ----

std::string many_lines(int n, const std::string& prefix, const std::string& suffix) {
    // The number makes names differ: prefix `v` and suffix ` = 0` give `v0 = 0`, `v1 = 0` and so
    // on. If the prefix ends in a script comment, the number falls inside it and the lines compile
    // to the same code.
    std::string out;
    for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + suffix;
    return out;
}

// 255 variables in one function are accepted and 256 are not. Index 255 would still fit the
// one-byte slot operand, so the limit is on the number of slots, not on the highest index.
TEST(CompilerLimits, LocalSlots) {
    EXPECT_TRUE(compile(many_lines(255, "v", " = 0\n")).ok);
    EXPECT_EQ(compile(many_lines(256, "v", " = 0\n")).code, 100);
}

// Main counts too: 254 extern functions make 255 in the image, and one more is refused. Extern is
// needed here because uncalled functions would otherwise be left out.
TEST(CompilerLimits, Functions) {
    EXPECT_TRUE(compile(many_lines(254, "extern fn f", "() {\n}\n")).ok);
    EXPECT_EQ(compile(many_lines(255, "extern fn f", "() {\n}\n")).code, 100);
    // Functions left out of the image do not count.
    EXPECT_TRUE(compile(many_lines(300, "fn f", "() {\n}\n")).ok);
}

// A string's length is stored in two bytes, so 65535 bytes is the longest that fits. One more has
// to be an error, since a length cut to two bytes would read as 0.
TEST(CompilerLimits, StringBytes) {
    EXPECT_TRUE(compile("s = \"" + std::string(0xFFFF, 'a') + "\"\n").ok);
    EXPECT_EQ(compile("s = \"" + std::string(0x10000, 'a') + "\"\n").code, 100);
}

TEST(CompilerLimits, CallArguments) {
    auto call = [](int n) {
        std::string args;
        // Builds `1, 1, 1` for n = 3, with the comma before each argument but the first.
        for (int i = 0; i < n; ++i) args += i == 0 ? "1" : ", 1";
        return "std::print(" + args + ")\n";
    };
    EXPECT_TRUE(compile(call(255)).ok);
    // Too many arguments are reported as 103, the code for a wrong argument count, and not as 100
    // like the other limits on counts and lengths.
    EXPECT_EQ(compile(call(256)).code, 103);
}

TEST(CompilerLimits, JumpTargetsAndCodeLength) {
    // Every "x = 1" line after the first is six bytes of code.
    auto loop = [](int lines) {
        // x is declared before the loop, so the body adds no clears and its size is exactly six
        // bytes per line. With 10000 lines the body starts at 12 and the exit target is 12 + 60000
        // + 3 = 60015, which fits in two bytes. With 11000 it would be 66015, above the largest
        // value of 65535.
        return "x = 1\nwhile (true) {\n" + many_lines(lines, "x = 1 // ", "\n") + "}\n";
    };
    EXPECT_TRUE(compile(loop(10000)).ok);
    EXPECT_EQ(compile(loop(11000)).code, 107);
    // The same sizes without a jump, so the length of the code has to be checked on its own and
    // not only through jump targets.
    EXPECT_TRUE(compile(many_lines(10000, "x = 1 // ", "\n")).ok);
    EXPECT_EQ(compile(many_lines(11000, "x = 1 // ", "\n")).code, 107);
}

}  // namespace
}  // namespace qlng
