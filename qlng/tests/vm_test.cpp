/*
 * Exercises the bytecode machine from the host's side: a test builds an image, runs it through
 * Vm::execute, and checks the return code and often the result value. Tests about single
 * instructions, calls and loading write assembler text with ImageBuilder, where constants go into
 * the pool first because the code names them by index. Tests about the operand-stack limit and the
 * step budget compile scripts instead, and read vm.fault() as well, since code 313 has several
 * causes. Host functions are registered on a Vm before the run that calls them. Two pieces of
 * state outlive a single run or machine: the weak reference g_seen and the switch that refuses
 * stack memory.
 */
#include "qlng/vm.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>

#include "qlng/asm.hpp"
#include "qlng/compiler.hpp"
#include "qlng/error_code.hpp"
#include "qlng/hash.hpp"
#include "qlng/operand_stack.hpp"

namespace qlng {
namespace {

using assembler::ImageBuilder;

// Turns a pool index into operand text, so that assembler source can be put together by string
// concatenation.
std::string n(std::uint64_t v) { return std::to_string(v); }

// Natives are called through an integer constant holding the murmur3 hash of their name, so this
// stores the hash and returns its pool index, ready to be the operand of CALL_NATIVE. The result
// is dereferenced unchecked: the pool must still have room for the constant.
std::uint16_t native_const(ImageBuilder& b, std::string_view name) {
    return *b.pool.add_native_id(hash::murmur3(name));
}

// Pairs the return code with whatever the result slot held afterwards, so a test can tell a result
// of 0 from a slot that was never written.
struct RunOutcome {
    std::int32_t rc;
    Value ret;
};

// Runs "main" by name so that the result is observable.
RunOutcome run_main(Vm& vm, const std::vector<std::uint8_t>& image) {
    // The slot starts with a marker string. A successful run overwrites it even when the code
    // returns nothing, because the preset result is 0; a failed run must leave the marker in
    // place.
    Value ret(std::string("untouched"));
    const auto rc = vm.execute(image.size(), image.data(), "main", 0, nullptr, &ret);
    return {rc, ret};
}

// Uses a new machine for each call, so no registrations, faults or objects carry over. Tests about
// reuse or host functions call the overload that takes a Vm.
RunOutcome run_main(const std::vector<std::uint8_t>& image) {
    Vm vm;
    return run_main(vm, image);
}

// The order of the additions is a contract with the instruction table, whose PUSH_CONST operands
// are these indexes written as plain numbers. Append new constants after index 6; inserting one
// earlier shifts the meaning of every later operand.
std::vector<std::uint8_t> main_only(std::string_view code, std::uint8_t slots = 0) {
    ImageBuilder b;
    b.pool.add_int(5);                                         // 0
    b.pool.add_double(2.5);                                    // 1
    b.pool.add_string("x");                                    // 2
    b.pool.add_bool(false);                                    // 3
    b.pool.add_bool(true);                                     // 4
    b.pool.add_int(1);                                         // 5
    // Paired with the 1 at index 5 for the overflow row: the largest 64-bit integer plus 1 must
    // fail with kOperation rather than wrap to a negative number.
    b.pool.add_int(std::numeric_limits<std::int64_t>::max());  // 6
    b.function("main", slots, code);
    return b.build();
}

// One row of the instruction table: assembler text for "main", its number of local slots and the
// expected outcome. Rows that expect a failure leave ret empty, since their result slot is checked
// against the marker instead.
struct CodeCase {
    const char* what;
    const char* code;
    std::uint8_t slots;
    std::int32_t rc;
    std::optional<Value> ret;  // checked on success
};

// Runs each row on its own machine, so a failing row cannot disturb the next one. A db line writes
// raw bytes, which is how unknown opcodes and cut-off operands get past the assembler.
TEST(VmTest, InstructionTable) {
    // Jump targets are absolute byte offsets. PUSH_CONST and the jumps take three bytes and RETURN
    // one, so in "false jumps" the parts start at 0, 3, 6, 9 and 10, and target 10 is the second
    // PUSH_CONST. A target equal to the code length is legal and ends the run: in "jump to the end
    // finishes" the code is 3 + 3 + 1 = 7 bytes long. The STORE_LOCAL operand 0x0101 addresses
    // slot 1, not slot 257.
    const std::vector<CodeCase> cases{
        {"empty code ends the run with the preset 0", "", 0, 0, Value(0)},
        {"RETURN on an empty stack keeps the preset 0", "RETURN", 0, 0, Value(0)},
        {"value returned", "PUSH_CONST 0\nRETURN", 0, 0, Value(5)},
        {"code that ends without RETURN keeps 0", "PUSH_CONST 0", 0, 0, Value(0)},
        {"NOP does nothing", "NOP\nNOP\nPUSH_CONST 0\nRETURN", 0, 0, Value(5)},
        {"POP on an empty stack continues", "POP\nPUSH_CONST 0\nRETURN", 0, 0, Value(5)},
        {"POP discards the top", "PUSH_CONST 0\nPUSH_CONST 1\nPOP\nRETURN", 0, 0, Value(5)},
        {"DUP on an empty stack", "DUP", 0, code::kDupEmpty, {}},
        {"DUP copies the top", "PUSH_CONST 0\nDUP\nADD\nRETURN", 0, 0, Value(10)},
        {"unknown opcode 26", "db 26", 0, code::kUnknownOpcode, {}},
        {"unknown opcode 31", "db 31", 0, code::kUnknownOpcode, {}},
        {"unknown opcode 38", "db 38", 0, code::kUnknownOpcode, {}},
        {"unknown opcode 255", "db 255", 0, code::kUnknownOpcode, {}},
        {"constant index beyond the pool", "PUSH_CONST 99", 0, code::kConstIndex, {}},
        {"operand cut by the end of the code", "db 1 0", 0, code::kTruncated, {}},
        {"call operands cut", "db 21 0 0", 0, code::kTruncated, {}},
        {"LOAD_LOCAL operand cut", "db 20", 1, code::kTruncated, {}},
        {"binary operation with one value", "PUSH_CONST 0\nADD", 0, code::kStackEmpty, {}},
        {"binary operation on empty stack", "MOD", 0, code::kStackEmpty, {}},
        {"overflow fails", "PUSH_CONST 6\nPUSH_CONST 5\nADD", 0, code::kOperation, {}},
        {"mixed arithmetic", "PUSH_CONST 0\nPUSH_CONST 1\nMUL\nRETURN", 0, 0, Value(12.5)},
        {"comparison result", "PUSH_CONST 5\nPUSH_CONST 0\nLT\nRETURN", 0, 0, Value(true)},
        {"string arithmetic fails", "PUSH_CONST 2\nPUSH_CONST 2\nADD", 0, code::kOperation, {}},
        {"string equality", "PUSH_CONST 2\nPUSH_CONST 2\nEQ\nRETURN", 0, 0, Value(true)},
        {"jump past the end", "JUMP 100", 0, code::kJumpTarget, {}},
        {"jump to the end finishes", "PUSH_CONST 0\nJUMP 7\nRETURN", 0, 0, Value(0)},
        {"jump skips code", "JUMP 6\nPUSH_CONST 2\nPUSH_CONST 0\nRETURN", 0, 0, Value(5)},
        {"conditional jump on empty stack", "JUMP_IF_FALSE 0", 0, code::kStackEmpty, {}},
        {"condition not a bool", "PUSH_CONST 5\nJUMP_IF_FALSE 0", 0, code::kConditionNotBool, {}},
        {"false jumps", "PUSH_CONST 3\nJUMP_IF_FALSE 10\nPUSH_CONST 2\nRETURN\nPUSH_CONST 0\nRETURN", 0, 0,
         Value(5)},
        {"true falls through", "PUSH_CONST 4\nJUMP_IF_FALSE 10\nPUSH_CONST 2\nRETURN\nPUSH_CONST 0\nRETURN",
         0, 0, Value("x")},
        {"false with a target beyond the code", "PUSH_CONST 3\nJUMP_IF_FALSE 500", 0, code::kJumpTarget, {}},
        {"true ignores a bad target", "PUSH_CONST 4\nJUMP_IF_FALSE 500\nPUSH_CONST 0\nRETURN", 0, 0,
         Value(5)},
        {"store and load", "PUSH_CONST 0\nSTORE_LOCAL 0x0101\nLOAD_LOCAL 1\nRETURN", 2, 0, Value(5)},
        {"store into a slot out of range", "PUSH_CONST 0\nSTORE_LOCAL 2", 2, code::kLocal, {}},
        {"store with an empty stack", "STORE_LOCAL 0", 1, code::kStackEmpty, {}},
        {"load of a slot never stored", "LOAD_LOCAL 0", 1, code::kLocal, {}},
        {"load of a slot out of range", "LOAD_LOCAL 1", 1, code::kLocal, {}},
        {"number variable takes a double",
         "PUSH_CONST 0\nSTORE_LOCAL 0\nPUSH_CONST 1\nSTORE_LOCAL 0\nLOAD_LOCAL 0\nRETURN", 1, 0, Value(2.5)},
        {"integer variable refuses a string",
         "PUSH_CONST 5\nSTORE_LOCAL 0\nPUSH_CONST 2\nSTORE_LOCAL 0",
         1,
         code::kLocalType,
         {}},
        {"string variable refuses an integer",
         "PUSH_CONST 2\nSTORE_LOCAL 0\nPUSH_CONST 5\nSTORE_LOCAL 0",
         1,
         code::kLocalType,
         {}},
        {"cleared slot takes any type",
         "PUSH_CONST 2\nSTORE_LOCAL 0\nCLEAR_LOCAL 0\nPUSH_CONST 0\nSTORE_LOCAL 0\nLOAD_LOCAL 0\nRETURN", 1,
         0, Value(5)},
        {"cleared slot is empty",
         "PUSH_CONST 0\nSTORE_LOCAL 0\nCLEAR_LOCAL 0\nLOAD_LOCAL 0",
         1,
         code::kLocal,
         {}},
        {"clear of an empty slot", "CLEAR_LOCAL 0\nPUSH_CONST 0\nRETURN", 1, 0, Value(5)},
        {"clear out of range", "CLEAR_LOCAL 1", 1, code::kLocal, {}},
        {"NEG on empty stack", "NEG", 0, code::kStackEmpty, {}},
        {"NEG of a string", "PUSH_CONST 2\nNEG", 0, code::kOperation, {}},
        {"NEG of a bool", "PUSH_CONST 3\nNEG\nRETURN", 0, 0, Value(true)},
        {"NEG of an integer", "PUSH_CONST 0\nNEG\nRETURN", 0, 0, Value(-5)},
        {"BNOT on empty stack", "BNOT", 0, code::kStackEmpty, {}},
        {"BNOT of a double", "PUSH_CONST 1\nBNOT", 0, code::kOperation, {}},
        {"BNOT of an integer", "PUSH_CONST 0\nBNOT\nRETURN", 0, 0, Value(-6)},
        {"logic", "PUSH_CONST 4\nPUSH_CONST 3\nOR\nRETURN", 0, 0, Value(true)},
        {"logic on an integer", "PUSH_CONST 0\nPUSH_CONST 4\nAND", 0, code::kOperation, {}},
        {"shift", "PUSH_CONST 0\nPUSH_CONST 5\nSHL\nRETURN", 0, 0, Value(10)},
        {"values left on the stack are not a result", "PUSH_CONST 0\nPUSH_CONST 1", 0, 0, Value(0)},
    };
    // The label c.what is attached to each expectation because the table shares one test, and
    // without it a failure would not say which row broke.
    for (const auto& c : cases) {
        const auto out = run_main(main_only(c.code, c.slots));
        EXPECT_EQ(out.rc, c.rc) << c.what;
        if (c.rc == 0 && c.ret) {
            EXPECT_TRUE(out.ret == *c.ret) << c.what;
        }
        // A failing instruction may come after values were already pushed or stored, so this
        // checks that the host sees none of that work.
        if (c.rc != 0) {
            EXPECT_EQ(out.ret.asString(), "untouched") << c.what << ": no partial result";
        }
    }
}

// More values than the initial stack room, strings among them, so growth
// and the release of popped strings are exercised.
TEST(VmTest, DeepOperandStack) {
    // Indexes 0 to 699 alternate between "x" for even and 5 for odd, so the last push, number 699,
    // is 5. POP drops it, DUP copies the "x" below, and RETURN hands that copy out.
    std::string code;
    for (int i = 0; i < 700; ++i) code += i % 2 ? "PUSH_CONST 0\n" : "PUSH_CONST 2\n";
    code += "POP\nDUP\nRETURN";  // the top is 5, below it "x"
    const auto out = run_main(main_only(code));
    ASSERT_EQ(out.rc, 0);
    ASSERT_TRUE(out.ret.isString());
    EXPECT_EQ(out.ret.asString(), "x");
}

// The loader's checks are told apart by breaking one thing at a time in a good image. Both
// entries, with and without a function name, must give the same codes, and one machine serves all
// the attempts because a refused image must not stop later ones.
TEST(VmTest, LoaderCodes) {
    Vm vm;
    const auto good = main_only("RETURN");
    EXPECT_EQ(vm.execute(good.size(), good.data()), 0);
    // A size of 0, a null pointer and a size of 3 all count as a truncated image, so the host gets
    // a code back instead of a read through bad memory.
    EXPECT_EQ(vm.execute(0, good.data()), code::kTruncated);
    EXPECT_EQ(vm.execute(good.size(), nullptr), code::kTruncated);
    EXPECT_EQ(vm.execute(3, good.data()), code::kTruncated);
    const std::uint8_t not_magic[] = {'A', 'B', 'C', 'D'};
    // Four bytes are enough for the magic to be compared, so a foreign file is reported as such
    // and not as truncated, even though no whole image could be that short.
    EXPECT_EQ(vm.execute(4, not_magic), code::kMagic);
    auto changed = good;
    // Flips one bit and deliberately leaves the stored checksum alone. The magic still matches, so
    // the checksum is what refuses the image.
    changed[12] ^= 0x40;
    EXPECT_EQ(vm.execute(changed.size(), changed.data()), code::kChecksum);
    auto v138 = good;
    v138[7] = 8;
    // The checksum has to be recomputed after the version byte changes; otherwise the run would
    // stop with kChecksum, as in the case above, and the version check would never be reached.
    reseal_image(v138);
    EXPECT_EQ(vm.execute(v138.size(), v138.data()), code::kVersion);
    // The id form loads the same way.
    EXPECT_EQ(vm.execute(v138.size(), v138.data(), "main", 0, nullptr, nullptr), code::kVersion);
    EXPECT_EQ(vm.execute(3, good.data(), "main", 0, nullptr, nullptr), code::kTruncated);
}

// Covers what CALL_NATIVE does around the native itself: finding the id constant, finding the
// table entry, taking the arguments and pushing the result. Values pushed first become the first
// arguments, so "a" then "b" gives "ab".
TEST(VmTest, NativeCalls) {
    struct Case {
        const char* what;
        // The code is produced by a callback because its operands are pool indexes, which are
        // known only once the constants have been added to the builder of that particular case.
        std::function<std::string(ImageBuilder&)> code;
        std::int32_t rc;
        std::optional<Value> ret;
    };
    const std::vector<Case> cases{
        {"native result is pushed",
         [](ImageBuilder& b) {
             return "PUSH_CONST " + n(*b.pool.add_string("abc")) + "\nCALL_NATIVE " +
                    n(native_const(b, "str::len")) + " 1\nRETURN";
         },
         0, Value(3)},
        {"arguments keep their order",
         [](ImageBuilder& b) {
             return "PUSH_CONST " + n(*b.pool.add_string("a")) + "\nPUSH_CONST " +
                    n(*b.pool.add_string("b")) + "\nCALL_NATIVE " + n(native_const(b, "str::concat")) +
                    " 2\nRETURN";
         },
         0, Value("ab")},
        {"a native that produces nothing leaves 0",
         [](ImageBuilder& b) {
             return "CALL_NATIVE " + n(native_const(b, "array::new")) + " 0\nCALL_NATIVE " +
                    n(native_const(b, "array::clear")) + " 1\nRETURN";
         },
         0, Value(0)},
        {"constant index beyond the pool",
         [](ImageBuilder&) { return std::string("CALL_NATIVE 999 0"); },
         code::kConstIndex,
         {}},
        {"id constant that is not an integer",
         [](ImageBuilder& b) { return "CALL_NATIVE " + n(*b.pool.add_double(1.0)) + " 0"; },
         code::kBadArgument,
         {}},
        {"no native with the id",
         [](ImageBuilder& b) { return "CALL_NATIVE " + n(native_const(b, "no::such")) + " 0"; },
         code::kNoNative,
         {}},
        {"too few values for the arguments",
         [](ImageBuilder& b) {
             return "PUSH_CONST " + n(*b.pool.add_int(1)) + "\nCALL_NATIVE " +
                    n(native_const(b, "array::new")) + " 2";
         },
         code::kStackEmpty,
         {}},
        {"a bad argument ends the run with 313",
         [](ImageBuilder& b) {
             return "PUSH_CONST " + n(*b.pool.add_int(1)) + "\nCALL_NATIVE " +
                    n(native_const(b, "str::len")) + " 1";
         },
         code::kBadArgument,
         {}},
        {"unregistered host function",
         [](ImageBuilder& b) { return "CALL_NATIVE " + n(native_const(b, "std::test")) + " 0"; },
         code::kNotRegistered,
         {}},
        {"another unregistered host function",
         [](ImageBuilder& b) { return "CALL_NATIVE " + n(native_const(b, "output::set")) + " 0"; },
         code::kNotRegistered,
         {}},
    };
    for (const auto& c : cases) {
        ImageBuilder b;
        // Generating the text also fills the pool of b, so it has to run on the same builder that
        // then receives the function and is built.
        const auto text = c.code(b);
        b.function("main", 0, text);
        const auto out = run_main(b.build());
        EXPECT_EQ(out.rc, c.rc) << c.what;
        if (c.rc == 0 && c.ret) {
            EXPECT_TRUE(out.ret == *c.ret) << c.what;
        }
    }
}

// Pins the layout of the native table on a new machine: 37 built-ins at 0 to 36, then 25 entries
// for host functions at 37 to 61, which makes 62. Index 6 is map::new, as the same hash in the
// last line shows.
TEST(VmTest, NativeTableHasBuiltinsThenPlaceholders) {
    Vm vm;
    const auto table = vm.natives();
    ASSERT_EQ(table.size(), 62u);
    std::set<std::uint64_t> ids;
    for (const auto& e : table) {
        ids.insert(e.id);
        EXPECT_EQ(e.user, nullptr);
    }
    // A set drops duplicates, so 62 distinct ids prove that no two entries share a hash. With a
    // collision, a call by id could reach the wrong native.
    EXPECT_EQ(ids.size(), 62u);
    EXPECT_EQ(table[0].id, hash::murmur3("array::new"));
    EXPECT_EQ(table[6].id, 0xBAC3AFB812C204F3ULL);
    EXPECT_EQ(table[36].id, hash::murmur3("http::set_method"));
    EXPECT_EQ(table[37].id, hash::murmur3("callback::clear"));
    EXPECT_EQ(table[61].id, hash::murmur3("math::random"));
    EXPECT_EQ(std_function_name(StdFunctionId::ScheduleGetNextActivationTs),
              "schedule::get_next_activation_ts");
    EXPECT_EQ(std_function_name(static_cast<StdFunctionId>(25)), std::nullopt);
    EXPECT_EQ(Vm::calculate_function_id("map::new"), 0xBAC3AFB812C204F3ULL);
}

// Returns a code that none of the machine's own checks in these tests produce, so seeing 777 from
// execute proves that this function ran and that its code was passed on unchanged.
std::int32_t returns_777(std::uint8_t, Value*, Value*, void*) { return 777; }

// The user pointer must be an int that outlives the run; it counts the calls. The sum goes out
// through ret, while the return value is only the status, where 0 means success.
std::int32_t sum_into_user(std::uint8_t argc, Value* args, Value* ret, void* user) {
    std::int64_t s = 0;
    for (std::uint8_t i = 0; i < argc; ++i) s += args[i].asInteger();
    *static_cast<int*>(user) += 1;
    *ret = Value(s);
    return 0;
}

// The same image is run before and after registrations change, which shows that natives are looked
// up by id at run time and are not bound into the image.
TEST(VmTest, RegistrationByIdAndName) {
    ImageBuilder b;
    const auto one = *b.pool.add_int(1);
    const auto two = *b.pool.add_int(2);
    const auto test = native_const(b, "std::test");
    const auto len = native_const(b, "str::len");
    b.function("main", 0,
               "PUSH_CONST " + n(one) + "\nPUSH_CONST " + n(two) + "\nCALL_NATIVE " + n(test) + " 2\nRETURN");
    b.function("other", 0, "PUSH_CONST " + n(one) + "\nCALL_NATIVE " + n(len) + " 1\nRETURN");
    const auto image = b.build();

    Vm vm;
    int calls = 0;
    vm.registerFunction(StdFunctionId::StdTest, sum_into_user, &calls);
    // The value 40 names no standard function, so nothing may be added or replaced; the table size
    // on the next line confirms it.
    vm.registerFunction(static_cast<StdFunctionId>(40), returns_777, nullptr);  // ignored
    EXPECT_EQ(vm.natives().size(), 62u);
    auto out = run_main(vm, image);
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.ret.asInteger(), 3);
    EXPECT_EQ(calls, 1);

    // A host may replace a built-in; a new name is appended.
    vm.registerFunction("str::len", returns_777, nullptr);
    vm.registerFunction("host::extra", returns_777, nullptr);
    EXPECT_EQ(vm.natives().size(), 63u);
    Value ret;
    // The script passes the integer 1, for which the built-in str::len would fail with 313.
    // Getting 777 therefore shows that the replacement is the one being called.
    EXPECT_EQ(vm.execute(image.size(), image.data(), "other", 0, nullptr, &ret), 777);
}

// CALL_USER names its target by the pool index of the function's id constant, not by its name or
// position. The test builds a base image with working and failing callees, then adds a small
// caller for each failure.
TEST(VmTest, ScriptCalls) {
    ImageBuilder b;
    const auto k5 = *b.pool.add_int(5);
    const auto k7 = *b.pool.add_int(7);
    const auto f = assembler::id_const(b.pool, "f");
    const auto g = assembler::id_const(b.pool, "g");
    const auto h = assembler::id_const(b.pool, "h");
    const auto missing = assembler::id_const(b.pool, "missing");
    // main: f(5, 7) - its parameters arrive in order, the callee's leftovers
    // are discarded and only the returned value is pushed.
    b.function("main", 0,
               "PUSH_CONST " + n(k7) + "\nPUSH_CONST " + n(k5) + "\nPUSH_CONST " + n(k7) + "\nCALL_USER " +
                   n(f) + " 2\nADD\nRETURN");
    // Leaves an extra 5 below its result on purpose. With arguments 5 and 7 it returns -2, and
    // main adds that to the 7 it had pushed earlier, giving 5. If the leftover survived the
    // return, ADD would see 5 and -2 and give 3.
    b.raw_function(
        f, 2, *assembler::assemble_code("PUSH_CONST " + n(k5) + "\nLOAD_LOCAL 0\nLOAD_LOCAL 1\nSUB\nRETURN"));
    // g: its own stack starts empty even though the caller's is not.
    b.raw_function(g, 0, *assembler::assemble_code("DUP"));
    // h: more arguments than slots.
    b.raw_function(h, 1, *assembler::assemble_code("RETURN"));
    const auto image = b.build();

    Vm vm;
    auto out = run_main(vm, image);
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.ret.asInteger(), 7 + (5 - 7));

    // Works on a copy of the builder, so the pool indexes taken above stay valid and each caller
    // is added to the same base without seeing the previous one.
    auto call = [&](std::string code) {
        ImageBuilder c = b;
        c.function("caller", 0, code);
        return c.build();
    };
    Value ret;
    auto img = call("PUSH_CONST " + n(k5) + "\nCALL_USER " + n(g) + " 0");
    // The caller has a 5 on its stack when g runs DUP. The failure shows that a callee cannot
    // reach below its own starting point.
    EXPECT_EQ(vm.execute(img.size(), img.data(), "caller", 0, nullptr, &ret), code::kDupEmpty);
    img = call("PUSH_CONST " + n(k5) + "\nPUSH_CONST " + n(k5) + "\nCALL_USER " + n(h) + " 2");
    EXPECT_EQ(vm.execute(img.size(), img.data(), "caller", 0, nullptr, &ret), code::kLocal);
    // One argument fits the single slot of h, so the slot check cannot be the reason here: the
    // call fails because the caller has no value to hand over.
    img = call("CALL_USER " + n(h) + " 1");
    EXPECT_EQ(vm.execute(img.size(), img.data(), "caller", 0, nullptr, &ret), code::kStackEmpty);
    img = call("CALL_USER " + n(missing) + " 0");
    EXPECT_EQ(vm.execute(img.size(), img.data(), "caller", 0, nullptr, &ret), code::kNoFunction);
    img = call("CALL_USER " + n(k5) + " 0");  // an index that is no function's id index
    EXPECT_EQ(vm.execute(img.size(), img.data(), "caller", 0, nullptr, &ret), code::kNoFunction);
}

// Running off the end of a callee is not an implicit return. The run stops there, main's remaining
// PUSH_CONST and RETURN are not executed, and the result stays at the preset 0 although a 5 is on
// the stack.
TEST(VmTest, EndOfCalleeCodeEndsTheWholeRun) {
    ImageBuilder b;
    const auto k5 = *b.pool.add_int(5);
    const auto f = assembler::id_const(b.pool, "f");
    b.function("main", 0, "CALL_USER " + n(f) + " 0\nPUSH_CONST " + n(k5) + "\nRETURN");
    b.raw_function(f, 0, *assembler::assemble_code("PUSH_CONST " + n(k5)));
    const auto out = run_main(b.build());
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.ret.asInteger(), 0);
}

// main calls f1, f1 calls f2, ... fN returns 7.
std::vector<std::uint8_t> call_chain(int nested) {
    ImageBuilder b;
    const auto k7 = *b.pool.add_int(7);
    std::vector<std::uint16_t> ids;
    for (int i = 1; i <= nested; ++i) ids.push_back(assembler::id_const(b.pool, "f" + std::to_string(i)));
    b.function("main", 0, "CALL_USER " + n(ids[0]) + " 0\nRETURN");
    for (int i = 1; i <= nested; ++i) {
        const std::string body =
            i == nested ? "PUSH_CONST " + n(k7) + "\nRETURN" : "CALL_USER " + n(ids[i]) + " 0\nRETURN";
        b.raw_function(ids[i - 1], 0, *assembler::assemble_code(body));
    }
    return b.build();
}

// Main itself is not counted: twenty calls nested below it still return 7 through all levels, and
// the twenty-first ends the run with kCallDepth.
TEST(VmTest, CallDepthLimit) {
    const auto twenty = run_main(call_chain(20));
    EXPECT_EQ(twenty.rc, 0);
    EXPECT_EQ(twenty.ret.asInteger(), 7);
    EXPECT_EQ(run_main(call_chain(21)).rc, code::kCallDepth);
}

// A function can be started by the hash of its name or by the name itself, and the arguments are
// placed in its first local slots: 40 in slot 0 and 2 in slot 1 give 42.
TEST(VmTest, RunByIdWithArguments) {
    ImageBuilder b;
    b.function("main", 0, "RETURN");
    b.function("add", 2, "LOAD_LOCAL 0\nLOAD_LOCAL 1\nADD\nRETURN");
    const auto image = b.build();
    Vm vm;

    Value args[2] = {Value(40), Value(2)};
    Value ret;
    EXPECT_EQ(vm.execute(image.size(), image.data(), hash::murmur3("add"), 2, args, &ret), 0);
    EXPECT_EQ(ret.asInteger(), 42);

    Value three[3] = {Value(1), Value(2), Value(3)};
    ret = Value("kept");
    // Function add has two slots, so three arguments cannot be placed. The run is refused with the
    // same code as a bad slot index, and the result slot keeps its old value.
    EXPECT_EQ(vm.execute(image.size(), image.data(), "add", 3, three, &ret), code::kLocal);
    EXPECT_EQ(ret.asString(), "kept");
    EXPECT_EQ(vm.execute(image.size(), image.data(), "nope", 0, nullptr, &ret), code::kNoFunction);
    // An id that is an integer constant but no function's id.
    ImageBuilder c;
    c.pool.add_int(99);
    c.function("main", 0, "RETURN");
    const auto other = c.build();
    // Finding 99 in the pool is not enough; some function must use that constant as its id.
    EXPECT_EQ(vm.execute(other.size(), other.data(), 99, 0, nullptr, &ret), code::kNoFunction);
    // A null result slot is allowed.
    Value again[2] = {Value(1), Value(2)};
    EXPECT_EQ(vm.execute(image.size(), image.data(), "add", 2, again, nullptr), 0);
    // String arguments are moved into the run.
    Value texts[2] = {Value("a"), Value(1)};
    // Adding a string to an integer is refused, which shows that both arguments arrived with their
    // own types.
    EXPECT_EQ(vm.execute(image.size(), image.data(), "add", 2, texts, &ret), code::kOperation);
}

// Alternates two images on one machine. If constants of the first image survived into the second
// run, PUSH_CONST 1 would find one there; the third run then shows that the first image loads
// again after a failure.
TEST(VmTest, ExecutionsDoNotSeeEachOther) {
    ImageBuilder first;
    first.pool.add_string("first");
    first.function("main", 0, "PUSH_CONST 0\nRETURN");
    ImageBuilder second;
    second.function("main", 0, "PUSH_CONST 1\nRETURN");  // index 1 exists only in the first image
    Vm vm;
    const auto a = first.build();
    const auto b = second.build();
    auto out = run_main(vm, a);
    EXPECT_EQ(out.ret.asString(), "first");
    EXPECT_EQ(run_main(vm, b).rc, code::kConstIndex);
    EXPECT_EQ(run_main(vm, a).ret.asString(), "first");
}

TEST(VmTest, NativeErrorCodePassesThrough) {
    ImageBuilder b;
    const auto p = native_const(b, "output::toggle");
    b.function("main", 0, "CALL_NATIVE " + n(p) + " 0");
    const auto image = b.build();
    Vm vm;
    vm.registerFunction(StdFunctionId::OutputToggle, returns_777, nullptr);
    EXPECT_EQ(vm.execute(image.size(), image.data()), 777);
}

// --- reference cycles made by scripts ---

std::weak_ptr<void> g_seen;
// Ignores a missing argument or one that holds no object. It writes no result, so the call leaves
// 0 on the script's stack.
std::int32_t remember(std::uint8_t argc, Value* args, Value*, void*) {
    if (argc > 0 && args[0].isAny()) g_seen = args[0].asAny().shared();
    return 0;
}

// Builds three functions for the cycle tests. Main makes an array that contains itself, reports it
// to the host, then makes a map and the array hold each other. The other two each hand a
// self-containing object to the host: one as its result, one through a map passed in as an
// argument.
std::vector<std::uint8_t> self_append_image() {
    // a = array::new(); array::append(a, a); host::remember(a)
    ImageBuilder b;
    const auto mk = native_const(b, "array::new");
    const auto app = native_const(b, "array::append");
    const auto rem = native_const(b, "host::remember");
    const auto put = native_const(b, "map::put");
    const auto mnew = native_const(b, "map::new");
    const auto key = *b.pool.add_string("k");
    b.function("main", 2,
               "CALL_NATIVE " + n(mk) +
                   " 0\nSTORE_LOCAL 0\n"
                   "LOAD_LOCAL 0\nLOAD_LOCAL 0\nCALL_NATIVE " +
                   n(app) +
                   " 2\n"
                   "LOAD_LOCAL 0\nCALL_NATIVE " +
                   n(rem) +
                   " 1\n"
                   // a map and the array holding each other
                   "CALL_NATIVE " +
                   n(mnew) +
                   " 0\nSTORE_LOCAL 1\n"
                   "LOAD_LOCAL 1\nPUSH_CONST " +
                   n(key) + "\nLOAD_LOCAL 0\nCALL_NATIVE " + n(put) +
                   " 3\n"
                   "LOAD_LOCAL 0\nLOAD_LOCAL 1\nCALL_NATIVE " +
                   n(app) +
                   " 2\n"
                   "RETURN");
    b.function("returns_it", 1,
               "CALL_NATIVE " + n(mk) + " 0\nSTORE_LOCAL 0\nLOAD_LOCAL 0\nLOAD_LOCAL 0\nCALL_NATIVE " +
                   n(app) + " 2\nLOAD_LOCAL 0\nRETURN");
    b.function("into_host_map", 1,
               "LOAD_LOCAL 0\nPUSH_CONST " + n(key) + "\nLOAD_LOCAL 0\nCALL_NATIVE " + n(put) + " 3\nRETURN");
    return b.build();
}

// Reference counting alone cannot free an object that holds itself, so the machine has to break
// such cycles. The first half shows that this happens when the Vm is destroyed, the second that it
// also happens on the next run.
TEST(VmCycleTest, ScriptCyclesAreBrokenWhenTheMachineGoes) {
    const auto image = self_append_image();
    {
        Vm vm;
        vm.registerFunction("host::remember", remember, nullptr);
        ASSERT_EQ(vm.execute(image.size(), image.data()), 0);
        EXPECT_FALSE(g_seen.expired()) << "the cycle keeps the array alive until the machine goes";
    }
    EXPECT_TRUE(g_seen.expired());

    // Every run on a reused machine frees the cycles of the run before it.
    Vm vm;
    vm.registerFunction("host::remember", remember, nullptr);
    ASSERT_EQ(vm.execute(image.size(), image.data()), 0);
    // Copied before the second run, because that run makes a new array and points g_seen at it.
    const auto first = g_seen;
    ASSERT_EQ(vm.execute(image.size(), image.data()), 0);
    EXPECT_TRUE(first.expired());
}

// The cleanup may only empty objects that nothing outside the run still holds. Here the host keeps
// one array returned by a script and one map it made itself, and both must keep their contents
// after the machine is gone.
TEST(VmCycleTest, ValuesTheHostHoldsAreUntouched) {
    const auto image = self_append_image();
    Value returned;
    Value host_map = new_map_value();
    {
        Vm vm;
        // A second reference to the same map is handed to the run, so host_map keeps its own
        // whatever happens to the argument.
        Value arg = host_map;
        ASSERT_EQ(vm.execute(image.size(), image.data(), "returns_it", 0, nullptr, &returned), 0);
        ASSERT_EQ(vm.execute(image.size(), image.data(), "into_host_map", 1, &arg, nullptr), 0);
    }
    // The returned array still holds itself, and the host's map itself.
    ASSERT_EQ(as_array(returned)->items.size(), 1u);
    EXPECT_TRUE(as_array(returned)->items[0] == returned);
    ASSERT_TRUE(as_map(host_map)->entries.contains("k"));
    EXPECT_TRUE(as_map(host_map)->entries.at("k") == host_map);
    // The host breaks its own cycles.
    as_array(returned)->items.clear();
    as_map(host_map)->entries.clear();
}

// While the Scope exists, objects made by new_array_value and new_map_value are watched by this
// tracker. The arrays die at once, so the tracker must drop its records of them along the way, or
// a long run would grow by one record for each object ever made.
TEST(VmCycleTest, TrackerForgetsFreedObjectsDuringALongRun) {
    ObjectTracker tracker;
    ObjectTracker::Scope scope(tracker);
    for (int i = 0; i < 20000; ++i) (void)new_array_value();
    const Value kept = new_map_value();
    // An upper bound and not an exact count, because dead records may linger until a later sweep.
    // What matters is that 20,000 short-lived arrays leave far fewer than 20,000 records.
    EXPECT_LT(tracker.tracked(), 2100u);
    tracker.collect_cycles();
    EXPECT_EQ(tracker.tracked(), 1u);  // only the live map is still watched
    // A count of 1 shows that the tracker watches the map without owning it.
    EXPECT_EQ(kept.asAny().use_count(), 1);
}

// Passed as the user pointer of run_again. It owns neither the machine nor the image, so both must
// outlive the run. The -1 is replaced only when the nested attempt has really been made.
struct Reentry {
    Vm* vm;
    const std::vector<std::uint8_t>* image;
    std::int32_t inner = -1;
};

// Records the code of the nested run but reports success itself, so the refusal does not end the
// outer run.
std::int32_t run_again(std::uint8_t, Value*, Value*, void* user) {
    auto* r = static_cast<Reentry*>(user);
    r->inner = r->vm->execute(r->image->size(), r->image->data());
    return 0;
}

// The outer run must go on unharmed after the refused inner one: the native's result of 0 is
// removed by POP, then 5 is pushed and returned. Without the refusal the script would start itself
// again through its own native.
TEST(VmTest, RunInsideARunOnTheSameMachineIsRefused) {
    ImageBuilder b;
    const auto t = native_const(b, "std::test");
    const auto k5 = *b.pool.add_int(5);
    b.function("main", 0, "CALL_NATIVE " + n(t) + " 0\nPOP\nPUSH_CONST " + n(k5) + "\nRETURN");
    const auto image = b.build();
    Vm vm;
    Reentry r{&vm, &image};
    vm.registerFunction(StdFunctionId::StdTest, run_again, &r);
    const auto out = run_main(vm, image);
    EXPECT_EQ(r.inner, code::kBadArgument);
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.ret.asInteger(), 5);
    // Afterwards the machine runs again normally.
    EXPECT_EQ(run_main(vm, image).rc, 0);
}

// A null function must neither replace a built-in nor add an entry, so the table keeps its 62
// entries and a call never goes through a null pointer.
TEST(VmTest, NullRegistrationIsIgnored) {
    Vm vm;
    vm.registerFunction("str::len", nullptr, nullptr);
    vm.registerFunction("brand::new", nullptr, nullptr);
    EXPECT_EQ(vm.natives().size(), 62u);
    for (const auto& e : vm.natives()) EXPECT_NE(e.function, nullptr);
}

// ---- the operand-stack limit ----

std::vector<std::uint8_t> compile_or_fail(const std::string& source) {
    Compiler compiler;
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler.compile(source, length);
    EXPECT_NE(image, nullptr) << compiler.get_error_message() << "\n" << source;
    return image == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(image, image + length);
}

// Each leaves one value per round through a different push: the plain
// instructions, each fused shape, a native's result, inside a script call.
TEST(VmStackLimitTest, RunawayExpressionStatementsEndWith313) {
    // None of these conditions ever turns false and no budget is set, so the growing stack is the
    // only thing that can end the run.
    const char* loops[] = {
        "i = 0\nwhile (true) {\n  i\n}\n",       "while (true) {\n  1\n}\n",
        "i = 0\nwhile (true) {\n  i + 1\n}\n",   "i = 0\nj = 2\nwhile (true) {\n  i * j\n}\n",
        "i = 1\nwhile (true) {\n  i + 0.5\n}\n", "i = 0\nwhile (true) {\n  i < 1\n}\n",
        "while (true) {\n  time::now()\n}\n",    "fn f() {\n  while (true) {\n    \"s\"\n  }\n}\nf()\n",
    };
    for (const char* source : loops) {
        SCOPED_TRACE(source);
        const auto image = compile_or_fail(source);
        Vm vm;
        EXPECT_EQ(vm.execute(image.size(), image.data()), code::kBadArgument);
        // The return code alone would not prove the point, since 313 is also what a bad argument
        // gives; the fault names the cause.
        EXPECT_EQ(vm.fault(), Vm::Fault::OperandStack);
    }
}

TEST(VmStackLimitTest, AScriptJustBelowTheLimitRuns) {
    // The loop's test and step push nothing that stays; the two spare
    // entries cover them should they run unfused.
    const auto below = compile_or_fail("i = 0\nwhile (i < " + std::to_string(Vm::kMaxOperandStack - 2) +
                                       ") {\n  i\n  i = i + 1\n}\n");
    // This one would leave 1,000,001 results, one more than may be live, while the script above
    // stops at 999,998.
    const auto above = compile_or_fail("i = 0\nwhile (i < " + std::to_string(Vm::kMaxOperandStack + 1) +
                                       ") {\n  i\n  i = i + 1\n}\n");
    Vm vm;
    // The failing script goes first on purpose, so that the good one afterwards also proves that
    // the fault and the full stack were cleared.
    EXPECT_EQ(vm.execute(above.size(), above.data()), code::kBadArgument);
    EXPECT_EQ(vm.fault(), Vm::Fault::OperandStack);
    // The next run on the same machine starts with no fault and a stack the
    // limit still allows.
    EXPECT_EQ(vm.execute(below.size(), below.data()), code::kOk);
    EXPECT_EQ(vm.fault(), Vm::Fault::None);
}

// Expression statements leave their values for the rest of the run: RETURN
// pops the top one when it has no operand of its own, and a call that
// returns nothing hands its caller's next STORE_LOCAL the value below. Deep
// leftovers make the stack grow many times under the values being read.
TEST(VmStackLimitTest, LeftoversAreWhatReturnAndStoreSee) {
    const auto image = compile_or_fail(
        // Returns a value only for a positive n: its bare return pushes nothing.
        "fn nothing(n) {\n  if (n > 0) {\n    return n\n  }\n  return\n}\n"
        // k results of `i`, then the top one returned by a bare return.
        "extern fn top(k) {\n  \"bottom\"\n  i = 0\n  while (i < k) {\n    i\n    i = i + 1\n  }\n  "
        "return\n}\n"
        // The same, then stored from under a call that pushes nothing.
        "extern fn stored(k) {\n  \"bottom\"\n  i = 0\n  while (i < k) {\n    i\n    i = i + 1\n  }\n"
        "  x = nothing(0)\n  return x\n}\n"
        // A result left beside a call's own leftovers, which its return discards.
        "fn callee() {\n  \"callee's\"\n  return 1\n}\n"
        "extern fn beside() {\n  map::new()\n  callee()\n  str::len(\"abc\")\n  y = callee()\n  z = "
        "nothing(0)\n  return z\n}\n");
    struct Case {
        const char* function;
        std::int64_t k;
        Value want;
    };
    // With k of 0 the loop leaves nothing and the string "bottom" is the top value; with 300000
    // the last result left is 299999. In beside, the call to nothing pushes no value, so z takes
    // what lies on top at that moment.
    const Case cases[] = {
        {"top", 0, Value("bottom")},
        {"top", 1, Value(0)},
        {"top", 300000, Value(299999)},
        {"stored", 0, Value("bottom")},
        {"stored", 300000, Value(299999)},
        // z takes str::len's 3, y the second call's 1; the first call's 1 stays.
        {"beside", 0, Value(3)},
    };
    Vm vm;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.k));
        Value args[1] = {Value(c.k)};
        Value ret;
        // The run passes k even to beside, which declares no parameter. That works because beside
        // has local slots to take it; more arguments than slots would end with kLocal.
        ASSERT_EQ(vm.execute(image.size(), image.data(), c.function, 1, args, &ret), code::kOk);
        EXPECT_TRUE(ret == c.want) << (ret.isString() ? ret.asString() : std::to_string(ret.asInteger()));
    }
}

// A run may hold exactly the limit: k leftovers and the pushed 7 of the
// return make k + 1 live entries. The loop's test and step are fused and
// push nothing, so the edge is exact.
TEST(VmStackLimitTest, TheLimitIsOneMillionLiveEntries) {
    ASSERT_EQ(Vm::kMaxOperandStack, 1'000'000u);
    const auto image = compile_or_fail(
        "extern fn fill(k) {\n  i = 0\n  while (i < k) {\n    i\n    i = i + 1\n  }\n  return 7\n}\n");
    Vm vm;
    // With 999,999 leftovers the returned 7 is entry 1,000,000 and still fits. With 1,000,000 the
    // loop itself fills the stack exactly and the 7 is one too many. The first value is repeated
    // last to show that the machine recovers from the failure.
    for (const std::int64_t k : {std::int64_t{999'999}, std::int64_t{1'000'000}, std::int64_t{999'999}}) {
        SCOPED_TRACE(k);
        Value args[1] = {Value(k)};
        Value ret;
        const auto rc = vm.execute(image.size(), image.data(), "fill", 1, args, &ret);
        if (k < 1'000'000) {
            EXPECT_EQ(rc, code::kOk);
            EXPECT_EQ(vm.fault(), Vm::Fault::None);
            EXPECT_TRUE(ret == Value(7));
        } else {
            EXPECT_EQ(rc, code::kBadArgument);
            EXPECT_EQ(vm.fault(), Vm::Fault::OperandStack);
        }
    }
}

// Lets a script choose the moment from which stack memory is refused. The switch is not tied to a
// machine and stays on after the run, so the test that uses this has to turn it off.
std::int32_t refuse_from_now(std::uint8_t, Value*, Value*, void*) {
    refuse_stack_memory_for_testing(true);
    return 0;
}

// Memory refused where the stack would double, where it would move into its
// reservation, and where the reservation would take a step: each ends the
// run with 313 and the memory fault, never the limit's; and the machine runs
// the same script once the memory is there.
TEST(VmStackLimitTest, RefusedMemoryIsItsOwnFault) {
    struct Case {
        const char* what;
        std::int64_t before;  // results left before std::test() refuses memory
        std::int64_t after;   // and after
    };
    // In each case the stack has enough room for the first group of results and must grow during
    // the second. The totals are about 300, 40,000 and 440,000, all well below the limit of one
    // million, so the fault can only come from memory.
    const Case cases[] = {
        {"doubling", 200, 100},
        {"reserving", 30'000, 10'000},
        {"a step", 40'000, 400'000},
    };
    const auto image = compile_or_fail(
        "extern fn leave(a, b) {\n  i = 0\n  while (i < a) {\n    i\n    i = i + 1\n  }\n  std::test()\n"
        "  while (i < a + b) {\n    i\n    i = i + 1\n  }\n  return i\n}\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vm vm;
        vm.registerFunction(StdFunctionId::StdTest, refuse_from_now, nullptr);
        Value args[2] = {Value(c.before), Value(c.after)};
        const auto rc = vm.execute(image.size(), image.data(), "leave", 2, args, nullptr);
        // Must come straight after the run: the switch is global, and leaving it on would also
        // make the repeat run below and later tests fail.
        refuse_stack_memory_for_testing(false);
        EXPECT_EQ(rc, code::kBadArgument);
        EXPECT_EQ(vm.fault(), Vm::Fault::Memory);
        // Replaces the refusing function by one that does nothing, so the same script with the
        // same counts can finish. It returns i, which is then the sum of both counts, for example
        // 300 for the first case.
        vm.registerFunction(
            StdFunctionId::StdTest, [](std::uint8_t, Value*, Value*, void*) { return 0; }, nullptr);
        Value again[2] = {Value(c.before), Value(c.after)};
        Value ret;
        EXPECT_EQ(vm.execute(image.size(), image.data(), "leave", 2, again, &ret), code::kOk);
        EXPECT_EQ(vm.fault(), Vm::Fault::None);
        EXPECT_TRUE(ret == Value(c.before + c.after));
    }
}

// Any allocation of the run refused (here a host function's) ends it the
// same way, through either entry, and the machine stays usable.
TEST(VmStackLimitTest, AnAllocationRefusedElsewhereInTheRunIsTheMemoryFault) {
    const auto image = compile_or_fail("extern fn f() {\n  std::test()\n  return 1\n}\nstd::test()\n");
    Vm vm;
    vm.registerFunction(
        StdFunctionId::StdTest,
        [](std::uint8_t, Value*, Value*, void*) -> std::int32_t { throw std::bad_alloc(); }, nullptr);
    EXPECT_EQ(vm.execute(image.size(), image.data()), code::kBadArgument);
    EXPECT_EQ(vm.fault(), Vm::Fault::Memory);
    EXPECT_EQ(vm.execute(image.size(), image.data(), "f", 0, nullptr, nullptr), code::kBadArgument);
    EXPECT_EQ(vm.fault(), Vm::Fault::Memory);
    const auto fine = compile_or_fail("x = 1\n");
    EXPECT_EQ(vm.execute(fine.size(), fine.data()), code::kOk);
    EXPECT_EQ(vm.fault(), Vm::Fault::None);
}

// Shows why the fault is needed next to the code: str::len(1) also ends with 313, but there
// Fault::None says that the script and not a resource was the reason.
TEST(VmStackLimitTest, OtherFailuresLeaveNoFault) {
    Vm vm;
    const auto image = compile_or_fail("std::test()\n");
    EXPECT_EQ(vm.execute(image.size(), image.data()), code::kNotRegistered);
    EXPECT_EQ(vm.fault(), Vm::Fault::None);
    const auto bad = compile_or_fail("str::len(1)\n");
    EXPECT_EQ(vm.execute(bad.size(), bad.data()), code::kBadArgument);
    EXPECT_EQ(vm.fault(), Vm::Fault::None);
}

// Each script takes a known number of steps: `rounds` loop turns (one
// backward jump each) plus its calls. A budget of exactly that runs; one
// less ends with 313 and the budget fault.
TEST(VmBudgetTest, StepsAreBackwardJumpsAndCalls) {
    struct Case {
        const char* what;
        std::string source;
        std::uint64_t steps;
    };
    const std::vector<Case> cases{
        {"straight-line code pays nothing", "a = 1\nb = a + 2\nc = b * 3\n", 0},
        {"a forward branch pays nothing", "a = 1\nif (a < 2) {\n  a = 3\n} else {\n  a = 4\n}\n", 0},
        {"a fused loop test", "i = 0\nwhile (i < 50) {\n  i = i + 1\n}\n", 50},
        {"an unfused loop test", "i = 0.5\nwhile (i < 50) {\n  i = i + 1.0\n}\n", 50},
        {"a loop left by break", "i = 0\nwhile (true) {\n  if (i == 7) break\n  i += 1\n}\n", 7},
        {"native calls", "a = time::now()\nb = time::now()\n", 2},
        {"script calls", "fn f(x) {\n  return x\n}\ni = 0\nwhile (i < 3) {\n  i = i + f(1)\n}\n", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = compile_or_fail(c.source);
        Vm vm;
        // A budget of 0 switches the limit off, so a script that costs nothing is given 1, the
        // smallest real budget.
        vm.set_budget(c.steps == 0 ? 1 : c.steps);
        EXPECT_EQ(vm.execute(image.size(), image.data()), code::kOk);
        EXPECT_EQ(vm.fault(), Vm::Fault::None);
        if (c.steps == 0) continue;
        // One step too few must stop the run, which together with the run above pins the count
        // from both sides.
        vm.set_budget(c.steps - 1);
        if (c.steps == 1) continue;  // 0 would mean no limit
        EXPECT_EQ(vm.execute(image.size(), image.data()), code::kBadArgument);
        EXPECT_EQ(vm.fault(), Vm::Fault::Budget);
    }
}

TEST(VmBudgetTest, EndlessLoopsStopAndTheMachineStaysUsable) {
    // The loops cover an empty body, a tested condition, a loop inside a callee and repeated
    // calls. The last one leaves a result behind on each turn, but a turn costs two steps, so the
    // budget of 100,000 ends it near 50,000 values, long before the stack limit.
    const char* loops[] = {
        "while (true) {\n}\n",
        "i = 0\nwhile (i < 1) {\n}\n",
        "fn f() {\n  while (true) {\n  }\n}\nf()\n",
        "fn f(n) {\n  return n\n}\nwhile (true) {\n  f(1)\n}\n",
    };
    const auto fine = compile_or_fail("i = 0\nwhile (i < 10) {\n  i = i + 1\n}\n");
    for (const char* source : loops) {
        SCOPED_TRACE(source);
        const auto image = compile_or_fail(source);
        Vm vm;
        vm.set_budget(100000);
        EXPECT_EQ(vm.execute(image.size(), image.data()), code::kBadArgument);
        EXPECT_EQ(vm.fault(), Vm::Fault::Budget);
        // Each run starts with the whole budget and no fault.
        EXPECT_EQ(vm.execute(fine.size(), fine.data()), code::kOk);
        EXPECT_EQ(vm.fault(), Vm::Fault::None);
    }
}

// The loop takes 200,000 backward jumps, so 199,999 is one too few. Setting 0 afterwards lifts the
// limit again on the same machine.
TEST(VmBudgetTest, OffByDefault) {
    Vm vm;
    EXPECT_EQ(vm.budget(), 0u);
    const auto image = compile_or_fail("i = 0\nwhile (i < 200000) {\n  i = i + 1\n}\n");
    EXPECT_EQ(vm.execute(image.size(), image.data()), code::kOk);
    vm.set_budget(199999);
    EXPECT_EQ(vm.execute(image.size(), image.data()), code::kBadArgument);
    vm.set_budget(0);
    EXPECT_EQ(vm.execute(image.size(), image.data()), code::kOk);
}

}  // namespace
}  // namespace qlng
