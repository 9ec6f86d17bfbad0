/*
 * Exercises the channel through its two ends: order of delivery, capacity, what each end reports
 * once the other is gone, and threads that block and are woken. An end is usually dropped by
 * moving it into a local whose block closes at once, because the moved-from variable no longer
 * holds the channel open. Where a thread is involved, the sender moves into its lambda, so the
 * channel closes when that thread is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commons/concurrency/channel.hpp"

namespace {

using namespace std::chrono_literals;
using namespace commons::concurrency;
using StrRecv = std::expected<std::string, RecvError>;
using IntRecv = std::expected<int, RecvError>;

TEST(Channel, UnboundedKeepsOrderAndDrainsAfterTheLastSenderGoes) {
    auto [tx, rx] = Channel<std::string>::unbounded();
    {
        // The copy does all the sending and then dies with its block; the channel must stay open
        // because `tx` still counts as a sender.
        auto second = tx;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(second.send(std::to_string(i)).has_value());
    }
    // one sender left: still open
    EXPECT_EQ(rx.try_recv(), StrRecv("0"));
    { auto last = std::move(tx); }
    // Starts at 1 because try_recv already took "0". The values were sent before the last sender
    // went, so closing must not discard them.
    for (int i = 1; i < 100; ++i) ASSERT_EQ(rx.recv(), std::optional<std::string>(std::to_string(i)));
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::Closed);
}

TEST(Channel, TryOperationsReportFullEmptyAndClosed) {
    auto [tx, rx] = channel<int>(2);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_TRUE(tx.try_send(1).has_value());
    EXPECT_TRUE(tx.try_send(2).has_value());
    auto full = tx.try_send(3);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().kind, TrySendErrorKind::Full);
    EXPECT_EQ(full.error().value, 3);  // handed back, not lost
    // Taking 1 frees one of the two slots, so the next try_send(3) fits and leaves 2 and 3 queued.
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_TRUE(tx.try_send(3).has_value());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // The receiver went while 2 and 3 filled both slots, yet the answer is Closed rather than
    // Full: waiting for room would be pointless.
    auto closed = tx.try_send(4);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, TrySendErrorKind::Closed);
    auto refused = tx.send(5);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().value, 5);
}

TEST(Channel, ACapacityOfZeroHoldsOneValue) {
    auto [tx, rx] = channel<int>(0);
    EXPECT_TRUE(tx.try_send(1).has_value());
    EXPECT_EQ(tx.try_send(2).error().kind, TrySendErrorKind::Full);
}

TEST(Channel, SendWaitsWhileBoundedAndFull) {
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1).has_value());
    std::atomic<bool> sent{false};
    std::jthread producer([&, tx = std::move(tx)]() mutable {
        EXPECT_TRUE(tx.send(2).has_value());
        sent = true;
    });
    // Gives the producer time to block. If it starts late the check below still holds, so a slow
    // machine cannot fail the test.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent.load());  // it cannot finish before room is made
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv_for(5s), IntRecv(2));
    // The value can arrive before the producer stores `sent`, so the flag is read only after the
    // join.
    producer.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(rx.recv(), std::nullopt);  // the producer's sender is gone
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1).has_value());
    std::jthread producer([tx = std::move(tx)]() mutable {
        auto result = tx.send(2);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().value, 2);
    });
    // Makes it likely that the send is already blocked. Should the receiver go first, the send
    // fails with the same value, 2.
    std::this_thread::sleep_for(10ms);
    { auto gone = std::move(rx); }
}

TEST(Channel, RecvForTimesOutOnAnOpenEmptyChannelAndWakesOnClose) {
    auto [tx, rx] = unbounded_channel<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    std::jthread closer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        auto drop = std::move(tx);
    });
    // The deadline lies far beyond the closer's 10 ms, so Closed rather than Timeout shows that
    // the close woke the wait.
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10s).error(), RecvError::Closed);
}

TEST(Channel, ManyProducersLoseNothingAndKeepEachProducersOrder) {
    constexpr int kProducers = 4, kItems = 2000;
    auto [tx, rx] = Channel<std::pair<int, int>>::bounded(8);
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each producer owns a copy of the sender. The original is dropped after this loop;
        // otherwise the receive loop below would wait for ever once all items were taken.
        producers.emplace_back([p, tx]() mutable {
            for (int i = 0; i < kItems; ++i) ASSERT_TRUE(tx.send({p, i}).has_value());
        });
    }
    { auto drop = std::move(tx); }
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto item = rx.recv()) {
        // Checks order per producer only, as producers may interleave freely: after (2, 0) and (2,
        // 1), next[2] is 2 and the next item from producer 2 must carry 2.
        ASSERT_EQ(item->second, next[item->first]) << "producer " << item->first;
        ++next[item->first];
        ++total;
    }
    EXPECT_EQ(total, kProducers * kItems);
}

TEST(Channel, MovedFromEndsAreClosed) {
    auto [tx, rx] = unbounded_channel<int>();
    auto tx2 = std::move(tx);
    auto rx2 = std::move(rx);
    EXPECT_FALSE(tx.send(1).has_value());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(rx.recv(), std::nullopt);    // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(tx2.send(1).has_value());
    EXPECT_EQ(rx2.recv(), 1);
}

}  // namespace
