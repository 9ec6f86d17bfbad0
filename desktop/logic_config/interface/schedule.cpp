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
    return service.get_schedules(call->client, std::move(call->base), std::move(call->tokens));
}

UiResult<void> logic_config_add_schedule(const qnly::session::Session& session, ScheduleService& service,
                                         std::uint8_t schedule_type, std::string name, std::int32_t value) {
    QLOG_DEBUG(kLogTarget, "logic_config:add_schedule");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return service.add_schedule(call->client, std::move(call->base), std::move(call->tokens), schedule_type,
                                std::move(name), value);
}

UiResult<void> logic_config_update_schedule(const qnly::session::Session& session, ScheduleService& service,
                                            Schedule schedule) {
    QLOG_DEBUG(kLogTarget, "logic_config:update_schedule - id: {}", schedule.id);
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return service.update_schedule(call->client, std::move(call->base), std::move(call->tokens), schedule);
}

UiResult<void> logic_config_delete_schedule(const qnly::session::Session& session, ScheduleService& service,
                                            std::uint8_t id) {
    QLOG_DEBUG(kLogTarget, "logic_config:delete_schedule - id: {}", id);
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return service.delete_schedule(call->client, std::move(call->base), std::move(call->tokens), id);
}

}  // namespace qnly::logic_config::interface::schedule
