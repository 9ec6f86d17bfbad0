/*
 * Turns the three control calls into messages on the processor's channel. Each hands its action,
 * debug line and error text to one helper, which logs before it sends, so the line appears even
 * when the send fails. Success means only that the message was sent, not that the processor has
 * acted on it.
 */
#include "commons/logic/scheduled/actions.hpp"

#include <string>

#include "commons/logger/log.hpp"

namespace commons::logic::scheduled {

namespace {

commons::error::Result<void> send(ScheduledSender& sender, ScheduledBlockExecutionAction action,
                                  std::string_view line, std::string_view error) {
    QLOG_DEBUG(kLogTarget, "{}", line);
    if (!sender.send(action)) return commons::error::fail(std::string(error));
    return {};
}

}  // namespace

commons::error::Result<void> stop(ScheduledSender& sender) {
    return send(sender, ScheduledBlockExecutionAction::Stop, "Stopping scheduled block execution",
                kStopError);
}

commons::error::Result<void> reset(ScheduledSender& sender) {
    return send(sender, ScheduledBlockExecutionAction::Reset, "Resetting scheduled block execution",
                kResetError);
}

commons::error::Result<void> start(ScheduledSender& sender) {
    return send(sender, ScheduledBlockExecutionAction::Start, "Starting scheduled block execution",
                kStartError);
}

}  // namespace commons::logic::scheduled
