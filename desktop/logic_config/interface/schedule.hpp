// The schedule commands: the hub's schedule list through the schedule
// service's cache, and the changes to it, each followed by a refresh.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "desktop/session/session.hpp"

namespace qnly::logic_config::interface::schedule {

inline constexpr std::string_view kLogTarget = "qnly::logic_config::interface::schedule";
using commons::error::Error;
using commons::error::UiResult;
using commons::logic_config::schedules::Schedule;
using commons::logic_config::schedules::ScheduleService;

UiResult<std::vector<Schedule>> logic_config_get_schedules(const qnly::session::Session& session,
                                                           ScheduleService& service);
UiResult<void> logic_config_add_schedule(const qnly::session::Session& session, ScheduleService& service,
                                         std::uint8_t schedule_type, std::string name, std::int32_t value);
// The schedule goes to the hub exactly as read.
UiResult<void> logic_config_update_schedule(const qnly::session::Session& session, ScheduleService& service,
                                            Schedule schedule);
UiResult<void> logic_config_delete_schedule(const qnly::session::Session& session, ScheduleService& service,
                                            std::uint8_t id);

}  // namespace qnly::logic_config::interface::schedule
