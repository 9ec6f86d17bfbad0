/*
 * Carries out the schedule commands, each in the same order: log, obtain a hub call from the
 * session, then pass it to the REST sender together with a pointer to the matching service method
 * and its arguments. A failed hub call is returned as the command's own error and the service
 * method is not run. No state is held between commands.
 */
#include "desktop/logic_config/interface/schedule.hpp"

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::logic_config::interface::schedule {

UiResult<std::vector<Schedule>> logic_config_get_schedules(const qnly::session::Session& session,
                                                           ScheduleService& service) {
    QLOG_DEBUG(kLogTarget, "logic_config:get_schedules");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // Names the service method instead of calling it, so send receives both the hub call and the
    // service to run it on.
    return commons::qhub::rest::send(std::move(*call), &ScheduleService::get_schedules, service);
}

UiResult<void> logic_config_add_schedule(const qnly::session::Session& session, ScheduleService& service,
                                         std::uint8_t schedule_type, std::string name, std::int32_t value) {
    QLOG_DEBUG(kLogTarget, "logic_config:add_schedule");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // The type byte and the value are forwarded as received; this layer does not interpret them.
    return commons::qhub::rest::send(std::move(*call), &ScheduleService::add_schedule, service, schedule_type,
                                     std::move(name), value);
}

UiResult<void> logic_config_update_schedule(const qnly::session::Session& session, ScheduleService& service,
                                            Schedule schedule) {
    // The id to log comes from the schedule itself, as this command has no separate id argument.
    QLOG_DEBUG(kLogTarget, "logic_config:update_schedule - id: {}", schedule.id);
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // The whole schedule is handed over, not just the changed fields.
    return commons::qhub::rest::send(std::move(*call), &ScheduleService::update_schedule, service, schedule);
}

UiResult<void> logic_config_delete_schedule(const qnly::session::Session& session, ScheduleService& service,
                                            std::uint8_t id) {
    QLOG_DEBUG(kLogTarget, "logic_config:delete_schedule - id: {}", id);
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // Only the id identifies what to delete; the schedule's other fields are not needed here.
    return commons::qhub::rest::send(std::move(*call), &ScheduleService::delete_schedule, service, id);
}

}  // namespace qnly::logic_config::interface::schedule
