/*
 * Checks that a capture collects records by level and family, and that the arguments of a dropped
 * record stay unevaluated.
 */
#include <gtest/gtest.h>

#include "commons/logger/log.hpp"

namespace {

using commons::logger::Capture;
using commons::logger::Level;

TEST(Capture, SeesRecordsUpToItsLevelWithTargets) {
    Capture capture(Level::Info);
    QLOG_INFO("qnly::settings", "value {}", 7);
    QLOG_DEBUG("qnly::settings", "hidden");
    QLOG_ERROR("commons::storage", "broken");
    auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].target, "qnly::settings");
    EXPECT_EQ(entries[0].message, "value 7");
    EXPECT_EQ(entries[1].level, Level::Error);
    // The name `commons` selects the record whose target is `commons::storage`.
    EXPECT_EQ(capture.messages("commons"), std::vector<std::string>{"broken"});
}

TEST(Capture, NothingIsEvaluatedWithoutSinkOrCapture) {
    int calls = 0;
    auto touch = [&] { return ++calls; };
    QLOG_INFO("qnly", "{}", touch());
    // One evaluation would have raised this to 1.
    EXPECT_EQ(calls, 0);
}

}  // namespace
