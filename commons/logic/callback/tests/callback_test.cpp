// Callback ids from the process-wide counter, the debug line, closed channels.
#include "commons/logic/callback/callback.hpp"

#include <gtest/gtest.h>

#include "commons/logger/log.hpp"

namespace {

using namespace commons::logic::callback;
using commons::datetime::DateTime;
using commons::logic::block::BlockId;

// 2025-03-01T10:20:30Z
constexpr std::int64_t kTs = 1740824430;

// Runs first in this executable, so the counter is still at its start.
TEST(CallbackIds, CountFromZeroWhicheverBlockSetsThem) {
    // One counter serves every block, so "a" gets 0 and "b" gets 1. An id per block would give 0
    // twice.
    auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
    EXPECT_EQ(schedule(tx, Callback::make(BlockId{"a"}, {}, DateTime{kTs, 0})), 0u);
    EXPECT_EQ(schedule(tx, Callback::make(BlockId{"b"}, {}, DateTime{kTs, 0})), 1u);
    {
        auto [closed_tx, closed_rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
        { auto drop = std::move(closed_rx); }
        // Dropped without a message, the id answered all the same.
        EXPECT_EQ(schedule(closed_tx, Callback::make(BlockId{"a"}, {}, DateTime{kTs, 0})), 2u);
    }
    auto first = rx.try_recv();
    // ASSERT stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<Schedule>(*first));
    EXPECT_EQ(std::get<Schedule>(*first).callback.block_id.value, "a");
    EXPECT_EQ(std::get<Schedule>(*first).callback.id, 0u);
    auto second = rx.try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<Schedule>(*second).callback.id, 1u);
    // The third callback went to the other, closed channel, so this queue held two messages and is
    // now empty.
    EXPECT_FALSE(rx.try_recv());
}

TEST(CallbackSchedule, LogsTheDueTimeInDisplayForm) {
    // The capture has to exist before schedule runs, since the line is logged during that call.
    commons::logger::Capture capture;
    auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
    schedule(tx, Callback::make(BlockId{"a"}, {}, DateTime{kTs, 250'000'000}));
    EXPECT_TRUE(capture.contains("Scheduling callback - 2025-03-01 10:20:30.250 UTC"));
}

TEST(CallbackDisplay, FractionOfThreeSixOrNineDigitsNoneWhenZero) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    // The shortest of three, six or nine digits that loses nothing is used: 250'000'000 ns is
    // .250, 1'000 ns needs six digits (.000001), and 7 ns needs all nine.
    for (const auto& c :
         {Case{0, "2025-03-01 10:20:30 UTC"}, Case{250'000'000, "2025-03-01 10:20:30.250 UTC"},
          Case{1'000, "2025-03-01 10:20:30.000001 UTC"}, Case{7, "2025-03-01 10:20:30.000000007 UTC"}})
        EXPECT_EQ(display_text(DateTime{kTs, c.nanos}), c.text);
}

}  // namespace
