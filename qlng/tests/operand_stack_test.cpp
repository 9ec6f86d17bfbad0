#include "qlng/operand_stack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlng {
namespace {

void fill(Value* at, std::size_t i) {
    at[i] = i % 3 ? Value(static_cast<std::int64_t>(i)) : Value("v" + std::to_string(i));
}

bool holds(const Value* at, std::size_t i) {
    return i % 3 ? at[i].isInteger() && at[i].asInteger() == static_cast<std::int64_t>(i)
                 : at[i].isString() && at[i].asString() == "v" + std::to_string(i);
}

// Filled to its limit through every growth: the values in use survive each
// move, every new entry is plain (what a push may overwrite), the
// reservation (where there is one) never moves and its steps stay near an
// eighth, and growth stops exactly at the limit.
TEST(OperandStackTest, GrowsToExactlyItsLimitKeepingEveryValue) {
    struct Case {
        std::size_t limit;
        std::size_t heap_entries;
        bool reserves;
    };
    const Case cases[] = {
        {1, OperandStack::kHeapEntries, false},
        {300, OperandStack::kHeapEntries, false},
        {OperandStack::kHeapEntries, OperandStack::kHeapEntries, false},
        {300'000, OperandStack::kHeapEntries, true},
        // Reserved from a small depth: steps of small pages.
        {5'000, 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " with " + std::to_string(c.heap_entries) + " allocated");
        OperandStack stack(c.limit, 256, c.heap_entries);
        ASSERT_NE(stack.data(), nullptr);
        EXPECT_EQ(stack.size(), std::min<std::size_t>(c.limit, 256));
        std::size_t used = 0;
        const Value* reserved_at = nullptr;
        for (;;) {
            for (; used < stack.size(); ++used) {
                ASSERT_FALSE(stack.data()[used].isString() || stack.data()[used].isAny()) << used;
                fill(stack.data(), used);
            }
            const std::size_t before = stack.size();
            const Value* const was = stack.data();
            const bool was_reserved = stack.reserved();
            const auto growth = stack.grow();
            if (growth == OperandStack::Growth::AtLimit) break;
            ASSERT_EQ(growth, OperandStack::Growth::Grown);
            ASSERT_GT(stack.size(), before);
            if (was_reserved) {
                EXPECT_EQ(stack.data(), reserved_at);
                EXPECT_LE((stack.size() - before) * sizeof(Value),
                          std::max(before * sizeof(Value) / 8, std::size_t{16384}) + (std::size_t{2} << 20));
            } else if (stack.reserved()) {
                reserved_at = stack.data();
            } else {
                EXPECT_LE(stack.size(), std::max<std::size_t>(2 * before, 16));
            }
            if (stack.data() != was) {
                for (std::size_t i = 0; i < used; ++i) ASSERT_TRUE(holds(stack.data(), i)) << i;
            }
        }
        EXPECT_EQ(stack.size(), c.limit);
        EXPECT_EQ(stack.reserved(), c.reserves);
        EXPECT_EQ(stack.grow(), OperandStack::Growth::AtLimit);
        for (std::size_t i = 0; i < used; ++i) {
            ASSERT_TRUE(holds(stack.data(), i)) << i;
            stack.data()[i].release();
        }
    }
}

// A refused growth changes nothing, in each form the stack takes, and is
// never the limit; the same growth succeeds once memory is there.
TEST(OperandStackTest, RefusedMemoryIsNotTheLimitAndChangesNothing) {
    struct Case {
        const char* what;
        std::size_t grown_first;  // growths before the refused one
    };
    const Case cases[] = {{"doubling the allocation", 0}, {"reserving", 2}, {"a step", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OperandStack stack(100'000, 16, 64);
        for (std::size_t g = 0; g < c.grown_first; ++g) ASSERT_EQ(stack.grow(), OperandStack::Growth::Grown);
        for (std::size_t i = 0; i < stack.size(); ++i) fill(stack.data(), i);
        const Value* const at = stack.data();
        const std::size_t size = stack.size();
        const bool reserved = stack.reserved();
        refuse_stack_memory_for_testing(true);
        const auto refused = stack.grow();
        refuse_stack_memory_for_testing(false);
        EXPECT_EQ(refused, OperandStack::Growth::NoMemory);
        EXPECT_EQ(stack.data(), at);
        EXPECT_EQ(stack.size(), size);
        EXPECT_EQ(stack.reserved(), reserved);
        EXPECT_EQ(stack.grow(), OperandStack::Growth::Grown);
        EXPECT_GT(stack.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_TRUE(holds(stack.data(), i)) << i;
            stack.data()[i].release();
        }
    }
}

// Stacks grown on several threads at once, each left in a shared slot and
// dropped by whichever thread comes to that slot next, reuse what the others
// let go: every one holds its own values until it goes.
TEST(OperandStackTest, GrowsAndGoesOnAnyThread) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    struct Left {
        std::unique_ptr<OperandStack> stack;
        std::size_t depth = 0;
        std::int64_t first = 0;
    };
    std::mutex mutex;
    std::vector<Left> slots(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                Left mine{std::make_unique<OperandStack>(1'000'000, 256),
                          static_cast<std::size_t>(300 << (r % 5)),  // 300 to 4,800
                          std::int64_t{t} * 1'000'000 + r * 10'000};
                while (mine.stack->size() < mine.depth)
                    if (mine.stack->grow() != OperandStack::Growth::Grown) ++failures;
                for (std::size_t i = 0; i < mine.depth; ++i)
                    mine.stack->data()[i] = Value(mine.first + static_cast<std::int64_t>(i));
                Left found;
                {
                    const std::lock_guard lock(mutex);
                    std::swap(found, slots[(t + r) % kThreads]);
                    slots[(t + r) % kThreads] = std::move(mine);
                }
                for (std::size_t i = 0; i < found.depth; ++i)
                    if (found.stack->data()[i].asInteger() != found.first + static_cast<std::int64_t>(i))
                        ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

std::size_t mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

// Many grown stacks alive at once, each holding its own values: a stack
// that stays allocated takes no mapping of its own, and a reserved one two
// (its usable part and the rest), so 25,000 reserved stacks stay well below
// the system's default limit of 65,530 mappings a process. Reserved here at
// a small depth and with a small range, so that each takes a page of memory
// and the sanitizers' work on each mapping stays small.
TEST(OperandStackTest, TwentyFiveThousandGrownStacksAliveAtOnce) {
    constexpr std::size_t kStacks = 25'000;
    // Whatever else of the process comes and goes meanwhile.
    constexpr std::size_t kOthers = 1'000;
    for (const bool reserve : {false, true}) {
        SCOPED_TRACE(reserve ? "reserved" : "allocated");
        const std::size_t before = mappings();
        std::vector<std::unique_ptr<OperandStack>> stacks;
        stacks.reserve(kStacks);
        for (std::size_t n = 0; n < kStacks; ++n) {
            auto& stack = stacks.emplace_back(std::make_unique<OperandStack>(20'000, 16, reserve ? 16 : 64));
            ASSERT_EQ(stack->grow(), OperandStack::Growth::Grown) << n;
            ASSERT_EQ(stack->reserved(), reserve) << n;
            ASSERT_GT(stack->size(), 16u);
            stack->data()[16] = Value(static_cast<std::int64_t>(n));
        }
        EXPECT_LE(mappings(), before + (reserve ? 2 * kStacks : 0) + kOthers);
        for (std::size_t n = 0; n < kStacks; ++n)
            ASSERT_EQ(stacks[n]->data()[16].asInteger(), static_cast<std::int64_t>(n)) << n;
    }
}

}  // namespace
}  // namespace qlng
