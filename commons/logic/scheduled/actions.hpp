// Control of the scheduled-block processor over its unbounded channel.
#pragma once

#include <cstdint>
#include <string_view>

#include "commons/concurrency/channel.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::scheduled {

inline constexpr std::string_view kLogTarget = "commons::logic::scheduled";
inline constexpr std::string_view kStopError = "Unable to stop the scheduled block execution";
inline constexpr std::string_view kResetError = "Unable to reset the scheduled execution ts";
inline constexpr std::string_view kStartError = "Unable to start the scheduled block execution";

// The processor folds these into two flags: Start and Stop set and clear one, Reset raises the
// other. A Reset sent while stopped therefore waits for the first tick after a Start.
enum class ScheduledBlockExecutionAction : std::uint8_t { Reset = 0, Start = 1, Stop = 2 };
using ScheduledSender = commons::concurrency::Sender<ScheduledBlockExecutionAction>;

// For all three calls, success takes effect only when the processor next drains the channel,
// before a tick.
commons::error::Result<void> stop(ScheduledSender& sender);
commons::error::Result<void> reset(ScheduledSender& sender);
commons::error::Result<void> start(ScheduledSender& sender);

}  // namespace commons::logic::scheduled
