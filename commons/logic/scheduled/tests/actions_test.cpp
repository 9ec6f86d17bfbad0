// The three controls: their message, their line, their closed-channel error.
#include "commons/logic/scheduled/actions.hpp"

#include <gtest/gtest.h>

#include "commons/logger/log.hpp"

namespace {

using namespace commons::logic::scheduled;

struct Control {
    commons::error::Result<void> (*send)(ScheduledSender&);
    ScheduledBlockExecutionAction action;
    const char* line;
    std::string_view error;
};

// The log lines are written out here, while the error texts come from the header's constants. The
// closed-channel test therefore compares those constants with literals before it uses this table.
const Control kControls[] = {
    {stop, ScheduledBlockExecutionAction::Stop, "Stopping scheduled block execution", kStopError},
    {reset, ScheduledBlockExecutionAction::Reset, "Resetting scheduled block execution", kResetError},
    {start, ScheduledBlockExecutionAction::Start, "Starting scheduled block execution", kStartError},
};

TEST(ScheduledControls, SendTheirMessageAndLog) {
    for (const auto& c : kControls) {
        // Each control gets its own capture and channel, so a line or message from an earlier
        // control cannot satisfy this one.
        commons::logger::Capture capture;
        auto [tx, rx] = commons::concurrency::unbounded_channel<ScheduledBlockExecutionAction>();
        ASSERT_TRUE(c.send(tx));
        EXPECT_EQ(rx.try_recv(), c.action);
        EXPECT_TRUE(capture.contains(c.line)) << c.line;
    }
}

TEST(ScheduledControls, ClosedChannelGivesTheirError) {
    // Without these literals a changed constant would still pass, since both sides of the later
    // comparison would change together.
    EXPECT_EQ(kStopError, "Unable to stop the scheduled block execution");
    EXPECT_EQ(kResetError, "Unable to reset the scheduled execution ts");
    EXPECT_EQ(kStartError, "Unable to start the scheduled block execution");
    for (const auto& c : kControls) {
        // The receiver is moved into an inner scope and destroyed there, so the send meets a
        // channel with no receiver.
        auto [tx, rx] = commons::concurrency::unbounded_channel<ScheduledBlockExecutionAction>();
        { auto gone = std::move(rx); }
        auto r = c.send(tx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
}

}  // namespace
