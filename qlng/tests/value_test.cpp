/*
 * Checks what operations on a Value yield or refuse, which kinds may replace one another, and how
 * copies share and release heap objects. An operation that cannot be done returns an empty
 * optional, and the tables turn both outcome and expectation into text with show_result before
 * comparing them. Two notions of sameness are kept apart: the EQ opcode compares across integer
 * and double, while operator== also demands the same kind. The later tests turn to ownership,
 * using holder counts, assignments whose source lives inside the target, and a counting deleter.
 */
#include "qlng/value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "qlng/objects.hpp"

namespace qlng {
namespace {

// The ends of the integer range are where results stop fitting. Negating kValueMin, for example,
// would give 2^63, one more than kValueMax.
constexpr std::int64_t kValueMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kValueMin = std::numeric_limits<std::int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();

// Exact comparison: same alternative and same bits.
std::string show_result(const std::optional<Value>& v) {
    // A refused operation gets a text of its own, so it matches an expected std::nullopt and
    // nothing else.
    if (!v) return "fail";
    switch (v->index()) {
        case Value::kInteger: return "int " + std::to_string(v->asInteger());
        case Value::kString: return "str '" + v->asString() + "'";
        case Value::kDouble: {
            char buf[64];
            // %a writes the double in hexadecimal without rounding, so neighbouring values differ
            // in the text and -0.0 differs from 0.0. NaN payloads need not show up in it, which is
            // why the NaN test compares raw bits.
            std::snprintf(buf, sizeof buf, "double %a", v->asDouble());
            return buf;
        }
        case Value::kBool: return v->asBool() ? "bool true" : "bool false";
        // Arrays and maps share this text, so it cannot tell one object from another; identity has
        // to be checked with operator==.
        default: return "object";
    }
}

struct OpCase {
    Value left;
    Opcode op;
    Value right;
    std::optional<Value> expected;  // none: the operation fails
};

TEST(ValueTest, BinaryOperationTable) {
    const Value arr = new_array_value();
    // The odd-looking rows follow from a few rules. 4611686018427387904 is 2^62, so doubling it
    // just overflows. Adding 1.0 to kValueMax works in doubles: the integer rounds to 2^63 and the
    // added 1 is lost. Integer division truncates toward zero and the remainder takes the sign of
    // the left side, so -7 gives -3 by 2 and -1 by 3. Shift counts wrap at 64, so 65 shifts by 1,
    // but negative counts fail. AND and OR look at the right side only when the left does not
    // decide: false AND 1 is false, true AND 1 fails.
    const std::vector<OpCase> cases{
        // overflow fails, doubles do not
        {kValueMax, Opcode::ADD, 1, std::nullopt},
        {kValueMin, Opcode::SUB, 1, std::nullopt},
        {std::int64_t{4611686018427387904}, Opcode::MUL, 2, std::nullopt},
        {kValueMin, Opcode::MUL, -1, std::nullopt},
        {1.0e308, Opcode::MUL, 10.0, kInf},
        {kValueMax, Opcode::ADD, 1.0, 9223372036854775808.0},
        {2, Opcode::ADD, 3, 5},
        {2, Opcode::SUB, 3.5, -1.5},
        {-4, Opcode::MUL, 3, -12},
        // division and remainder
        {7, Opcode::DIV, 0, std::nullopt},
        {7, Opcode::MOD, 0, std::nullopt},
        {7.0, Opcode::DIV, 0, std::nullopt},
        {7, Opcode::DIV, 0.0, std::nullopt},
        {7.0, Opcode::MOD, 0.0, std::nullopt},
        {7.0, Opcode::DIV, -0.0, -kInf},
        {7, Opcode::DIV, 2, 3},
        {-7, Opcode::DIV, 2, -3},
        {7, Opcode::DIV, 2.0, 3.5},
        {-7, Opcode::MOD, 3, -1},
        {7, Opcode::MOD, -3, 1},
        {7.5, Opcode::MOD, 2, 1.5},
        {-7.5, Opcode::MOD, 2, -1.5},
        {kValueMin, Opcode::DIV, -1, std::nullopt},  // the quotient does not fit
        {kValueMin, Opcode::MOD, -1, 0},
        {kValueMin, Opcode::DIV, 1, kValueMin},
        // no arithmetic on other kinds
        {1, Opcode::ADD, true, std::nullopt},
        {"a", Opcode::ADD, "b", std::nullopt},
        {true, Opcode::ADD, 1, std::nullopt},
        {1, Opcode::ADD, "a", std::nullopt},
        {arr, Opcode::ADD, 1, std::nullopt},
        {"a", Opcode::DIV, 1, std::nullopt},
        {1, Opcode::MOD, false, std::nullopt},
        // equality
        {1, Opcode::EQ, 1.0, true},
        {0.0, Opcode::EQ, -0.0, false},
        {1, Opcode::EQ, true, false},
        {"1", Opcode::EQ, 1, false},
        {"", Opcode::EQ, "", true},
        {"ab", Opcode::EQ, "ab", true},
        {std::string("a\0b", 3), Opcode::EQ, std::string("a\0c", 3), false},
        {true, Opcode::EQ, true, true},
        {false, Opcode::NE, true, true},
        {std::nan(""), Opcode::EQ, std::nan(""), true},
        {arr, Opcode::EQ, arr, false},
        {arr, Opcode::NE, arr, true},
        {kValueMax, Opcode::EQ, kValueMax - 1, false},
        // comparison
        {2, Opcode::LT, 2.5, true},
        {2, Opcode::LE, 2, true},
        {3, Opcode::GT, 2, true},
        {2, Opcode::GE, 3, false},
        {std::nan(""), Opcode::LT, 1, false},
        {std::nan(""), Opcode::GE, 1, false},
        {"a", Opcode::LT, "b", std::nullopt},
        {true, Opcode::LT, false, std::nullopt},
        {arr, Opcode::GT, 1, std::nullopt},
        // logic, no short-circuit of evaluation but of examination
        {true, Opcode::AND, 1, std::nullopt},
        {false, Opcode::AND, 1, false},
        {true, Opcode::OR, 1, true},
        {false, Opcode::OR, 1, std::nullopt},
        {1, Opcode::AND, true, std::nullopt},
        {1, Opcode::AND, 2, std::nullopt},
        {true, Opcode::AND, false, false},
        {false, Opcode::OR, true, true},
        // bitwise and shifts
        {1, Opcode::SHL, 64, 1},
        {1, Opcode::SHL, 65, 2},
        {1, Opcode::SHL, 63, kValueMin},
        {-8, Opcode::SHR, 1, -4},
        {kValueMin, Opcode::SHR, 63, -1},
        {1, Opcode::SHL, -1, std::nullopt},
        {8, Opcode::SHR, -1, std::nullopt},
        {1.0, Opcode::BAND, 1, std::nullopt},
        {1, Opcode::BOR, true, std::nullopt},
        {0b1100, Opcode::BAND, 0b1010, 0b1000},
        {0b1100, Opcode::BOR, 0b1010, 0b1110},
        {0b1100, Opcode::XOR, 0b1010, 0b0110},
        {-1, Opcode::XOR, kValueMax, kValueMin},
        // not two-operand instructions
        {1, Opcode::NEG, 1, std::nullopt},
        {1, Opcode::JUMP, 1, std::nullopt},
        {1, Opcode::NOP, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = c.left.binaryOperation(c.op, c.right);
        EXPECT_EQ(show_result(got), show_result(c.expected))
            << show_result(c.left) << " op " << int(to_byte(c.op)) << " " << show_result(c.right);
        // Where both sides have a value, operator== must agree with the text comparison. The guard
        // also keeps an empty optional from being dereferenced.
        if (got && c.expected) {
            EXPECT_TRUE(*got == *c.expected);
        }
    }
}

// The operands suit the operation called, so each refusal comes from the opcode alone. ADD is a
// real opcode but no comparison, and EQ is no logic operation even between two bools.
TEST(ValueTest, OperationsRefuseOpcodesOutsideTheirFamily) {
    EXPECT_FALSE(Value(1).compare(to_byte(Opcode::ADD), Value(2)).has_value());
    EXPECT_FALSE(Value(true).logic(to_byte(Opcode::EQ), Value(true)).has_value());
    EXPECT_FALSE(Value(1).binaryOperation(std::uint8_t{26}, Value(2)).has_value());
    EXPECT_FALSE(Value(1).binaryOperation(std::uint8_t{255}, Value(2)).has_value());
}

TEST(ValueTest, UnaryOperations) {
    struct Case {
        Value in;
        std::optional<Value> neg, bitnot;
    };
    // Unlike the binary operations, neg does not fail on overflow: kValueMin comes back unchanged.
    // On a bool it is logical not. bitNot accepts integers only, and since it flips all bits, 5
    // becomes -6.
    const std::vector<Case> cases{
        {true, false, std::nullopt},       {false, true, std::nullopt},
        {kValueMin, kValueMin, kValueMax}, {5, -5, -6},
        {0.0, -0.0, std::nullopt},         {-2.5, 2.5, std::nullopt},
        {"a", std::nullopt, std::nullopt}, {new_map_value(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_result(c.in.neg()), show_result(c.neg)) << show_result(c.in);
        EXPECT_EQ(show_result(c.in.bitNot()), show_result(c.bitnot)) << show_result(c.in);
    }
    // A NaN keeps its payload; only the sign bit flips.
    const double nan = std::bit_cast<double>(0x7FF8000000000123ULL);
    // The bits are compared because a NaN is never equal to itself as a double. Setting the top
    // bit turns the leading 7 into F and leaves 0x123 in place.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(Value(nan).neg()->asDouble()), 0xFFF8000000000123ULL);
}

TEST(ValueTest, AssignabilityTable) {
    const Value arr = new_array_value();
    const Value map = new_map_value();
    const std::vector<Value> samples{5, 2.5, "x", true, arr, map};
    // rows: current value; columns: new value in the order of `samples`
    const bool expected[6][6] = {
        {true, true, false, false, false, false},   // integer
        {true, true, false, false, false, false},   // double
        {false, false, true, false, false, false},  // string
        {false, false, false, true, false, false},  // bool
        {false, false, false, false, true, true},   // array
        {false, false, false, false, true, true},   // map
    };
    // Row i is the value being replaced and column j the new one. The bounds come from samples
    // while the table is fixed at six by six, so a new sample needs a new row and column, or the
    // loop reads past the array.
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (std::size_t j = 0; j < samples.size(); ++j)
            EXPECT_EQ(samples[i].isAssignableTo(samples[j]), expected[i][j]) << i << " <- " << j;
}

TEST(ValueTest, IdentityIsStricterThanEquality) {
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(0.0) == Value(-0.0));
    EXPECT_TRUE(Value("a") == Value("a"));
    // For objects, operator== asks whether both hold the same one: a copy matches, another empty
    // array does not. equals is false even for the same object, in line with the EQ row of the
    // table above.
    const Value arr = new_array_value();
    const Value copy = arr;
    EXPECT_TRUE(arr == copy);
    EXPECT_FALSE(arr == new_array_value());
    EXPECT_FALSE(arr.equals(copy));
}

TEST(ValueTest, VariantOrderIsFixed) {
    EXPECT_EQ(Value(1).index(), 0u);
    EXPECT_EQ(Value("s").index(), 1u);
    EXPECT_EQ(Value(1.0).index(), 2u);
    EXPECT_EQ(Value(true).index(), 3u);
    EXPECT_EQ(new_map_value().index(), 4u);
    // A default Value is the integer 0 rather than an empty state.
    EXPECT_EQ(Value().asInteger(), 0);
}

TEST(ValueTest, CopiesShareObjectsAndOperandsAreUntouched) {
    Value a = new_map_value();
    Value b = a;
    // The count is exactly 2 for a and b, so reading it through asAny must not add a holder. The
    // entry written through b is then visible through a, because both refer to one map.
    EXPECT_EQ(a.asAny().use_count(), 2);
    as_map(b)->entries.try_emplace("k", Value(1));
    EXPECT_TRUE(as_map(a)->entries.contains("k"));
    {
        // A third holder raises the count to 3, and leaving the block has to bring it back to 2.
        Value c = b;
        EXPECT_EQ(a.asAny().use_count(), 3);
    }
    EXPECT_EQ(a.asAny().use_count(), 2);

    const Value left("abc");
    const Value right(2);
    (void)left.binaryOperation(Opcode::ADD, right);
    EXPECT_EQ(left.asString(), "abc");
    EXPECT_EQ(right.asInteger(), 2);
}

// Assigning a value that lives inside the object the target releases must
// take the source before the object goes.
TEST(ValueTest, AssignmentFromInsideTheReleasedObject) {
    Value arr = new_array_value({Value("inner"), Value(new_map_value())});
    // arr is the only holder of the array, so this assignment destroys the array along with the
    // very element being copied. Releasing the old content first would leave the source dangling.
    arr = as_array(arr)->items[0];  // copy from inside
    ASSERT_TRUE(arr.isString());
    EXPECT_EQ(arr.asString(), "inner");

    Value arr2 = new_array_value({Value("moved")});
    arr2 = std::move(as_array(arr2)->items[0]);  // move from inside
    ASSERT_TRUE(arr2.isString());
    EXPECT_EQ(arr2.asString(), "moved");

    Value self("same");
    const Value& alias = self;
    // Here source and target are one object, and the text has to survive; clearing the target
    // before copying would lose it.
    self = alias;
    EXPECT_EQ(self.asString(), "same");

    // Every pairing of plain and heavy alternatives.
    const std::vector<Value> kinds{Value(1), Value("s"), Value(2.5), Value(true), new_map_value()};
    for (const auto& from : kinds) {
        for (const auto& to : kinds) {
            // Target and source are made afresh for each pair, so every assignment starts from a
            // known kind. The copy comes before the move, which may leave source without its
            // value, and for that reason both checks compare with from.
            Value target = to;
            Value source = from;
            target = source;
            EXPECT_TRUE(target == from);
            Value moved_into = to;
            moved_into = std::move(source);
            EXPECT_TRUE(moved_into == from);
        }
    }
}

TEST(ValueTest, DeleterRunsWhenLastHolderGoes) {
    static int deleted = 0;
    // The counter is static so that the lambda can reach it without a capture. A static keeps its
    // value between runs in one process, hence the reset.
    deleted = 0;
    {
        // The deleter gets a void pointer and must cast it back to int before deleting, as
        // deleting through void is undefined.
        Value v(Any(new int(5), AnyUnderlyingType::Split, [](void* p) {
            ++deleted;
            delete static_cast<int*>(p);
        }));
        Value copy = v;
        EXPECT_EQ(copy.asAny().kind(), AnyUnderlyingType::Split);
    }
    // Two values held the integer when the block ended. Exactly 1 shows that the first to go left
    // it alone and the last released it, with neither a leak nor a second delete.
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace qlng
