// What runs need of the schedule and operation-mode caches; the services that
// fill those caches from the hub implement these.
#pragma once

#include <cstdint>
#include <optional>

#include "commons/logic_config/schedules/schedule.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::service::execution {

class ScheduleLookup {
  public:
    virtual ~ScheduleLookup() = default;
    // From the cache only; none when the cache is empty or lacks the id.
    virtual commons::error::Result<std::optional<commons::logic_config::schedules::Schedule>> get_schedule(
        std::uint8_t id) const = 0;
};

class OperationModeControl {
  public:
    virtual ~OperationModeControl() = default;
    // False for a mode the service does not know.
    virtual bool get_state(std::uint8_t id) const = 0;
    virtual void set_state(std::uint8_t id, bool state) = 0;
};

}  // namespace commons::logic::service::execution
