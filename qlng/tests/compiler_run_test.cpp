// Compiled scripts run on the virtual machine: the code the compiler emits
// (jumps, slots, scopes, calls) behaves as the script says.
#include <gtest/gtest.h>

#include <string>

#include "qlng/compiler.hpp"
#include "qlng/vm.hpp"

namespace qlng {
namespace {

struct RunCase {
    std::string source;  // defines `extern fn f(n)`
    std::int64_t argument;
    std::int64_t result;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) {
    return os << ::testing::PrintToString(c.source);
}

class CompilerRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CompilerRun, FunctionReturnsTheExpectedValue) {
    Compiler compiler;
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler.compile(GetParam().source, length);
    ASSERT_NE(image, nullptr) << compiler.get_error_message();
    Vm vm;
    Value args[1] = {Value(GetParam().argument)};
    Value ret;
    ASSERT_EQ(vm.execute(length, image, std::string_view("f"), 1, args, &ret), 0);
    ASSERT_TRUE(ret.isInteger());
    EXPECT_EQ(ret.asInteger(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompilerRun,
    ::testing::Values(
        RunCase{"extern fn f(n) {\ni = 0\ns = 0\nwhile (true) {\nif (i == n) break\ns += i\ni += "
                "1\n}\nreturn s\n}\n",
                5, 10},
        RunCase{"extern fn f(n) {\nif (n > 2) {\nreturn 1\n} else {\nreturn 2\n}\n}\n", 3, 1},
        RunCase{"extern fn f(n) {\nif (n > 2) {\nreturn 1\n} else {\nreturn 2\n}\n}\n", 2, 2},
        // Nested loops: the inner break leaves only the inner loop.
        RunCase{"extern fn f(n) {\nc = 0\ni = 0\nwhile (i < n) {\nj = 0\nwhile (true) {\nif (j == 2) break\n"
                "c += 1\nj += 1\n}\ni += 1\n}\nreturn c\n}\n",
                4, 8},
        // An outer variable updated inside a block keeps its value after it.
        RunCase{"extern fn f(n) {\nx = 0\nif (n == 1) {\nx = 7\n}\nreturn x\n}\n", 1, 7},
        RunCase{"fn sq(a) {\nreturn a * a\n}\nextern fn f(n) {\nreturn sq(n) + sq(2)\n}\n", 3, 13},
        RunCase{"extern fn f(n) {\nreturn n + (1 + 2) * 4 - 6 / 4 + (1 shl 65)\n}\n", 0, 13},
        // A break leaves the body's block: its variables die there, so a later
        // variable of another type can take their slot.
        RunCase{"extern fn f(n) {\nwhile (true) {\ns = \"a\"\nbreak\n}\nk = n\nreturn k\n}\n", 4, 4},
        RunCase{"extern fn f(n) {\nwhile (true) {\nwhile (true) {\nif (true) {\ns = \"a\"\nbreak\n}\n}\n"
                "t = true\nbreak\n}\nk = n\nm = n\nreturn k + m\n}\n",
                4, 8},
        RunCase{"extern fn f(n) {\ns = 0\n{\nt = n\ns = t\n}\n{\nu = 5\ns += u\n}\nreturn s\n}\n", 2, 7}));

}  // namespace
}  // namespace qlng
