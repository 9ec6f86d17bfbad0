// The VM's fast paths (inline number handlers, fused runs, compare-and-branch,
// reused call slots) must give exactly the results and codes of the plain
// instructions. Every case runs in the fusable layout and again with a NOP
// before each instruction, which no fused run or inline branch survives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "qlng/asm.hpp"
#include "qlng/compiler.hpp"
#include "qlng/error_code.hpp"
#include "qlng/opcode.hpp"
#include "qlng/vm.hpp"

namespace qlng {
namespace {

using assembler::ImageBuilder;

// The two ends of the 64-bit integer range. Cases put an operand on an end or a few steps from it,
// so a result one past the end must come back as a failure code and not as a wrapped number.
constexpr std::int64_t kFastMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFastMin = std::numeric_limits<std::int64_t>::min();

// Text for failure messages. The kinds are tested in turn and whatever is left over is called
// "object". A double is printed with the stream's default of six significant digits, so two
// doubles that differ further out look alike in a message, although check() compares the values
// themselves.
std::string describe(const Value& v) {
    if (v.isInteger()) return "int " + std::to_string(v.asInteger());
    if (v.isDouble()) {
        // A stream writes 3.5 as "3.5" and switches to exponent form for very small values, where
        // std::to_string would give "3.500000" and "0.000000".
        std::ostringstream os;
        os << "double " << v.asDouble();
        return os.str();
    }
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isString()) return "\"" + v.asString() + "\"";
    return "object";
}

// Assembler text with "@name:" label lines and "@name" jump operands. With
// `spread`, a NOP goes before every instruction.
std::string lower(const std::vector<std::string>& lines, bool spread) {
    // Labels map to byte offsets in the assembled code, not to line numbers. They are gathered in
    // a first pass over the lines, so a jump may name a label that comes later; the second pass
    // below puts the numbers in.
    std::map<std::string, std::uint32_t> labels;
    std::vector<std::string> body;
    std::uint32_t offset = 0;
    for (const auto& line : lines) {
        // Looks at the first and last character without a length test, so the lines handed in must
        // not be empty.
        if (line.front() == '@' && line.back() == ':') {
            // The key keeps the "@" and drops the ":", which makes it equal to the operand word
            // "@name". The label is taken before the NOP of the instruction that follows, so in
            // the spread layout a jump lands on that NOP and runs through it. A label on the last
            // line gets the size of the whole code. If a name is defined twice, the later offset
            // wins.
            labels[line.substr(0, line.size() - 1)] = offset;
            continue;
        }
        std::istringstream in(line);
        std::string mnemonic;
        in >> mnemonic;
        std::uint32_t size = 0;
        // A "db" line puts raw bytes into the code, one for each word after the mnemonic, and has
        // no opcode byte of its own: "db 1 0 20 0" counts 4.
        if (mnemonic == "db") {
            std::string byte;
            while (in >> byte) ++size;
        } else {
            const auto op = opcode_from_mnemonic(mnemonic);
            // The function returns a value, so a fatal assertion cannot be used here. The
            // expectation records the bad mnemonic and the empty text is handed back.
            EXPECT_TRUE(op.has_value()) << line;
            if (!op) return {};
            // One opcode byte plus the operand bytes that the opcode table gives. If this size
            // differed from what the assembler writes, every label behind the instruction would be
            // off.
            size = 1 + opcode_info(to_byte(*op))->operand_bytes;
        }
        // The added NOP takes one byte, which is counted so that later labels move with it.
        // Operands written as plain numbers, such as "JUMP 10", are not moved, so a case that
        // relies on such an offset inside its own code has to stay out of the spread layout.
        if (spread) {
            body.push_back("NOP");
            offset += 1;
        }
        body.push_back(line);
        offset += size;
    }
    std::string text;
    // Second pass: each line is split into words again, words that start with "@" become decimal
    // offsets, and other words, such as "0x0302", go to the assembler as written.
    for (const auto& line : body) {
        std::istringstream in(line);
        std::string word;
        while (in >> word) {
            if (word.front() == '@') {
                // An undefined label fails the expectation here, and the map lookup on the next
                // line then creates it with offset 0, so the text stays well formed.
                EXPECT_TRUE(labels.count(word)) << word;
                word = std::to_string(labels[word]);
            }
            text += word + " ";
        }
        text += "\n";
    }
    return text;
}

// What one run leaves behind. The value in `ret` has a meaning for check() when `rc` is 0; for an
// expected failure it is not looked at.
struct Outcome {
    std::int32_t rc;
    Value ret;
};

// Runs the named function without arguments on a fresh Vm, so nothing resolved or allocated by one
// case can reach the next.
Outcome run_named(const std::vector<std::uint8_t>& image, std::string_view name) {
    Vm vm;
    // Filled beforehand with a string that the tables do not expect as a result. A run that
    // reports success without writing its result is then caught by the comparison.
    Value ret(std::string("untouched"));
    const auto rc = vm.execute(image.size(), image.data(), name, 0, nullptr, &ret);
    return {rc, ret};
}

// What a case should end with: a result or a run-time code.
using Expect = std::variant<Value, std::int32_t>;

// For an expected code only the code is compared. For an expected value the run must have
// succeeded first; the fatal assertion leaves this function alone, so the calling loop goes on
// with its next case.
void check(const Outcome& out, const Expect& want, const std::string& what) {
    if (const auto* code = std::get_if<std::int32_t>(&want)) {
        EXPECT_EQ(out.rc, *code) << what;
        return;
    }
    const Value& v = std::get<Value>(want);
    ASSERT_EQ(out.rc, 0) << what;
    EXPECT_TRUE(out.ret == v) << what << ": got " << describe(out.ret) << ", want " << describe(v);
}

// --- every two-operand instruction, in every operand shape and sink ---

struct BinaryCase {
    Value left;
    const char* op;
    Value right;
    Expect want;
};

// A variable holding `held` may take `next`: same kind, or both numbers.
bool variable_takes(const Value& held, const Value& next) {
    if (held.index() == next.index()) return true;
    return held.isNumber() && next.isNumber();
}

// The table holds pairs that sit on both sides of a limit. The smallest integer DIV -1 fails
// because 2^63 does not fit, yet MOD -1 gives 0. Division rounds toward zero and the remainder
// takes the left operand's sign: -7 DIV 2 is -3 and -7 MOD 3 is -1. The 24-bit rows use 8388607
// and -8388608, the last constants that fit in a signed 24-bit field, and their neighbours just
// outside.
const std::vector<BinaryCase>& binary_cases() {
    // Built once, on the first call, and shared as a constant, since the test walks it with many
    // combinations.
    static const std::vector<BinaryCase> cases{
        // integer arithmetic and its failures
        {Value(5), "ADD", Value(1), Value(6)},
        {Value(kFastMax), "ADD", Value(1), code::kOperation},
        {Value(kFastMin), "ADD", Value(-1), code::kOperation},
        {Value(kFastMin), "SUB", Value(1), code::kOperation},
        {Value(-1), "SUB", Value(kFastMax), Value(kFastMin)},
        {Value(kFastMax), "MUL", Value(2), code::kOperation},
        {Value(kFastMin), "MUL", Value(-1), code::kOperation},
        {Value(3), "MUL", Value(-2), Value(-6)},
        {Value(kFastMin), "DIV", Value(-1), code::kOperation},
        {Value(kFastMin), "DIV", Value(1), Value(kFastMin)},
        {Value(7), "DIV", Value(0), code::kOperation},
        {Value(7), "DIV", Value(-2), Value(-3)},
        {Value(-7), "DIV", Value(2), Value(-3)},
        {Value(7), "MOD", Value(0), code::kOperation},
        {Value(kFastMin), "MOD", Value(-1), Value(0)},
        {Value(7), "MOD", Value(-1), Value(0)},
        {Value(-7), "MOD", Value(3), Value(-1)},
        {Value(7), "MOD", Value(-3), Value(1)},
        // bitwise, shifts count modulo 64 and refuse a negative count
        {Value(12), "BAND", Value(10), Value(8)},
        {Value(12), "BOR", Value(10), Value(14)},
        {Value(12), "XOR", Value(10), Value(6)},
        {Value(-1), "XOR", Value(5), Value(-6)},
        {Value(1), "SHL", Value(-1), code::kOperation},
        {Value(1), "SHR", Value(-1), code::kOperation},
        {Value(1), "SHL", Value(64), Value(1)},
        {Value(1), "SHL", Value(65), Value(2)},
        {Value(1), "SHL", Value(63), Value(kFastMin)},
        {Value(-8), "SHR", Value(1), Value(-4)},
        {Value(-1), "SHR", Value(64), Value(-1)},
        {Value(kFastMin), "SHR", Value(63), Value(-1)},
        {Value(2.5), "BAND", Value(1), code::kOperation},
        {Value(1), "SHL", Value(1.5), code::kOperation},
        // integer comparisons
        {Value(5), "LT", Value(7), Value(true)},
        {Value(7), "LT", Value(5), Value(false)},
        {Value(5), "LE", Value(5), Value(true)},
        {Value(6), "LE", Value(5), Value(false)},
        {Value(5), "GE", Value(5), Value(true)},
        {Value(4), "GE", Value(5), Value(false)},
        {Value(5), "GT", Value(-1), Value(true)},
        {Value(-1), "GT", Value(5), Value(false)},
        {Value(kFastMin), "LT", Value(kFastMax), Value(true)},
        {Value(5), "EQ", Value(5), Value(true)},
        {Value(5), "EQ", Value(6), Value(false)},
        {Value(5), "NE", Value(6), Value(true)},
        {Value(5), "NE", Value(5), Value(false)},
        // constants at the edges of what a dispatch word carries (24 bits)
        {Value(1), "ADD", Value((1 << 23) - 1), Value(1 << 23)},
        {Value(1), "ADD", Value(1 << 23), Value((1 << 23) + 1)},
        {Value(-1), "ADD", Value(-(1 << 23)), Value(-(1 << 23) - 1)},
        {Value(-1), "ADD", Value(-(1 << 23) - 1), Value(-(1 << 23) - 2)},
        {Value(kFastMax - 5), "ADD", Value((1 << 23) - 1), code::kOperation},
        {Value(kFastMin + 5), "ADD", Value(-(1 << 23)), code::kOperation},
        {Value((1 << 23) - 2), "LT", Value((1 << 23) - 1), Value(true)},
        {Value(1 << 23), "GE", Value(1 << 23), Value(true)},
        {Value(-(1 << 23)), "LE", Value(-(1 << 23)), Value(true)},
        {Value(-(1 << 23)), "GT", Value(-(1 << 23) - 1), Value(true)},
        {Value(-(1 << 23)), "EQ", Value(-(1 << 23)), Value(true)},
        {Value(1 << 23), "NE", Value(-(1 << 23)), Value(true)},
        // doubles and mixed operands
        {Value(2.5), "ADD", Value(1), Value(3.5)},
        {Value(5), "ADD", Value(2.5), Value(7.5)},
        {Value(2.5), "ADD", Value(1.5), Value(4.0)},
        {Value(kFastMax), "ADD", Value(1.0), Value(9223372036854775808.0)},
        {Value(2.5), "SUB", Value(2.5), Value(0.0)},
        {Value(5), "SUB", Value(2.5), Value(2.5)},
        {Value(2.5), "MUL", Value(2), Value(5.0)},
        {Value(7), "DIV", Value(2.0), Value(3.5)},
        {Value(2.5), "DIV", Value(0), code::kOperation},
        {Value(2.5), "DIV", Value(0.0), code::kOperation},
        {Value(5), "DIV", Value(0.0), code::kOperation},
        {Value(5), "DIV", Value(-0.0), Value(-std::numeric_limits<double>::infinity())},
        {Value(2.5), "MOD", Value(2), Value(0.5)},
        {Value(5), "MOD", Value(2.5), Value(0.0)},
        {Value(2.5), "MOD", Value(0), code::kOperation},
        {Value(5), "MOD", Value(0.0), code::kOperation},
        {Value(2.5), "LT", Value(5), Value(true)},
        {Value(5), "LT", Value(2.5), Value(false)},
        {Value(2.5), "LE", Value(2.5), Value(true)},
        {Value(2.5), "GE", Value(1.5), Value(true)},
        {Value(1.5), "GT", Value(2.5), Value(false)},
        {Value(5), "GT", Value(2.5), Value(true)},
        {Value(5), "EQ", Value(5.0), Value(true)},
        {Value(2.5), "EQ", Value(2.5), Value(true)},
        {Value(2.5), "NE", Value(1.5), Value(true)},
        {Value(5), "NE", Value(5.0), Value(false)},
        // strings and bools
        {Value("x"), "ADD", Value(1), code::kOperation},
        {Value(1), "ADD", Value("x"), code::kOperation},
        {Value("x"), "EQ", Value("x"), Value(true)},
        {Value("x"), "EQ", Value("y"), Value(false)},
        {Value("x"), "NE", Value("y"), Value(true)},
        {Value("x"), "LT", Value("y"), code::kOperation},
        {Value("x"), "EQ", Value(5), Value(false)},
        {Value(5), "NE", Value("x"), Value(true)},
        {Value(true), "EQ", Value(true), Value(true)},
        {Value(true), "EQ", Value(false), Value(false)},
        {Value(true), "NE", Value(false), Value(true)},
        {Value(true), "LT", Value(false), code::kOperation},
        {Value(true), "EQ", Value(1), Value(false)},
        {Value(true), "ADD", Value(1), code::kOperation},
        {Value(true), "BAND", Value(1), code::kOperation},
    };
    return cases;
}

// Where the two operands come from: two slots, a slot and a constant, or a left operand already on
// the stack with a constant after it. The order must match the `shapes` names in describe(), which
// are picked by the enumerator's number.
enum class Shape { LocalLocal, LocalConst, TopConst };
// CalledReturn: the operation and its RETURN in a function main calls.
enum class Sink {
    // The result stays on the stack and is returned. The variants with "Jump" put a JUMP behind
    // the same sink, so that a run which also takes in the jump is tried as well. The order of the
    // enumerators must match the `sinks` names in describe().
    Push,
    PushJump,
    Store,
    StoreJump,
    // Stores into slot 0, the slot of the left operand, so the kind of the left operand decides
    // whether the result is accepted.
    StoreSelf,
    StoreSelfJump,
    // JUMP_IF_FALSE consumes the result at once. An arithmetic result such as 6 is then no
    // condition, and the run has to end with the code for that.
    Branch,
    BranchJump,
    CalledReturn
};

// A sink together with the state of its destination. Without a held value slot 2 is not stored
// before the operation, so it takes a result of any kind.
struct SinkCase {
    Sink sink;
    std::optional<Value> held;  // what the destination slot holds beforehand
};

// Builds the label of one run, for example "int 5 ADD int 1 [local-const, store into a slot
// holding int 0, spread]". The bracket opened after the operands is closed by the last return,
// with or without the layout's name.
std::string describe(const BinaryCase& c, Shape shape, const SinkCase& s, bool spread) {
    static const char* shapes[] = {"local-local", "local-const", "top-const"};
    static const char* sinks[] = {"push",       "push+jump",   "store",
                                  "store+jump", "store-self",  "store-self+jump",
                                  "branch",     "branch+jump", "called return"};
    std::string text = describe(c.left) + " " + c.op + " " + describe(c.right) + " [" +
                       shapes[static_cast<int>(shape)] + ", " + sinks[static_cast<int>(s.sink)];
    if (s.held) text += " into a slot holding " + describe(*s.held);
    return text + (spread ? ", spread]" : "]");
}

// Turns the result of the bare operation into the outcome of the whole program. A failing
// operation keeps its code whatever the sink, because the sink is not reached. Otherwise the sink
// may add a failure of its own: 5 LT 7 gives true, which can be pushed, but stored back into slot
// 0, which holds the integer 5, it ends with kLocalType.
Expect expected(const BinaryCase& c, const SinkCase& s) {
    if (std::holds_alternative<std::int32_t>(c.want)) return c.want;
    const Value& result = std::get<Value>(c.want);
    switch (s.sink) {
        case Sink::Branch:
        case Sink::BranchJump:
            // A bool result picks one of two strings, "T" or "F", so the returned value shows
            // which way the branch went.
            if (!result.isBool()) return code::kConditionNotBool;
            return Value(result.asBool() ? "T" : "F");
        case Sink::StoreSelf:
        case Sink::StoreSelfJump:
            // The destination is the left operand's own slot, so the value it holds beforehand is
            // c.left.
            if (!variable_takes(c.left, result)) return code::kLocalType;
            return result;
        case Sink::Store:
        case Sink::StoreJump:
            // A slot that was not stored before has no kind to keep and takes whatever comes.
            if (s.held && !variable_takes(*s.held, result)) return code::kLocalType;
            return result;
        default: return result;
    }
}

// Writes the program of one combination: fill the slots, bring up the operands in the wanted
// shape, run the operation, then pass the result to the sink. The code ends in a RETURN on each
// path, so the outcome is visible to the caller.
std::vector<std::uint8_t> binary_image(const BinaryCase& c, Shape shape, const SinkCase& s, bool spread) {
    ImageBuilder b;
    // Adds a constant to this image's pool and gives its index as decimal text for an operand.
    auto k = [&](const Value& v) { return std::to_string(*b.pool.addConst(v)); };
    // Slots 0 and 1 are filled for every shape, also where the operands are pushed directly,
    // because the self-storing sinks write to slot 0 and need the left operand's kind in it.
    std::vector<std::string> lines{
        "PUSH_CONST " + k(c.left),
        "STORE_LOCAL 0",
        "PUSH_CONST " + k(c.right),
        "STORE_LOCAL 1",
    };
    // Gives the destination slot a kind before the operation runs. When this step is left out,
    // slot 2 is still empty at the store.
    if (s.held) {
        lines.push_back("PUSH_CONST " + k(*s.held));
        lines.push_back("STORE_LOCAL 2");
    }
    switch (shape) {
        case Shape::LocalLocal: lines.insert(lines.end(), {"LOAD_LOCAL 0", "LOAD_LOCAL 1"}); break;
        case Shape::LocalConst:
            lines.insert(lines.end(), {"LOAD_LOCAL 0", "PUSH_CONST " + k(c.right)});
            break;
        case Shape::TopConst:
            lines.insert(lines.end(), {"PUSH_CONST " + k(c.left), "PUSH_CONST " + k(c.right)});
            break;
    }
    lines.push_back(c.op);
    // A marker that is pushed and returned only when a jump is not taken. A missed jump then
    // yields the string "skipped" in place of the expected result.
    const auto bad = "PUSH_CONST " + k(Value("skipped"));
    switch (s.sink) {
        case Sink::Push:
        case Sink::CalledReturn: lines.insert(lines.end(), {"RETURN"}); break;
        case Sink::PushJump: lines.insert(lines.end(), {"JUMP @r", bad, "RETURN", "@r:", "RETURN"}); break;
        // The store's operand is two bytes wide and the slot is in the low one: 0x0302 goes to
        // slot 2, as the LOAD_LOCAL 2 behind it shows. The high byte is set here to see that a
        // fused store does not take it into the slot number. The other sinks use a plain slot
        // number.
        case Sink::Store: lines.insert(lines.end(), {"STORE_LOCAL 0x0302", "LOAD_LOCAL 2", "RETURN"}); break;
        case Sink::StoreJump:
            lines.insert(lines.end(),
                         {"STORE_LOCAL 2", "JUMP @r", bad, "RETURN", "@r:", "LOAD_LOCAL 2", "RETURN"});
            break;
        case Sink::StoreSelf: lines.insert(lines.end(), {"STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"}); break;
        case Sink::StoreSelfJump:
            lines.insert(lines.end(),
                         {"STORE_LOCAL 0", "JUMP @r", bad, "RETURN", "@r:", "LOAD_LOCAL 0", "RETURN"});
            break;
        case Sink::Branch:
            // When the condition is true, control falls through to push "T"; when it is false, it
            // jumps over that to "F".
            lines.insert(lines.end(), {"JUMP_IF_FALSE @f", "PUSH_CONST " + k(Value("T")), "RETURN",
                                       "@f:", "PUSH_CONST " + k(Value("F")), "RETURN"});
            break;
        case Sink::BranchJump:
            // Here a true condition falls through to a JUMP, so both ways out of the comparison
            // are jumps. "F" therefore lies first and "T" behind it.
            lines.insert(lines.end(), {"JUMP_IF_FALSE @f", "JUMP @t", "@f:", "PUSH_CONST " + k(Value("F")),
                                       "RETURN", "@t:", "PUSH_CONST " + k(Value("T")), "RETURN"});
            break;
    }
    // The operation moves into f, which is called without arguments and sets up its own three
    // slots. Main pushes "under" before the call and returns the top of its stack, which must be
    // f's result.
    if (s.sink == Sink::CalledReturn) {
        // A leftover below the call's result must stay the caller's.
        const auto f = std::to_string(assembler::id_const(b.pool, "f"));
        const std::vector<std::string> caller{"PUSH_CONST " + k(Value("under")), "CALL_USER " + f + " 0",
                                              "RETURN"};
        b.function("main", 0, lower(caller, spread));
        b.function("f", 3, lower(lines, spread));
        return b.build();
    }
    // Three slots: left operand, right operand and destination.
    b.function("main", 3, lower(lines, spread));
    return b.build();
}

// Each operation runs in 3 shapes, 14 sinks and 2 layouts, which makes 84 programs. The two
// layouts are not compared with each other; each is held against expected(), so an error that both
// share is caught too.
TEST(VmFastPathTest, BinaryOperationsAgreeInEveryShapeAndSink) {
    // The destination slots held beforehand cover a string, a bool, an integer and a double. A
    // number can thus meet slots that accept it (0 and 0.5) and slots that refuse it ("x" and
    // true), and a comparison's bool meets the reverse for the numbers.
    const std::vector<SinkCase> sinks{
        {Sink::Push, {}},          {Sink::PushJump, {}},          {Sink::Store, {}},
        {Sink::Store, Value("x")}, {Sink::Store, Value(true)},    {Sink::Store, Value(0)},
        {Sink::Store, Value(0.5)}, {Sink::StoreJump, Value("x")}, {Sink::StoreJump, Value(0)},
        {Sink::StoreSelf, {}},     {Sink::StoreSelfJump, {}},     {Sink::Branch, {}},
        {Sink::BranchJump, {}},    {Sink::CalledReturn, {}},
    };
    for (const auto& c : binary_cases()) {
        for (const auto shape : {Shape::LocalLocal, Shape::LocalConst, Shape::TopConst}) {
            for (const auto& s : sinks) {
                for (const bool spread : {false, true}) {
                    // The label is made before the run so that a failure names the operands,
                    // shape, sink and layout; the loops alone would not tell which program it was.
                    const auto what = describe(c, shape, s, spread);
                    check(run_named(binary_image(c, shape, s, spread), "main"), expected(c, s), what);
                }
            }
        }
    }
}

// --- hand-made layouts ---

struct LayoutCase {
    const char* what;
    std::vector<std::string> lines;  // constants as {name}
    // The number of local slots main is given. Some cases set it on purpose to less than the code
    // uses: storing to slot 1 with one slot has to end with kLocal.
    std::uint8_t slots;
    Expect want;
    bool spreadable = true;  // false where the bytes themselves are the point
};

// Replaces {name} by the pool index of that constant.
std::string with_constants(std::string line, ImageBuilder& b) {
    static const std::map<std::string, Value> named{
        {"{0}", Value(0)},       {"{1}", Value(1)},          {"{5}", Value(5)},     {"{7}", Value(7)},
        {"{100}", Value(100)},   {"{max}", Value(kFastMax)}, {"{2.5}", Value(2.5)}, {"{x}", Value("x")},
        {"{true}", Value(true)}, {"{bad}", Value("wrong")},
    };
    for (const auto& [name, v] : named) {
        // The search starts from the front again after each replacement. It comes to an end
        // because the index put in is made of digits and cannot contain the name again.
        for (auto at = line.find(name); at != std::string::npos; at = line.find(name)) {
            line.replace(at, name.size(), std::to_string(*b.pool.addConst(v)));
        }
    }
    return line;
}

// Runs each layout as written and, where allowed, spread out. A new builder is made for each run,
// so the pool starts empty and the indices put into the lines belong to the image that is built
// from them.
void run_layouts(const std::vector<LayoutCase>& cases) {
    for (const auto& c : cases) {
        for (const bool spread : {false, true}) {
            if (spread && !c.spreadable) continue;
            ImageBuilder b;
            std::vector<std::string> lines;
            // Constants are replaced before lower() measures the code. This does not move a label,
            // as an operand has the same width whatever number is in it.
            for (const auto& l : c.lines) lines.push_back(with_constants(l, b));
            b.function("main", c.slots, lower(lines, spread));
            // A second function right behind main: nothing may read into it.
            b.function("next", 0, "ADD\nRETURN");
            check(run_named(b.build(), "main"), c.want, std::string(c.what) + (spread ? " [spread]" : ""));
        }
    }
}

// A fused run has to be entered at its first instruction. These programs jump to a later one,
// which must then work on what the stack holds at that moment and not on what the skipped
// instructions would have loaded.
TEST(VmFastPathTest, JumpsIntoTheMiddleOfARunExecuteThePlainInstructions) {
    // In the first case 7 is on the stack and slot 1 holds 100, giving 107; the whole run would
    // have given 105. In the loop the first pass makes slot 0 six and the counter one, and 1 GT 1
    // is false, so slot 0 becomes 2.5. The second pass adds 1 as a double, the counter reaches 2
    // and 3.5 is returned. In the last case the code up to the raw bytes takes 3 + 3 + 3 bytes, so
    // they start at 9 and the jump to 10 hits the second of them.
    run_layouts({
        {"into the second operand: the stack top becomes the left operand",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "PUSH_CONST {100}", "STORE_LOCAL 1", "PUSH_CONST {7}",
          "JUMP @mid", "LOAD_LOCAL 0", "@mid:", "LOAD_LOCAL 1", "ADD", "RETURN"},
         2,
         Value(107)},
        {"onto the operator",
         {"PUSH_CONST {7}", "PUSH_CONST {100}", "STORE_LOCAL 0", "PUSH_CONST {5}", "JUMP @op", "LOAD_LOCAL 0",
          "PUSH_CONST {1}", "@op:", "SUB", "RETURN"},
         1,
         Value(2)},
        {"onto the store of a run",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "PUSH_CONST {100}", "JUMP @st", "LOAD_LOCAL 0", "PUSH_CONST {1}",
          "ADD", "@st:", "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         1,
         Value(100)},
        {"onto the conditional jump after a comparison, with an integer on top",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "PUSH_CONST {7}", "JUMP @j", "LOAD_LOCAL 0", "PUSH_CONST {1}",
          "LT", "@j:", "JUMP_IF_FALSE @end", "@end:", "RETURN"},
         1,
         code::kConditionNotBool},
        {"a loop that flips an operand to a double on the second pass",
         {"PUSH_CONST {5}",
          "STORE_LOCAL 0",
          "PUSH_CONST {0}",
          "STORE_LOCAL 1",
          "@top:",
          "LOAD_LOCAL 0",
          "PUSH_CONST {1}",
          "ADD",
          "STORE_LOCAL 0",
          "LOAD_LOCAL 1",
          "PUSH_CONST {1}",
          "ADD",
          "STORE_LOCAL 1",
          "LOAD_LOCAL 1",
          "PUSH_CONST {1}",
          "GT",
          "JUMP_IF_FALSE @flip",
          "LOAD_LOCAL 0",
          "RETURN",
          "@flip:",
          "PUSH_CONST {2.5}",
          "STORE_LOCAL 0",
          "JUMP @top"},
         2,
         Value(3.5)},
        // Bytes 1 0 20 are PUSH_CONST 0x0014; from the middle they read NOP,
        // then LOAD_LOCAL 0, PUSH_CONST 1, ADD: a run that starts inside an operand.
        {"a run that starts inside another instruction's operand",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "JUMP 10", "db 1 0 20 0", "PUSH_CONST {1}", "ADD", "RETURN"},
         1,
         Value(6),
         false},
    });
}

// Recognising a run means looking ahead at the next instructions, and here the code ends at each
// possible place within one. The look ahead must stop at the end, and the instructions in front of
// it must still run and fail just as they would alone.
TEST(VmFastPathTest, RunsCutByTheEndOfTheCode) {
    // Running off the end gives the integer 0, not the stack top: a whole run that has just stored
    // 6 still ends with 0. A jump to exactly the code's size ends the run in the same way, while
    // 500 is refused. The target is tested when the branch is taken: 5 LT 1 is false and fails on
    // the target, 5 LT 7 is true and goes on to return "x". The cases with raw bytes put down an
    // opcode with too few operand bytes behind it and expect kTruncated.
    run_layouts({
        {"a load and a constant at the end: the code ends with the preset 0",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}"},
         1,
         Value(0)},
        {"a lone load at the end", {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0"}, 1, Value(0)},
        {"a lone constant at the end", {"PUSH_CONST {5}", "PUSH_CONST {1}"}, 0, Value(0)},
        {"a whole run ending at the end of the code",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0"},
         1,
         Value(0)},
        {"a run whose jump lands exactly at the end",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0",
          "JUMP @end", "PUSH_CONST {bad}", "RETURN", "@end:"},
         1,
         Value(0)},
        {"a run whose jump goes past the end",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "JUMP 500"},
         1,
         code::kJumpTarget},
        {"a false comparison whose branch target is past the end",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "LT", "JUMP_IF_FALSE 500"},
         1,
         code::kJumpTarget},
        {"a true comparison ignores a branch target past the end",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {7}", "LT", "JUMP_IF_FALSE 500",
          "PUSH_CONST {x}", "RETURN"},
         1,
         Value("x")},
        {"a load whose slot operand is cut",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "db 20"},
         1,
         code::kTruncated,
         false},
        {"a second load cut",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "db 20"},
         1,
         code::kTruncated,
         false},
        {"a constant whose index is cut",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "db 1 0"},
         1,
         code::kTruncated,
         false},
        {"the store of a run cut",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "db 19 0"},
         1,
         code::kTruncated,
         false},
        {"the branch of a comparison cut",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "LT", "db 16 0"},
         1,
         code::kTruncated,
         false},
        {"the jump after a run cut",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0",
          "db 15 0"},
         1,
         code::kTruncated,
         false},
        {"a run storing to a slot the function does not have",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 1"},
         1,
         code::kLocal},
        {"a run reading a slot never stored",
         {"LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "RETURN"},
         1,
         code::kLocal},
        {"a run on the second of two slots never stored",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "LOAD_LOCAL 1", "ADD", "RETURN"},
         2,
         code::kLocal},
        {"a constant run with nothing under it", {"PUSH_CONST {1}", "ADD"}, 0, code::kStackEmpty},
        {"a run with a constant index beyond the pool",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST 999", "ADD"},
         1,
         code::kConstIndex},
    });
}

// An ADD stored back into its left operand's slot skips the store's test:
// what that slot held must still decide, as the plain store decides.
TEST(VmFastPathTest, AnAddStoredIntoItsOwnLeftSlot) {
    // The loop adds 0, 1, 2, 3 and 4 and returns 10, with both of its additions stored into their
    // left slot. Where a failure is expected and the program goes on after the store, it ends by
    // returning a value, so an addition that wrongly passed would show up as success. A slot
    // emptied by CLEAR_LOCAL has to fail at the load like one that was not stored at all.
    run_layouts({
        {"a counting loop and a sum: 5 passes",
         {"PUSH_CONST {0}",
          "STORE_LOCAL 0",
          "PUSH_CONST {0}",
          "STORE_LOCAL 1",
          "@top:",
          "LOAD_LOCAL 0",
          "PUSH_CONST {5}",
          "LT",
          "JUMP_IF_FALSE @out",
          "LOAD_LOCAL 1",
          "LOAD_LOCAL 0",
          "ADD",
          "STORE_LOCAL 1",
          "LOAD_LOCAL 0",
          "PUSH_CONST {1}",
          "ADD",
          "STORE_LOCAL 0",
          "JUMP @top",
          "@out:",
          "LOAD_LOCAL 1",
          "RETURN"},
         2,
         Value(10)},
        {"a slot holding a double takes the double sum",
         {"PUSH_CONST {2.5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0",
          "LOAD_LOCAL 0", "RETURN"},
         1,
         Value(3.5)},
        {"an integer slot adding a double local turns double",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "PUSH_CONST {2.5}", "STORE_LOCAL 1", "LOAD_LOCAL 0",
          "LOAD_LOCAL 1", "ADD", "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         2,
         Value(7.5)},
        {"a string slot adding a constant is refused",
         {"PUSH_CONST {x}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0",
          "LOAD_LOCAL 0", "RETURN"},
         1,
         code::kOperation},
        {"an overflowing sum is refused",
         {"PUSH_CONST {max}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0",
          "PUSH_CONST {x}", "RETURN"},
         1,
         code::kOperation},
        {"a slot never stored",
         {"LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0", "PUSH_CONST {x}", "RETURN"},
         1,
         code::kLocal},
        {"a right slot never stored",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "LOAD_LOCAL 0", "LOAD_LOCAL 1", "ADD", "STORE_LOCAL 0",
          "PUSH_CONST {x}", "RETURN"},
         2,
         code::kLocal},
        {"a slot emptied before the add",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "LOAD_LOCAL 0", "PUSH_CONST {1}", "ADD",
          "STORE_LOCAL 0", "PUSH_CONST {x}", "RETURN"},
         1,
         code::kLocal},
    });
}

// An emptied slot takes a value of any kind, whichever path stores it; the
// kind it held before it was emptied no longer counts.
TEST(VmFastPathTest, StoresIntoAnEmptiedSlotTakeAnyKind) {
    // Each program first gives slot 0 a kind, clears it and then stores another kind. Without the
    // CLEAR_LOCAL, putting the integer 6 over "x" would be refused with kLocalType. The expected
    // numbers come from 5 + 1, 5 * 2.5, 5 + 5, 5 + 5 * 7 and 5 * 7. The last case makes sure that
    // clearing twice does not bring the old 5 back.
    run_layouts({
        {"an operation on a local and a constant",
         {"PUSH_CONST {x}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {5}", "STORE_LOCAL 1",
          "LOAD_LOCAL 1", "PUSH_CONST {1}", "ADD", "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         2,
         Value(6)},
        {"a double operation",
         {"PUSH_CONST {x}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {5}", "STORE_LOCAL 1",
          "LOAD_LOCAL 1", "PUSH_CONST {2.5}", "MUL", "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         2,
         Value(12.5)},
        {"a comparison into a slot that held an integer",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {5}", "STORE_LOCAL 1",
          "LOAD_LOCAL 1", "PUSH_CONST {1}", "LT", "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         2,
         Value(false)},
        {"two stacked operands",
         {"PUSH_CONST {x}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {5}", "STORE_LOCAL 1",
          "LOAD_LOCAL 1", "DUP", "ADD", "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         2,
         Value(10)},
        {"an operation combined with the stack top",
         {"PUSH_CONST {x}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {5}", "STORE_LOCAL 1",
          "LOAD_LOCAL 1", "LOAD_LOCAL 1", "PUSH_CONST {7}", "MUL", "ADD", "STORE_LOCAL 0", "LOAD_LOCAL 0",
          "RETURN"},
         2,
         Value(40)},
        {"a constant on the stack top",
         {"PUSH_CONST {x}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {5}", "PUSH_CONST {7}", "MUL",
          "STORE_LOCAL 0", "LOAD_LOCAL 0", "RETURN"},
         1,
         Value(35)},
        {"a plain store of a string into a slot that held an integer",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "PUSH_CONST {x}", "STORE_LOCAL 0",
          "LOAD_LOCAL 0", "RETURN"},
         1,
         Value("x")},
        {"a slot emptied twice stays empty",
         {"PUSH_CONST {5}", "STORE_LOCAL 0", "CLEAR_LOCAL 0", "CLEAR_LOCAL 0", "LOAD_LOCAL 0",
          "PUSH_CONST {1}", "ADD", "RETURN"},
         1,
         code::kLocal},
    });
}

// --- calls reuse the slots above the caller's ---

std::string dec16(std::uint16_t v) { return std::to_string(v); }

// The calls of g share the same storage above main's slots and alternate between a string and an
// integer. If a slot still had the kind of the previous call, the copy in g would end with
// kLocalType. Only the odd i are added up: 1 + 3 + ... + 39 is 20 numbers with the sum 400.
TEST(VmFastPathTest, CalledFunctionsStartWithEmptySlotsEveryTime) {
    ImageBuilder b;
    const auto zero = dec16(*b.pool.add_int(0));
    const auto one = dec16(*b.pool.add_int(1));
    const auto two = dec16(*b.pool.add_int(2));
    const auto forty = dec16(*b.pool.add_int(40));
    const auto text = dec16(*b.pool.add_string("ab"));
    const auto g = dec16(assembler::id_const(b.pool, "g"));
    // i from 0 to 39: even i call g("ab"), odd i add g(i) to the sum.
    const std::vector<std::string> main{"PUSH_CONST " + zero,
                                        "STORE_LOCAL 0",
                                        "PUSH_CONST " + zero,
                                        "STORE_LOCAL 1",
                                        "@loop:",
                                        "LOAD_LOCAL 0",
                                        "PUSH_CONST " + forty,
                                        "LT",
                                        "JUMP_IF_FALSE @done",
                                        "LOAD_LOCAL 0",
                                        "PUSH_CONST " + two,
                                        "MOD",
                                        "PUSH_CONST " + zero,
                                        "EQ",
                                        "JUMP_IF_FALSE @odd",
                                        "PUSH_CONST " + text,
                                        "CALL_USER " + g + " 1",
                                        "POP",
                                        "JUMP @next",
                                        "@odd:",
                                        "LOAD_LOCAL 0",
                                        "CALL_USER " + g + " 1",
                                        "LOAD_LOCAL 1",
                                        "ADD",
                                        "STORE_LOCAL 1",
                                        "@next:",
                                        "LOAD_LOCAL 0",
                                        "PUSH_CONST " + one,
                                        "ADD",
                                        "STORE_LOCAL 0",
                                        "JUMP @loop",
                                        "@done:",
                                        "LOAD_LOCAL 1",
                                        "RETURN"};
    // g(a): b = a; c = b; return c. b and c take the argument's type each call.
    const std::vector<std::string> body{"LOAD_LOCAL 0",  "STORE_LOCAL 1", "LOAD_LOCAL 1",
                                        "STORE_LOCAL 2", "LOAD_LOCAL 2",  "RETURN"};
    for (const bool spread : {false, true}) {
        // Each layout starts from a copy of the builder whose pool was filled above. The indices
        // already written into the code texts stay valid in it, and the functions of one layout do
        // not end up in the other.
        ImageBuilder c = b;
        c.function("main", 2, lower(main, spread));
        // Here the function is added under the pool index of its name, the same index that the
        // CALL_USER operands hold, so the text in `g` is turned back into a number. Its code has
        // to be assembled first, and its three slots are the argument and the two copies.
        c.raw_function(static_cast<std::uint16_t>(std::stoi(g)), 3,
                       *assembler::assemble_code(lower(body, spread)));
        check(run_named(c.build(), "main"), Value(400),
              spread ? "alternating types [spread]" : "alternating types");
    }
}

// Both programs call h twice and differ in the second argument. With true, slot 1 is set again and
// 9 is returned. With false, the store is skipped and the load must find an empty slot, although
// the 9 of the first call was written to the same place just before.
TEST(VmFastPathTest, ASlotLeftUnsetInACallIsNotTheLastCallsValue) {
    ImageBuilder b;
    const auto yes = dec16(*b.pool.add_bool(true));
    const auto no = dec16(*b.pool.add_bool(false));
    const auto nine = dec16(*b.pool.add_int(9));
    const auto h = assembler::id_const(b.pool, "h");
    // h(flag): if flag, slot 1 = 9; return slot 1.
    const auto h_code =
        *assembler::assemble_code(lower({"LOAD_LOCAL 0", "JUMP_IF_FALSE @skip", "PUSH_CONST " + nine,
                                         "STORE_LOCAL 1", "@skip:", "LOAD_LOCAL 1", "RETURN"},
                                        false));
    ImageBuilder first = b;
    // The POP removes the first result, so the value returned can come from the second call alone.
    first.function("main", 0,
                   "PUSH_CONST " + yes + "\nCALL_USER " + dec16(h) + " 1\nPOP\nPUSH_CONST " + yes +
                       "\nCALL_USER " + dec16(h) + " 1\nRETURN");
    first.raw_function(h, 2, h_code);
    check(run_named(first.build(), "main"), Value(9), "set in both calls");
    ImageBuilder second = b;
    second.function("main", 0,
                    "PUSH_CONST " + yes + "\nCALL_USER " + dec16(h) + " 1\nPOP\nPUSH_CONST " + no +
                        "\nCALL_USER " + dec16(h) + " 1\nRETURN");
    second.raw_function(h, 2, h_code);
    check(run_named(second.build(), "main"), code::kLocal, "set only in the first call");
}

// The argument k lives in slot 0 and k - 1 in slot 1. Slot 0 is read again after the inner call
// has returned, so a callee that wrote over its caller's slots would spoil the sum: s(15) has to
// be 120 and s(19) has to be 190.
TEST(VmFastPathTest, RecursionKeepsEachFramesOwnSlots) {
    // s(k) = k == 0 ? 0 : k + s(k - 1); each frame's k must survive the inner call.
    ImageBuilder b;
    const auto zero = dec16(*b.pool.add_int(0));
    const auto one = dec16(*b.pool.add_int(1));
    const auto s = assembler::id_const(b.pool, "s");
    const std::vector<std::string> body{"LOAD_LOCAL 0",
                                        "PUSH_CONST " + zero,
                                        "EQ",
                                        "JUMP_IF_FALSE @rec",
                                        "PUSH_CONST " + zero,
                                        "RETURN",
                                        "@rec:",
                                        "LOAD_LOCAL 0",
                                        "PUSH_CONST " + one,
                                        "SUB",
                                        "STORE_LOCAL 1",
                                        "LOAD_LOCAL 1",
                                        "CALL_USER " + dec16(s) + " 1",
                                        "LOAD_LOCAL 0",
                                        "ADD",
                                        "RETURN"};
    struct Case {
        std::int64_t k;
        Expect want;
    };
    // The outermost call plus at most 20 nested ones: s(19) nests 20 deep.
    for (const auto& c : {Case{0, Value(0)}, Case{1, Value(1)}, Case{15, Value(120)}, Case{19, Value(190)},
                          Case{20, code::kCallDepth}}) {
        for (const bool spread : {false, true}) {
            ImageBuilder img = b;
            // The argument is added to the copy, behind the constants that the body already refers
            // to, so their indices do not shift.
            const auto arg = dec16(*img.pool.add_int(c.k));
            img.function("main", 0, "PUSH_CONST " + arg + "\nCALL_USER " + dec16(s) + " 1\nRETURN");
            img.raw_function(s, 2, *assembler::assemble_code(lower(body, spread)));
            check(run_named(img.build(), "main"), c.want,
                  "s(" + std::to_string(c.k) + ")" + (spread ? " spread" : ""));
        }
    }
}

// Growing a storage moves its contents. References or offsets that waiting callers hold must still
// lead to their own values afterwards, which the additions on the way back out would reveal.
TEST(VmFastPathTest, WaitingFramesKeepTheirStackAndSlotsWhileTheStorageGrows) {
    // s(k) = k == 0 ? 0 : s(k - 1) + k, each frame leaving `leftovers`
    // strings on the stack and using `slots` slots, so the operand stack or
    // the slots outgrow their first storage while callers wait.
    struct Case {
        int leftovers;
        std::uint8_t slots;
        std::int64_t k;
        Expect want;
    };
    // With 20 frames, 40 leftovers make 800 waiting strings and 200 slots make 4000 slots. The
    // third case grows both at once: s(12) takes 13 frames, so 520 strings and 2600 slots, and
    // returns 12 + 11 + ... + 1 = 78. The last one goes one call too deep, so a failure has to
    // unwind the grown storage as well.
    for (const auto& c : {Case{40, 2, 19, Value(190)}, Case{0, 200, 19, Value(190)},
                          Case{40, 200, 12, Value(78)}, Case{40, 200, 20, code::kCallDepth}}) {
        ImageBuilder b;
        const auto zero = dec16(*b.pool.add_int(0));
        const auto one = dec16(*b.pool.add_int(1));
        const auto text = dec16(*b.pool.add_string("left behind"));
        const auto s = assembler::id_const(b.pool, "s");
        // k - 1 goes into the last slot of the frame, for example slot 199 of 200, so the far end
        // of the frame's range is really written.
        const auto temp = dec16(static_cast<std::uint16_t>(c.slots - 1));
        // The vector is filled with `leftovers` copies of the same push, put in front of the
        // function's real work. Nothing pops them: they are still under the result at RETURN, and
        // the caller must get that result and none of the strings.
        std::vector<std::string> body(static_cast<std::size_t>(c.leftovers), "PUSH_CONST " + text);
        body.insert(body.end(),
                    {"LOAD_LOCAL 0", "PUSH_CONST " + zero, "EQ", "JUMP_IF_FALSE @rec", "PUSH_CONST " + zero,
                     "RETURN", "@rec:", "LOAD_LOCAL 0", "PUSH_CONST " + one, "SUB", "STORE_LOCAL " + temp,
                     "LOAD_LOCAL " + temp, "CALL_USER " + dec16(s) + " 1", "LOAD_LOCAL 0", "ADD", "RETURN"});
        const auto arg = dec16(*b.pool.add_int(c.k));
        for (const bool spread : {false, true}) {
            ImageBuilder img = b;
            img.function("main", 0, "PUSH_CONST " + arg + "\nCALL_USER " + dec16(s) + " 1\nRETURN");
            img.raw_function(s, c.slots, *assembler::assemble_code(lower(body, spread)));
            check(run_named(img.build(), "main"), c.want,
                  "s(" + std::to_string(c.k) + ") with " + std::to_string(c.leftovers) + " leftovers and " +
                      std::to_string(c.slots) + " slots" + (spread ? ", spread" : ""));
        }
    }
}

// The first pass stores, calls and clears; the second loads the empty slot and must end with
// kLocal. The loop has no other exit, so an empty value passed on silently would not end as
// success.
TEST(VmFastPathTest, CallOnAnEmptyLocalFailsAsThePlainLoad) {
    // The first pass calls g; the second meets the cleared slot, as the
    // only argument or after a constant. g makes a frame, or only returns
    // an ADD of its first argument (computed without one).
    ImageBuilder b;
    const auto abc = dec16(*b.pool.add_string("abc"));
    const auto five = dec16(*b.pool.add_int(5));
    const auto g = assembler::id_const(b.pool, "g");
    for (const bool leaf : {false, true}) {
        // The leaf adds its argument to itself, which strings refuse with another code on the
        // first pass, so it is given the integer 5.
        const auto& k = leaf ? five : abc;
        const std::vector<std::string> body =
            leaf ? std::vector<std::string>{"LOAD_LOCAL 0", "LOAD_LOCAL 0", "ADD", "RETURN"}
                 : std::vector<std::string>{"LOAD_LOCAL 0", "RETURN"};
        for (const bool after_constant : {false, true}) {
            for (const bool spread : {false, true}) {
                std::vector<std::string> main{"PUSH_CONST " + k, "STORE_LOCAL 0", "@loop:"};
                // The constant becomes the first argument and the local the second. The bodies
                // read slot 0 alone, so the empty slot has to be noticed although g does not use
                // that argument.
                if (after_constant) main.push_back("PUSH_CONST " + k);
                main.insert(main.end(),
                            {"LOAD_LOCAL 0", "CALL_USER " + dec16(g) + (after_constant ? " 2" : " 1"), "POP",
                             "CLEAR_LOCAL 0", "JUMP @loop"});
                ImageBuilder img = b;
                img.function("main", 1, *assembler::assemble_code(lower(main, spread)));
                // Two slots are enough for the larger of the two calls, and unused by the body
                // when one argument is passed.
                img.raw_function(g, 2, *assembler::assemble_code(lower(body, spread)));
                check(run_named(img.build(), "main"), code::kLocal,
                      std::string(leaf ? "leaf, " : "") + (after_constant ? "after a constant" : "alone") +
                          (spread ? ", spread" : ""));
            }
        }
    }
}

// Each call of g takes one step of the budget, and the program makes two. A budget of 1 therefore
// runs out and 2 is enough. The NOPs of the spread layout must cost nothing, or its results would
// part from the fused ones.
TEST(VmFastPathTest, CallsOnLocalsTakeTheBudgetAsThePlainCalls) {
    ImageBuilder b;
    const auto two = dec16(*b.pool.add_int(2));
    const auto g = assembler::id_const(b.pool, "g");
    const std::vector<std::string> main{"PUSH_CONST " + two,
                                        "STORE_LOCAL 0",
                                        "LOAD_LOCAL 0",
                                        "CALL_USER " + dec16(g) + " 1",
                                        "LOAD_LOCAL 0",
                                        "PUSH_CONST " + two,
                                        "CALL_USER " + dec16(g) + " 2",
                                        "ADD",
                                        "RETURN"};
    // g(a, b): c = a; return c (b is only taken).
    const std::vector<std::string> body{"LOAD_LOCAL 0", "STORE_LOCAL 2", "LOAD_LOCAL 2", "RETURN"};
    for (std::uint64_t budget = 1; budget <= 3; ++budget) {
        std::int32_t rcs[2];
        Vm::Fault faults[2];
        // The bool serves as the index: 0 is the fused layout and 1 the spread one. Both are run
        // before they are compared.
        for (const bool spread : {false, true}) {
            ImageBuilder img = b;
            img.function("main", 1, *assembler::assemble_code(lower(main, spread)));
            img.raw_function(g, 3, *assembler::assemble_code(lower(body, spread)));
            const auto image = img.build();
            Vm vm;
            vm.set_budget(budget);
            Value ret;
            rcs[spread] = vm.execute(image.size(), image.data(), "main", 0, nullptr, &ret);
            faults[spread] = vm.fault();
            if (rcs[spread] == code::kOk) {
                // g returns its first argument, which is 2 in both calls, so the sum is 4. The
                // second argument must be gone from the stack before the ADD.
                EXPECT_TRUE(ret == Value(4)) << describe(ret);
            }
        }
        EXPECT_EQ(rcs[0], rcs[1]) << budget;
        // The same code could have different causes, so the recorded fault is compared as well.
        EXPECT_EQ(faults[0], faults[1]) << budget;
        EXPECT_EQ(rcs[0], budget < 2 ? code::kBadArgument : code::kOk) << budget;
    }
}

// --- compiled scripts: what the compiler emits for `i = i + 1` and friends ---

struct ScriptCase {
    const char* source;  // defines `extern fn f(n)`
    Value argument;
    Expect want;
};

// The same source is run with different kinds of argument, since the compiled code does not change
// and the operand's kind is found at run time.
TEST(VmFastPathTest, CompiledUpdatesOfAVariable) {
    // The largest integer leaves a remainder of 1 when divided by 3, so a third of it times 3
    // still fits and the next number times 3 does not. Starting 3 below the maximum, the loop
    // succeeds three times and fails on the fourth. Doubling from 1 passes 1000 at 1024; with no
    // such bound it fails when it reaches 2^63. For n = 2.5 the sum takes in 0, 1 and 2 and is 3.
    // In the last script d goes 0, 2.5, 5, 7.5, 10, which is 4 passes.
    const std::vector<ScriptCase> cases{
        {"extern fn f(n) {\ni = n\ni = i + 1\nreturn i\n}\n", Value(5), Value(6)},
        {"extern fn f(n) {\ni = n\ni = i + 1\nreturn i\n}\n", Value(kFastMax), code::kOperation},
        {"extern fn f(n) {\ni = n\ni = i + 1\nreturn i\n}\n", Value(2.5), Value(3.5)},
        {"extern fn f(n) {\ni = n\ni = i + 1\nreturn i\n}\n", Value("x"), code::kOperation},
        {"extern fn f(n) {\ni = n\ni = i * 3\nreturn i\n}\n", Value(kFastMax / 3), Value(kFastMax / 3 * 3)},
        {"extern fn f(n) {\ni = n\ni = i * 3\nreturn i\n}\n", Value(kFastMax / 3 + 1), code::kOperation},
        {"extern fn f(n) {\ni = n\nk = 0\ni = i / k\nreturn i\n}\n", Value(5), code::kOperation},
        {"extern fn f(n) {\ni = n\nk = 0\ni = i % k\nreturn i\n}\n", Value(5), code::kOperation},
        {"extern fn f(n) {\ni = n\nk = 0 - 1\ni = i / k\nreturn i\n}\n", Value(kFastMin), code::kOperation},
        {"extern fn f(n) {\ni = n\nk = 0 - 1\ni = i % k\nreturn i\n}\n", Value(kFastMin), Value(0)},
        {"extern fn f(n) {\ni = n\ni = i shl 64\nreturn i\n}\n", Value(3), Value(3)},
        {"extern fn f(n) {\nk = 0 - 1\ni = n shl k\nreturn i\n}\n", Value(3), code::kOperation},
        // A variable holding an integer refuses a string.
        {"extern fn f(n) {\ni = 1\ni = n\nreturn i\n}\n", Value("x"), code::kLocalType},
        // Counting up to the largest integer overflows on the last step.
        {"extern fn f(n) {\ni = n\nwhile (true) {\ni += 1\n}\nreturn i\n}\n", Value(kFastMax - 3),
         code::kOperation},
        {"extern fn f(n) {\ni = 1\nwhile (i < n) {\ni = i * 2\n}\nreturn i\n}\n", Value(1000), Value(1024)},
        {"extern fn f(n) {\ni = 1\nwhile (i > 0) {\ni = i * 2\n}\nreturn i\n}\n", Value(0), code::kOperation},
        {"extern fn f(n) {\ns = 0\ni = 0\nwhile (i < n) {\ns = s + i\ni = i + 1\n}\nreturn s\n}\n",
         Value(100), Value(4950)},
        {"extern fn f(n) {\ns = 0\ni = 0\nwhile (i < n) {\ns = s + i\ni = i + 1\n}\nreturn s\n}\n",
         Value(2.5), Value(3)},
        {"extern fn f(n) {\nd = n\nc = 0\nwhile (d < 10.0) {\nd = d + 2.5\nc += 1\n}\nreturn c\n}\n",
         Value(0), Value(4)},
    };
    for (const auto& c : cases) {
        // The image is a raw pointer that nothing here frees, so the compiler is kept alive until
        // the run is over.
        Compiler compiler;
        std::uint32_t length = 0;
        const std::uint8_t* image = compiler.compile(c.source, length);
        // Fatal on purpose: a null image must not be passed to execute().
        ASSERT_NE(image, nullptr) << c.source << compiler.get_error_message();
        Vm vm;
        Value args[1] = {c.argument};
        Value ret(std::string("untouched"));
        const auto rc = vm.execute(length, image, std::string_view("f"), 1, args, &ret);
        check({rc, ret}, c.want, std::string(c.source) + " with " + describe(c.argument));
    }
}

// --- native calls whose arguments are all locals or constants ---

TEST(VmFastPathTest, NativeCallsOnLocalsAndConstants) {
    // In the last script i runs to 9, but each of the keys "0", "1" and "2" keeps what was put
    // first, which gives "012". In the script with contains, the key made by fmt is "k3", so the
    // plain "k" is not found and the length is 1. The failing cases hand over a missing key or an
    // argument of the wrong kind, and a lent argument must be refused like a copied one.
    const std::vector<ScriptCase> cases{
        // The value put stays in its variable too.
        {"extern fn f(n) {\nm = map::new()\nv = n\nmap::put(m, \"a\", v)\nreturn str::concat(map::get(m, "
         "\"a\"), v)\n}\n",
         Value("x"), Value("xx")},
        // An existing key keeps its value.
        {"extern fn f(n) {\nm = map::new()\nk = \"a\"\nmap::put(m, k, n)\nmap::put(m, k, 2)\nreturn "
         "map::get(m, k)\n}\n",
         Value(1), Value(1)},
        {"extern fn f(n) {\nm = map::new()\nk = str::fmt(\"k{}\", n)\nmap::put(m, k, n)\nc = "
         "map::contains(m, k)\n"
         "d = map::contains(m, \"k\")\nreturn str::fmt(\"{} {} {}\", c, d, map::len(m))\n}\n",
         Value(3), Value("true false 1")},
        {"extern fn f(n) {\nm = map::new()\nreturn map::get(m, n)\n}\n", Value("absent"), code::kBadArgument},
        {"extern fn f(n) {\nm = map::new()\nreturn map::contains(m, n)\n}\n", Value(5), code::kBadArgument},
        {"extern fn f(n) {\nm = map::new()\nmap::put(m, n, 1)\nreturn 0\n}\n", Value(5), code::kBadArgument},
        {"extern fn f(n) {\nreturn map::len(n)\n}\n", Value(5), code::kBadArgument},
        {"extern fn f(n) {\nreturn str::len(n)\n}\n", Value("abc"), Value(3)},
        {"extern fn f(n) {\nreturn str::len(n)\n}\n", Value(5), code::kBadArgument},
        // The result of a put is the integer 0 whatever the stack held there
        // before (the 7 of `x = 7`); the second pass takes the lent form.
        {"extern fn f(n) {\nm = map::new()\ni = 0\nwhile (i < 2) {\nx = 7\nmap::put(m, \"k\", n)\ni = i + "
         "1\n}\nreturn\n}\n",
         Value(5), Value(0)},
        // Repeated, so later calls find the native already resolved.
        {"extern fn f(n) {\nm = map::new()\ni = 0\nwhile (i < n) {\nk = str::fmt(\"{}\", i % 3)\nmap::put(m, "
         "k, i)\n"
         "i = i + 1\n}\nreturn str::fmt(\"{}{}{}\", map::get(m, \"0\"), map::get(m, \"1\"), map::get(m, "
         "\"2\"))\n}\n",
         Value(10), Value("012")},
    };
    for (const auto& c : cases) {
        Compiler compiler;
        std::uint32_t length = 0;
        const std::uint8_t* image = compiler.compile(c.source, length);
        ASSERT_NE(image, nullptr) << c.source << compiler.get_error_message();
        Vm vm;
        Value args[1] = {c.argument};
        Value ret(std::string("untouched"));
        const auto rc = vm.execute(length, image, std::string_view("f"), 1, args, &ret);
        check({rc, ret}, c.want, std::string(c.source) + " with " + describe(c.argument));
    }
}

// Ignores its arguments and succeeds with a fixed number. Looking up a missing key with the
// built-in map::get fails, so a 42 can come from this function alone.
std::int32_t answer_42(std::uint8_t, Value*, Value* ret, void*) {
    *ret = Value(42);
    return code::kOk;
}

TEST(VmFastPathTest, NativeCallsOnLocalsUseAReplacedNative) {
    Compiler compiler;
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler.compile(
        "extern fn f(n) {\nm = map::new()\ns = 0\ni = 0\nwhile (i < 3) {\ns = s + map::get(m, n)\ni = i + "
        "1\n}\n"
        "return s\n}\n",
        length);
    ASSERT_NE(image, nullptr) << compiler.get_error_message();
    Vm vm;
    // Registered before the run, so that the first call already resolves to it. The loop calls it
    // three times, once to resolve it and twice with it resolved, and 3 * 42 is 126.
    vm.registerFunction("map::get", &answer_42, nullptr);
    Value args[1] = {Value("absent")};
    Value ret;
    ASSERT_EQ(vm.execute(length, image, std::string_view("f"), 1, args, &ret), code::kOk);
    EXPECT_TRUE(ret == Value(126)) << describe(ret);
}

// A comparison with a small constant deciding its branch counts a budget
// step for a target behind the JUMP_IF_FALSE, as the plain instruction does,
// also for a target inside its own run (here the JUMP_IF_FALSE itself, which
// then finds the true pushed first and goes on to a native call, the second
// step).
TEST(VmFastPathTest, BranchesBackIntoTheirRunTakeTheBudgetAsThePlainBranch) {
    // The true is pushed first and stays under the comparison. 5 LT 3 is false, so JUMP_IF_FALSE
    // jumps back to itself and takes step one. It then pops the true, falls through and calls
    // str::len, step two, which returns 3 for "abc".
    ImageBuilder b;
    const auto five = dec16(*b.pool.add_int(5));
    const auto three = dec16(*b.pool.add_int(3));
    const auto yes = dec16(*b.pool.addConst(Value(true)));
    const auto len = dec16(assembler::id_const(b.pool, "str::len"));
    const auto abc = dec16(*b.pool.add_string("abc"));
    const std::vector<std::string> body{"PUSH_CONST " + five,
                                        "STORE_LOCAL 0",
                                        "PUSH_CONST " + yes,
                                        "LOAD_LOCAL 0",
                                        "PUSH_CONST " + three,
                                        "LT",
                                        "@back:",
                                        "JUMP_IF_FALSE @back",
                                        "PUSH_CONST " + abc,
                                        "CALL_NATIVE " + len + " 1",
                                        "RETURN"};
    for (std::uint64_t budget = 1; budget <= 3; ++budget) {
        std::int32_t rcs[2];
        for (const bool spread : {false, true}) {
            ImageBuilder img = b;
            img.function("main", 1, *assembler::assemble_code(lower(body, spread)));
            const auto image = img.build();
            Vm vm;
            vm.set_budget(budget);
            Value ret;
            rcs[spread] = vm.execute(image.size(), image.data(), "main", 0, nullptr, &ret);
            if (rcs[spread] == code::kOk) {
                EXPECT_TRUE(ret == Value(3)) << describe(ret);
            } else {
                // The code for a spent budget is also used for bad arguments, so the fault is
                // looked at to be sure that the budget ended the run.
                EXPECT_EQ(vm.fault(), Vm::Fault::Budget);
            }
        }
        EXPECT_EQ(rcs[0], rcs[1]) << budget;
        EXPECT_EQ(rcs[0], budget < 2 ? code::kBadArgument : code::kOk) << budget;
    }
}

// The loop ends only through the failing load. The second pass matters because the native is
// already resolved by then, and that quicker way must still notice that the slot is empty.
TEST(VmFastPathTest, NativeCallOnAnEmptyLocalFailsAsThePlainLoad) {
    // The first pass resolves the native; the second meets the cleared slot.
    ImageBuilder b;
    const auto abc = dec16(*b.pool.add_string("abc"));
    const auto len = dec16(assembler::id_const(b.pool, "str::len"));
    for (const bool spread : {false, true}) {
        ImageBuilder img = b;
        img.function("main", 1,
                     *assembler::assemble_code(
                         lower({"PUSH_CONST " + abc, "STORE_LOCAL 0", "@loop:", "LOAD_LOCAL 0",
                                "CALL_NATIVE " + len + " 1", "POP", "CLEAR_LOCAL 0", "JUMP @loop"},
                               spread)));
        check(run_named(img.build(), "main"), code::kLocal, spread ? "spread" : "fused");
    }
}

// Two native calls cost two steps: budget 1 stops at the second call, 2 and 3 let the program
// finish with 3 + 3 = 6. Loads, the store and the added NOPs take nothing, so both layouts agree
// at each budget.
TEST(VmFastPathTest, NativeCallsOnLocalsTakeTheBudgetAsThePlainCalls) {
    ImageBuilder b;
    const auto abc = dec16(*b.pool.add_string("abc"));
    const auto len = dec16(assembler::id_const(b.pool, "str::len"));
    const std::vector<std::string> body{"PUSH_CONST " + abc,
                                        "STORE_LOCAL 0",
                                        "LOAD_LOCAL 0",
                                        "CALL_NATIVE " + len + " 1",
                                        "LOAD_LOCAL 0",
                                        "CALL_NATIVE " + len + " 1",
                                        "ADD",
                                        "RETURN"};
    for (std::uint64_t budget = 1; budget <= 3; ++budget) {
        std::int32_t rcs[2];
        Vm::Fault faults[2];
        for (const bool spread : {false, true}) {
            ImageBuilder img = b;
            img.function("main", 1, *assembler::assemble_code(lower(body, spread)));
            const auto image = img.build();
            Vm vm;
            vm.set_budget(budget);
            Value ret;
            rcs[spread] = vm.execute(image.size(), image.data(), "main", 0, nullptr, &ret);
            faults[spread] = vm.fault();
            if (rcs[spread] == code::kOk) {
                EXPECT_TRUE(ret == Value(6));
            }
        }
        EXPECT_EQ(rcs[0], rcs[1]) << budget;
        EXPECT_EQ(faults[0], faults[1]) << budget;
        EXPECT_EQ(rcs[0], budget < 2 ? code::kBadArgument : code::kOk) << budget;
    }
}

// --- calls of functions that only return an operation on their arguments ---

Outcome run_script(const std::string& source, const Value& argument, std::uint64_t budget = 0) {
    Compiler compiler;
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler.compile(source, length);
    EXPECT_NE(image, nullptr) << source << compiler.get_error_message();
    // The expectation above does not leave the function, so a failed compile returns here with
    // code -1 before the null image can be run.
    if (image == nullptr) return {-1, Value()};
    Vm vm;
    vm.set_budget(budget);
    Value args[1] = {argument};
    Value ret(std::string("untouched"));
    const auto rc = vm.execute(length, image, std::string_view("f"), 1, args, &ret);
    return {rc, ret};
}

// The callees do a single operation on their arguments, so a call can be answered without making a
// frame. The result, the failure code and the number of arguments taken off the stack must be the
// same as with one.
TEST(VmFastPathTest, CallsOfAFunctionReturningOneOperation) {
    const std::string add = "fn add(a, b) {\nreturn a + b\n}\n";
    const std::string inc = "fn inc(a) {\nreturn a + 1\n}\n";
    // first(5, "s", 1) is 5 - 1 = 4, and the unused "s" between the two operands has to go as
    // well. Passing that 4 to str::concat is refused because it is an integer; with "s" left on
    // the stack in its place, the call would find a string. The loop adds i + 1 for i from 0 to 9,
    // which is 55.
    const std::vector<ScriptCase> cases{
        {"extern fn f(n) {\nreturn add(n, 2) * 10\n}\n", Value(3), Value(50)},
        {"extern fn f(n) {\nreturn add(n, 1)\n}\n", Value(kFastMax), code::kOperation},
        {"extern fn f(n) {\nreturn add(n, 1)\n}\n", Value(2.5), Value(3.5)},
        {"extern fn f(n) {\nreturn add(n, \"b\")\n}\n", Value("a"), code::kOperation},
        {"extern fn f(n) {\nreturn inc(n)\n}\n", Value(kFastMax), code::kOperation},
        {"extern fn f(n) {\nreturn inc(inc(n))\n}\n", Value(1), Value(3)},
        {"extern fn f(n) {\nreturn inc(n)\n}\n", Value(true), code::kOperation},
        // An argument the operation does not read goes with the call.
        {"fn first(a, b, c) {\nreturn a - c\n}\nextern fn f(n) {\nreturn str::concat(\"x\", first(n, \"s\", "
         "1))\n}\n",
         Value(5), code::kBadArgument},
        {"fn first(a, b, c) {\nreturn a - c\n}\nextern fn f(n) {\nr = first(n, \"s\", 1)\nreturn r * 2\n}\n",
         Value(5), Value(8)},
        {"extern fn f(n) {\ns = 0\ni = 0\nwhile (i < n) {\ns = add(s, inc(i))\ni = i + 1\n}\nreturn s\n}\n",
         Value(10), Value(55)},
        // Arguments read where they lie, the result returned at once by a
        // called function.
        {"fn twice(a) {\nreturn add(a, a)\n}\nextern fn f(n) {\nreturn twice(n) + 1\n}\n", Value(4),
         Value(9)},
        {"fn twice(a) {\nreturn add(a, a)\n}\nextern fn f(n) {\nreturn twice(n) + 1\n}\n", Value(kFastMax),
         code::kOperation},
        {"fn twice(a) {\nreturn add(a, a)\n}\nextern fn f(n) {\nreturn twice(n)\n}\n", Value("x"),
         code::kOperation},
        {"extern fn f(n) {\nreturn add(2, 3) + n\n}\n", Value(1), Value(6)},
        {"extern fn f(n) {\nreturn add(2.5, n)\n}\n", Value(1), Value(3.5)},
        {"extern fn f(n) {\nx = add(n, n)\nreturn x\n}\n", Value(-4), Value(-8)},
    };
    for (const auto& c : cases) {
        // The scripts that begin with "fn first" bring the one function they need, while the
        // others, also those defining `twice`, get add and inc put in front.
        const std::string source =
            (std::string(c.source).find("fn first") == 0 ? std::string() : add + inc) + c.source;
        check(run_script(source, c.argument), c.want, source + " with " + describe(c.argument));
    }
}

// Answering a call without a frame must not make it free: it still counts toward the nesting depth
// and still takes a step of the budget.
TEST(VmFastPathTest, CallsOfAFunctionReturningOneOperationKeepTheLimits) {
    // f plus `links` nested calls, the innermost one `inc`.
    const auto chain = [](int links) {
        std::string text = "fn inc(a) {\nreturn a + 1\n}\nfn c0(a) {\nreturn inc(a)\n}\n";
        for (int k = 1; k < links - 1; ++k)
            text += "fn c" + std::to_string(k) + "(a) {\nreturn c" + std::to_string(k - 1) + "(a)\n}\n";
        return text + "extern fn f(n) {\nreturn c" + std::to_string(links - 2) + "(n)\n}\n";
    };
    // The pair sits on both sides of the limit. The innermost call is the one that could skip its
    // frame, so it must be the one that fails at 21.
    check(run_script(chain(20), Value(1)), Value(2), "twenty nested calls");
    check(run_script(chain(21), Value(1)), code::kCallDepth, "twenty-one nested calls");
    const std::string twice = "fn inc(a) {\nreturn a + 1\n}\nextern fn f(n) {\nreturn inc(inc(n))\n}\n";
    check(run_script(twice, Value(1), 2), Value(3), "budget for both calls");
    // inc(inc(n)) makes two calls, and the second finds the budget of 1 used up.
    const auto short_of = run_script(twice, Value(1), 1);
    EXPECT_EQ(short_of.rc, code::kBadArgument);
}

// Arguments that are locals or constants can be passed straight into the callee's slots. They must
// arrive in order and as values of the callee's own: in the first script g changes its a to 7,
// while the caller's x stays 5.
TEST(VmFastPathTest, CallsWhoseArgumentsAreLocalsAndConstants) {
    // cat receives "x", "y", "-" and "x" again, so one local is passed twice and has to survive
    // the first use. The map is the same object in caller and callee, so the two puts made inside
    // `put` are counted outside as 2. In the last script the parameter slot holds the string it
    // was given, so assigning 1 to it is refused like any other change of kind.
    const std::vector<ScriptCase> cases{
        // The callee's change of its parameter stays its own.
        {"fn g(a, b) {\na = a + b\nreturn a\n}\nextern fn f(n) {\nx = n\ny = g(x, 2)\nreturn str::fmt(\"{} "
         "{}\", x, y)\n}\n",
         Value(5), Value("5 7")},
        {"fn cat(a, b, c, d) {\nreturn str::concat(a, b, c, d)\n}\nextern fn f(n) {\ns = \"x\"\nreturn "
         "cat(s, "
         "n, \"-\", s)\n}\n",
         Value("y"), Value("xy-x")},
        // More arguments than the copied form takes.
        {"fn five(a, b, c, d, e) {\nreturn str::fmt(\"{}{}{}{}{}\", a, b, c, d, e)\n}\nextern fn f(n) {\ns = "
         "\"s\"\nreturn five(n, s, 1, 3, true)\n}\n",
         Value(0), Value("0s13true")},
        // An object argument is shared, as the plain copy shares it.
        {"fn put(m, k) {\nmap::put(m, k, 1)\nreturn map::len(m)\n}\nextern fn f(n) {\nm = map::new()\nput(m, "
         "\"a\")\nput(m, n)\nreturn map::len(m)\n}\n",
         Value("b"), Value(2)},
        {"fn g(a, b) {\na = a + b\nreturn a\n}\nextern fn f(n) {\nreturn g(n, 1)\n}\n", Value(kFastMax),
         code::kOperation},
        {"fn g(a) {\na = 1\nreturn a\n}\nextern fn f(n) {\nreturn g(n)\n}\n", Value("s"), code::kLocalType},
    };
    for (const auto& c : cases)
        check(run_script(c.source, c.argument), c.want,
              std::string(c.source) + " with " + describe(c.argument));
}

// --- an operation on a local and a constant that is the right operand of the next ---

TEST(VmFastPathTest, OperationsWhoseRightOperandIsAnOperationOnALocal) {
    // Wraps the statements in the function that run_script() calls.
    const auto f = [](const std::string& body) { return "extern fn f(n) {\n" + body + "\n}\n"; };
    // Owns its source as a string, since the text is put together at run time; the pointer in
    // ScriptCase would outlive the temporary it came from.
    struct Case {
        std::string source;
        Value argument;
        Expect want;
    };
    // The inner operation comes first and its result goes into the outer one at once. Either may
    // overflow: with n at the maximum n * 2 fails, with a at the maximum n * 2 is 2 and the sum
    // fails. Kinds can also change between the two, as in 1 - 3 * 0.5 = -0.5. The loop on d goes
    // 0.75, 1.375, 2.1875. Storing the integer 3 into r, which holds "s", must still end with
    // kLocalType.
    const std::vector<Case> cases{
        {f("a = 100\nreturn a - n * 3"), Value(7), Value(79)},
        {f("a = 100\nr = a + n / 7\nreturn r"), Value(50), Value(107)},
        {f("a = 100\nr = a * (n % 7)\nreturn r"), Value(10), Value(300)},
        {f("a = 100\nr = a - (n & 15)\nreturn r"), Value(31), Value(85)},
        {f("a = 1\nr = a + (n shl 2)\nreturn r"), Value(1), Value(5)},
        {f("a = 1\nr = a + n * 2\nreturn r"), Value(kFastMax), code::kOperation},
        {f("a = " + std::to_string(kFastMax) + "\nr = a + n * 2\nreturn r"), Value(1), code::kOperation},
        {f("a = 2.5\nr = a + n * 2\nreturn r"), Value(1), Value(4.5)},
        {f("a = 1\nr = a + n * 2\nreturn r"), Value(0.25), Value(1.5)},
        {f("a = \"s\"\nr = a + n * 2\nreturn r"), Value(1), code::kOperation},
        {f("a = 1\nr = \"s\"\nr = a + n * 2\nreturn r"), Value(1), code::kLocalType},
        {f("a = 1.5\nr = a * (n / 2.0)\nreturn r"), Value(3), Value(2.25)},
        {f("a = 1\nr = a - n * 0.5\nreturn r"), Value(3), Value(-0.5)},
        {f("a = 1\nr = a + n / 0.0\nreturn r"), Value(3), code::kOperation},
        {f("a = 1\nr = a + n * 0.5\nreturn r"), Value("x"), code::kOperation},
        {f("d = 0.5\ni = 1\nwhile (i < 4) {\nd = d * 0.5 + i / 2.0\ni = i + 1\n}\nreturn d"), Value(0),
         Value(2.1875)},
        {f("x = 7\ni = 1\nwhile (i < n) {\nx = (x * 31 + i / 7 - (i & 15)) % 1000003\ni = i + 1\n}\nreturn "
           "x"),
         Value(10), Value(530733)},
    };
    // The fused and spread layouts are not used here, since the compiler chooses the instructions;
    // the expected values stand in the table instead.
    for (const auto& c : cases)
        check(run_script(c.source, c.argument), c.want, c.source + " with " + describe(c.argument));
}

}  // namespace
}  // namespace qlng
