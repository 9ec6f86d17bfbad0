#include "qlng/operand_stack.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qlng {
namespace {

// Growing keeps every entry where it is, so the values in use and any
// pointer to them survive; every new entry is a plain integer 0, and growth
// stops exactly at the limit.
TEST(OperandStackTest, GrowsInPlaceToExactlyItsLimit) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{300}, std::size_t{300'000}}) {
        SCOPED_TRACE(limit);
        OperandStack stack(limit, 256);
        ASSERT_NE(stack.data(), nullptr);
        // The small start moves once, with what it holds, at the first growth.
        for (std::size_t i = 0; i < stack.size(); ++i) stack.data()[i] = Value("s" + std::to_string(i));
        const std::size_t small = stack.size();
        if (stack.grow()) {
            for (std::size_t i = 0; i < small; ++i)
                ASSERT_EQ(stack.data()[i].asString(), "s" + std::to_string(i));
        }
        Value* const at = stack.data();
        EXPECT_GE(stack.size(), std::min<std::size_t>(limit, 256));
        EXPECT_LE(stack.size(), limit);
        const auto fill = [&](std::size_t i) {
            at[i] = i % 3 ? Value(static_cast<std::int64_t>(i)) : Value("v" + std::to_string(i));
        };
        std::size_t used = 0;
        for (; used < small; ++used) fill(used);
        for (;;) {
            for (; used < stack.size(); ++used) {
                ASSERT_TRUE(at[used].isInteger() && at[used].asInteger() == 0) << used;
                fill(used);
            }
            const std::size_t before = stack.size();
            if (!stack.grow()) break;
            ASSERT_GT(stack.size(), before);
            // A step is about an eighth, past the first large page rounded up
            // to the next: what is usable stays close to what is used.
            EXPECT_LE((stack.size() - before) * sizeof(Value),
                      std::max(before * sizeof(Value) / 8, std::size_t{16384}) + (std::size_t{2} << 20));
        }
        EXPECT_EQ(stack.size(), limit);
        EXPECT_EQ(stack.data(), at);
        EXPECT_FALSE(stack.grow());
        for (std::size_t i = 0; i < used; ++i) {
            if (i % 3) {
                ASSERT_EQ(at[i].asInteger(), static_cast<std::int64_t>(i));
            } else {
                ASSERT_EQ(at[i].asString(), "v" + std::to_string(i));
            }
            at[i].release();
        }
    }
}

}  // namespace
}  // namespace qlng
