/*
 * Checks that a lazy value is built on first use, once, though 16 threads ask together, and that
 * all of them get the same object. The builder counts its calls, and a flag releases the threads
 * at the same moment.
 */
#include "commons/concurrency/lazy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using commons::concurrency::Lazy;

std::atomic<int> g_builds{0};

std::string* build_slowly() {
    g_builds.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race window
    return new std::string("built");
}

const Lazy<std::string> kValue{&build_slowly};

TEST(Lazy, ConcurrentFirstUsersShareOneBuild) {
    // Holds only while nothing else in the process has used kValue, since the count is never
    // reset.
    EXPECT_EQ(g_builds.load(), 0) << "nothing is built before the first use";
    std::atomic<bool> go{false};
    std::vector<const std::string*> seen(16, nullptr);
    {
        // The block's end joins the threads, so `seen` is read only after each has written its own
        // slot.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                seen[i] = &kValue.get();
            });
        go.store(true);
    }
    EXPECT_EQ(g_builds.load(), 1);
    for (const auto* p : seen) EXPECT_EQ(p, &*kValue);
    EXPECT_EQ(*kValue, "built");
    EXPECT_EQ(kValue->size(), 5u);
    EXPECT_EQ(g_builds.load(), 1);
}

}  // namespace
