/*
 * Compiles small scripts, runs them and checks results, error codes, host calls and log lines. A
 * source goes through compile to become an image; execute then runs its main part, while
 * execute_fun calls one extern function by name with a list of arguments. The run takes over these
 * arguments, so a list serves for one call only. Host calls are observed by registering record
 * with a Recorder as its user pointer, which must live as long as the machine may call it. Log
 * lines are seen through a Capture made before the run in question.
 */
#include "qulang/vm/virtual_machine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "commons/logger/log.hpp"
#include "qlng/operand_stack.hpp"
#include "qulang/lib/compiler.hpp"
#include "qulang/value/host_args.hpp"
#include "qulang/value/value_map.hpp"

namespace {

using commons::logger::Capture;
using commons::logger::Level;
using qulang::number::Number;
using qulang::vm::FunctionId;
using qulang::vm::UnmanagedValue;
using qulang::vm::VirtualMachine;

// A source that does not compile marks the test as failed but does not stop it; the caller gets an
// empty image, which a run refuses with 313.
std::vector<std::uint8_t> compile(std::string_view source) {
    qulang::Compiler c;
    auto r = c.compile(source);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<std::uint8_t>{};
}

// The integer constructor of UnmanagedValue takes 16 bits only, so wider numbers go through a
// ManagedValue, and create copies that before the temporary is destroyed.
std::vector<UnmanagedValue> args_of(std::initializer_list<std::int64_t> ints) {
    std::vector<UnmanagedValue> out;
    for (const auto i : ints)
        out.push_back(*UnmanagedValue::create(qulang::value::ManagedValue::from_num(Number::Int(i)).get()));
    return out;
}

TEST(QulangFunctionId, MapsToTheCoreNumbering) {
    // Only 15 to 18 differ.
    const std::pair<FunctionId, std::uint32_t> remapped[] = {
        {FunctionId::ScheduleGetNextActivationTs, 18},
        {FunctionId::ScheduleGetOperationMode, 15},
        {FunctionId::OperationModeGetState, 16},
        {FunctionId::OperationModeSetState, 17},
    };
    for (const auto& [id, std_id] : remapped) EXPECT_EQ(qulang::vm::to_std_function_id(id), std_id);
    // The remaining ids keep their number. The cast reaches them without naming each enumerator.
    for (std::uint32_t i = 0; i <= 24; ++i) {
        if (i >= 15 && i <= 18) continue;
        EXPECT_EQ(qulang::vm::to_std_function_id(static_cast<FunctionId>(i)), i);
    }
    // Each host id names its own function in the core's catalogue.
    EXPECT_EQ(qulang::vm::function_name(FunctionId::ScheduleGetNextActivationTs),
              "schedule::get_next_activation_ts");
    EXPECT_EQ(qulang::vm::function_name(FunctionId::ScheduleGetOperationMode),
              "schedule::get_operation_mode");
    EXPECT_EQ(qulang::vm::function_name(FunctionId::OperationModeSetState), "operation_mode::set_state");
    EXPECT_EQ(qulang::vm::function_name(FunctionId::MathRandom), "math::random");
    // 25 is the first number past the catalogue and must give no name.
    EXPECT_EQ(qulang::vm::function_name(static_cast<FunctionId>(25)), std::nullopt);
}

// Records which host function ran and with what.
struct Recorder {
    // Opens each recorded line and is also what the script gets back from the call.
    std::string name;
    // One line per call, in call order, such as "set(6,1)".
    std::vector<std::string> calls;
};

// Writes the call as name(arg,arg). Numbers are tried first and include bools, so set_state(6,
// true) is recorded as "set(6,1)"; a value that is neither number nor text adds nothing.
std::int32_t record(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    auto* r = static_cast<Recorder*>(user);
    std::string line = r->name + "(";
    for (std::uint32_t i = 0; i < argc; ++i) {
        const qlng_value* a = qulang::value_get_at(args, i);
        if (auto n = qulang::value_as_number(a))
            line += qulang::number::to_string(*n);
        else if (auto s = qulang::value_as_string(a))
            line += *s;
        // The comma goes between arguments only, so a call without arguments reads "clear()".
        line += i + 1 < argc ? "," : "";
    }
    r->calls.push_back(line + ")");
    // Returning the name lets the test check the way back as well as the call.
    qulang::value_set_string(ret, r->name);
    return 0;
}

TEST(QulangVirtualMachine, HostFunctionsAreRegisteredByIdIncludingTheRemappedOnes) {
    struct Case {
        FunctionId id;
        const char* call;  // the script's call of the name that id stands for
        const char* expect;
    };
    const Case cases[] = {
        {FunctionId::ScheduleGetNextActivationTs, "schedule::get_next_activation_ts(3)", "next(3)"},
        {FunctionId::ScheduleGetOperationMode, "schedule::get_operation_mode(4)", "mode(4)"},
        {FunctionId::OperationModeGetState, "operation_mode::get_state(5)", "get(5)"},
        {FunctionId::OperationModeSetState, "operation_mode::set_state(6, true)", "set(6,1)"},
        {FunctionId::OutputSet, "output::set(1, 2.5)", "out(1,2.5)"},
        {FunctionId::ConfigGet, "config::get(\"k\")", "cfg(k)"},
        {FunctionId::CallbackClear, "callback::clear()", "clear()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Takes the part before the parenthesis, "next" from "next(3)". Declared before the
        // machine, the Recorder also outlives it.
        Recorder r{std::string(c.expect).substr(0, std::string(c.expect).find('(')), {}};
        VirtualMachine vm;
        vm.register_function(record, c.id, &r);
        // The script calls by name while the host registered by id, so a wrong mapping between the
        // two would leave the expected call unrecorded.
        const auto image = compile(std::string("extern fn f() {\n  return ") + c.call + "\n}\n");
        auto result = vm.execute_fun(image, "f", {});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(r.calls, std::vector<std::string>{c.expect});
        EXPECT_EQ(*qulang::value_as_string(result->get()), r.name);
    }
}

TEST(QulangVirtualMachine, ExecuteFunPassesArgumentsInOrder) {
    const auto image = compile(
        "extern fn combine(a, b, c) {\n"
        "  return str::fmt(\"{}-{}-{}\", a, b, c)\n"
        "}\n");
    VirtualMachine vm;
    std::vector<UnmanagedValue> args;
    args.emplace_back(std::uint16_t{7});
    args.emplace_back(std::string_view("x"));
    // A bool given straight to the constructor would convert to the 16-bit integer and arrive as
    // 1, so it is made through a Number.
    args.push_back(*UnmanagedValue::create(qulang::value::ManagedValue::from_num(Number::Bool(true)).get()));
    auto result = vm.execute_fun(image, "combine", std::move(args));
    ASSERT_TRUE(result) << result.error();
    // str::fmt writes a bool as "true", unlike the host's number text, which would be "1".
    EXPECT_EQ(*qulang::value_as_string(result->get()), "7-x-true");

    // The first argument list was moved into its run, so this call builds a new one; image and
    // machine are used again.
    auto by_id =
        vm.execute_fun_id(image, VirtualMachine::calculate_function_id("combine"), args_of({1, 2, 3}));
    ASSERT_TRUE(by_id);
    EXPECT_EQ(*qulang::value_as_string(by_id->get()), "1-2-3");
}

TEST(QulangVirtualMachine, AMapArgumentIsSharedWithTheScript) {
    const auto image = compile(
        "extern fn count(m) {\n"
        "  return map::len(m) * 10 + str::len(map::get(m, \"k\"))\n"
        "}\n");
    auto map = qulang::ValueMap::create();
    map.push_string("k", "four");
    map.push_string("j", "x");
    std::vector<UnmanagedValue> args;
    args.emplace_back(std::move(map));
    VirtualMachine vm;
    auto result = vm.execute_fun(image, "count", std::move(args));
    ASSERT_TRUE(result) << result.error();
    // Two entries times 10 plus the four letters of "four" make 24, so both the entry count and
    // the content must have arrived.
    EXPECT_EQ(*result->as_number(), Number::Int(24));
}

TEST(QulangVirtualMachine, ResultsAndErrors) {
    const auto image = compile(
        "extern fn pair() {\n"
        "  return array::new(1, 2)\n"
        "}\n"
        "extern fn nothing() {\n"
        "  x = 1\n"
        "}\n"
        "extern fn host() {\n"
        "  return std::test()\n"
        "}\n"
        "extern fn boom(a) {\n"
        "  return a / 0.0\n"
        "}\n");
    VirtualMachine vm;
    {
        // The block ends the capture here, so the log lines of later failures are not counted.
        Capture capture;
        auto r = vm.execute_fun(image, "pair", {});
        ASSERT_FALSE(r);
        // The function itself runs through; its array is refused only when it is turned into a
        // return value.
        EXPECT_EQ(r.error(), 313);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, Level::Error);
        EXPECT_EQ(entries[0].target, "qulang::vm");
        EXPECT_EQ(entries[0].message, "Error creating return value: unsupported value");
    }
    auto empty = vm.execute_fun(image, "nothing", {});
    ASSERT_TRUE(empty);
    // A function that ends without a return gives the integer 0, not an empty result.
    EXPECT_EQ(*empty->as_number(), Number::Int(0));
    // The call to std::test compiles, but the test registers no function for it, so the error
    // comes at run time.
    EXPECT_EQ(vm.execute_fun(image, "host", {}).error(), 320);
    // Dividing by a float zero is an error here, not an infinity.
    EXPECT_EQ(vm.execute_fun(image, "boom", args_of({1})).error(), 302);
    EXPECT_EQ(vm.execute_fun(image, "missing", {}).error(), 306);
    // 313 is the code for the array returned by pair; a name that was not cut would give 306, as
    // "missing" does.
    EXPECT_EQ(vm.execute_fun(image, std::string_view("pair\0x", 6), {}).error(), 313)
        << "the name is cut at NUL";
    // The count of arguments must match: two for a function without parameters is refused with
    // 304.
    EXPECT_EQ(vm.execute_fun(image, "nothing", args_of({1, 2})).error(), 304);
    EXPECT_EQ(vm.execute_fun({}, "nothing", args_of({1})).error(), 313);
}

TEST(QulangVirtualMachine, ExecuteRunsMainWithTheWrapperNatives) {
    const auto image = compile(
        "t = time::uptime()\n"
        "r = math::random()\n"
        "v = json::get(\"\"\"{\"a\":[1,2]}\"\"\", \"a.1\")\n"
        "std::print(\"v\", v, r < 1.0, t >= 0)\n");
    VirtualMachine vm;
    testing::internal::CaptureStdout();
    const auto rc = vm.execute(image);
    // std::print puts a space after each value, the last one included, and then ends the line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "v 2 true true \n");
    EXPECT_TRUE(rc) << rc.error();

    EXPECT_EQ(vm.execute(compile("std::print()\n")).error(), 313);
    // Adding a text to a number fails with 302, the code that the division by zero gave.
    EXPECT_EQ(vm.execute(compile("a = \"a\"\nx = 1 + a\n")).error(), 302);
    EXPECT_EQ(vm.execute({}).error(), 313);
}

TEST(QulangVirtualMachine, ARunawayStackEndsTheRunWithItsOwnErrorLine) {
    // A bare expression leaves its value on the operand stack, and nothing in the loop takes it
    // off, so the stack grows with each turn.
    const auto runaway = compile("i = 0\nwhile (true) {\n  i\n}\n");
    const auto in_function = compile("extern fn f() {\n  while (true) {\n    1\n  }\n}\n");
    VirtualMachine vm;
    Capture capture;
    EXPECT_EQ(vm.execute(runaway).error(), 313);
    EXPECT_EQ(vm.execute_fun(in_function, "f", {}).error(), 313);
    // A native's own 313 says nothing of the stack.
    EXPECT_EQ(vm.execute(compile("str::len(1)\n")).error(), 313);
    const auto entries = capture.entries();
    // Three runs ended with 313 but only two lines are expected, since the failing str::len must
    // not be reported as a stack problem.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.level, Level::Error);
        EXPECT_EQ(e.target, "qulang::vm");
        EXPECT_EQ(e.message, "operand stack limit reached (1000000 entries)");
    }
}

// Refused memory is said as such, never as the stack's limit, and the
// machine runs the same script once the memory is there.
TEST(QulangVirtualMachine, RefusedMemoryEndsTheRunWithItsOwnErrorLine) {
    // 300 values are enough to make the stack ask for more memory, yet far below its limit of
    // 1000000 entries.
    const auto deep = compile("i = 0\nwhile (i < 300) {\n  i\n  i = i + 1\n}\n");
    VirtualMachine vm;
    Capture capture;
    qlng::refuse_stack_memory_for_testing(true);
    const auto refused = vm.execute(deep);
    // The switch is not tied to this machine, so it is turned off right after the run, before any
    // check, or later runs would be refused too.
    qlng::refuse_stack_memory_for_testing(false);
    EXPECT_EQ(refused.error(), 313);
    // Lack of memory and a spent budget both end with 313; this flag tells them apart.
    EXPECT_FALSE(vm.budget_exceeded());
    EXPECT_TRUE(vm.execute(deep));
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Level::Error);
    EXPECT_EQ(entries[0].target, "qulang::vm");
    EXPECT_EQ(entries[0].message, "script run stopped: out of memory");
}

TEST(QulangVirtualMachine, ARunBudgetStopsAnEndlessLoopOnlyWhenSet) {
    // The empty body leaves nothing on the stack, so the stack limit cannot end this loop and only
    // a budget can.
    const auto endless = compile("extern fn f() {\n  while (true) {\n  }\n}\n");
    const auto counted =
        compile("extern fn f() {\n  i = 0\n  while (i < 1000) {\n    i = i + 1\n  }\n  return i\n}\n");
    VirtualMachine vm;
    EXPECT_FALSE(vm.budget_exceeded());
    EXPECT_EQ(*vm.execute_fun(counted, "f", {})->as_number(), Number::Int(1000));
    // The loop makes 1000 turns, so 999 is too little even if a turn cost a single unit.
    vm.set_run_budget(999);
    EXPECT_EQ(vm.execute_fun(counted, "f", {}).error(), 313);
    EXPECT_TRUE(vm.budget_exceeded());
    vm.set_run_budget(qulang::vm::kStageRunBudget);
    EXPECT_TRUE(vm.execute_fun(counted, "f", {}));
    // The flag speaks of the latest run, so a run that stays within its budget clears it.
    EXPECT_FALSE(vm.budget_exceeded());
    vm.set_run_budget(100000);
    Capture capture;
    EXPECT_EQ(vm.execute_fun(endless, "f", {}).error(), 313);
    EXPECT_TRUE(vm.budget_exceeded());
    // The stage that set the budget says which block it stopped.
    EXPECT_TRUE(capture.entries().empty());
}

TEST(QulangVirtualMachine, AHostMayReplaceAWrapperNative) {
    Recorder r{"print", {}};
    VirtualMachine vm;
    vm.register_function(record, FunctionId::StdPrint, &r);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vm.execute(compile("std::print(1, \"a\")\n")));
    // Empty output shows that the replacement runs instead of the built-in print, not in addition
    // to it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.calls, std::vector<std::string>{"print(1,a)"});
}

TEST(QulangVirtualMachine, FunctionIdOfANameIsTheFirstMurmurHalf) {
    // A literal value catches a change of the hash, which calling by a freshly computed id would
    // not show.
    EXPECT_EQ(VirtualMachine::calculate_function_id("map::new"), 0xBAC3AFB812C204F3ull);
}

// Separate compilers and machines share nothing, so runs on threads agree.
TEST(QulangVirtualMachine, CompilesAndRunsOnFourThreadsAtOnce) {
    constexpr const char* kSource =
        "extern fn work(n) {\n"
        "  m = map::new()\n"
        "  i = 0\n"
        "  s = 0\n"
        "  while (i < n) {\n"
        "    map::put(m, str::fmt(\"k{}\", i), i)\n"
        "    s = s + map::get(m, str::fmt(\"k{}\", i)) * 2\n"
        "    i = i + 1\n"
        "  }\n"
        "  return s + map::len(m)\n"
        "}\n";
    // -1 stays in place when a thread gives up early, and no expected result is negative, so the
    // final check then fails.
    std::vector<std::int64_t> results(4, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The results are shared
        // without a lock, as each thread writes only its own element and the vector is not
        // resized.
        threads.emplace_back([&, t] {
            std::int64_t last = 0;
            for (int round = 0; round < 20; ++round) {
                qulang::Compiler compiler;
                auto image = compiler.compile(kSource);
                if (!image) return;
                VirtualMachine vm;
                // Each thread uses another n, so a value leaking from one run into another would
                // change a result.
                auto r = vm.execute_fun(*image, "work", args_of({100 + t}));
                if (!r) return;
                const auto n = r->as_number();
                if (!n || !n->is_int()) return;
                // The rounds of one thread must agree with each other, not just the last one with
                // the formula.
                if (round > 0 && n->as_int() != last) return;
                last = n->as_int();
            }
            results[static_cast<std::size_t>(t)] = last;
        });
    }
    // All threads must have ended before their results are read.
    for (auto& th : threads) th.join();
    for (std::int64_t t = 0; t < 4; ++t) {
        const std::int64_t n = 100 + t;
        // The loop adds 2i for i below n, which is n * (n - 1), and the map adds its n entries.
        // For n = 100 that is 9900 + 100 = 10000.
        EXPECT_EQ(results[static_cast<std::size_t>(t)], n * (n - 1) + n) << "thread " << t;
    }
}

}  // namespace
