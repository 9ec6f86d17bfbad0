/*
 * Covers the single-value channel: one value crosses threads, can be taken once, and comes back to
 * the sender when it cannot be delivered. Dropping the unused sender must wake the receiver, and a
 * wait that timed out must leave the receiver usable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "commons/concurrency/oneshot.hpp"

namespace {

using namespace std::chrono_literals;
using namespace commons::concurrency;
using IntReply = std::expected<int, OneshotError>;

TEST(Oneshot, DeliversOneValueAcrossThreads) {
    auto [tx, rx] = oneshot<std::unique_ptr<std::string>>();
    std::jthread replier([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(tx.send(std::make_unique<std::string>("pong")).has_value());
    });
    auto got = rx.recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(**got, "pong");
    // taken once
    EXPECT_EQ(rx.recv().error(), OneshotError::SenderDropped);
}

TEST(Oneshot, ASenderGoneWithoutSendingIsReported) {
    auto [tx, rx] = oneshot<int>();
    std::jthread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        // Ends the sender while the receiver is probably waiting; without a wake-up the recv below
        // would hang.
        auto drop = std::move(tx);
    });
    EXPECT_EQ(rx.recv().error(), OneshotError::SenderDropped);
}

TEST(Oneshot, SendingTwiceHandsTheSecondValueBack) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(1).has_value());
    auto again = tx.send(2);
    ASSERT_FALSE(again.has_value());
    // The error is the refused value itself, and the first value stays in place for the receiver.
    EXPECT_EQ(again.error(), 2);
    EXPECT_EQ(rx.recv(), 1);
}

TEST(Oneshot, SendingToAGoneReceiverFails) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.send(7).error(), 7);
}

TEST(Oneshot, RecvForTimesOutAndStillReceivesLater) {
    auto [tx, rx] = oneshot<int>();
    // A time-out consumes nothing, so the 3 sent next still arrives.
    EXPECT_EQ(rx.recv_for(10ms).error(), OneshotError::Timeout);
    EXPECT_TRUE(tx.send(3).has_value());
    EXPECT_EQ(rx.recv_for(10ms), IntReply(3));
}

}  // namespace
