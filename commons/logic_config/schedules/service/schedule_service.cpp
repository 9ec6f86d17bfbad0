/*
 * Passes schedule calls to the hub and keeps the list it returns in one shared cache. A read goes
 * through the cache, which is given the hub's list call to fetch with. A change first makes its
 * own hub call and then hands the outcome to after_change, which decides whether to fetch the list
 * again. The lookup by id only inspects what the cache holds.
 */
#include "commons/logic_config/schedules/service/schedule_service.hpp"

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "commons/qhub/rest/modes_schedules.hpp"

namespace commons::logic_config::schedules {

namespace rest = commons::qhub::rest;

ScheduleService::ScheduleService() : cache_(&rest::get_schedules) {}

UiResult<std::vector<Schedule>> ScheduleService::get_schedules(const Client& client, WebUrl base,
                                                               TokenData tokens) {
    return cache_.get(client, std::move(base), std::move(tokens));
}

UiResult<void> ScheduleService::refresh_cache(const Client& client, WebUrl base, TokenData tokens) {
    return cache_.refresh(client, std::move(base), std::move(tokens));
}

void ScheduleService::clear_cache() { cache_.clear(); }

UiResult<void> ScheduleService::after_change(const Client& client, WebUrl base, TokenData tokens,
                                             UiResult<void> change) {
    // A refused change returns before the refresh, so the list held so far stays and no second
    // request is made.
    if (!change) return change;
    if (auto refreshed = refresh_cache(client, std::move(base), std::move(tokens)); !refreshed)
        QLOG_ERROR(kLogTarget, "Failed to refresh schedules cache after change: {}",
                   refreshed.error().display());
    return {};
}

UiResult<void> ScheduleService::add_schedule(const Client& client, WebUrl base, TokenData tokens,
                                             std::uint8_t type, std::string name, std::int32_t value) {
    // The base and tokens are passed as they are here and moved only in the next statement,
    // because the refresh needs them again. Moving them into this call could leave the refresh
    // without an address or tokens.
    auto change = rest::add_schedule(client, base, tokens, type, std::move(name), value);
    return after_change(client, std::move(base), std::move(tokens), std::move(change));
}

UiResult<void> ScheduleService::update_schedule(const Client& client, WebUrl base, TokenData tokens,
                                                const Schedule& schedule) {
    auto change = rest::update_schedule(client, base, tokens, schedule);
    return after_change(client, std::move(base), std::move(tokens), std::move(change));
}

UiResult<void> ScheduleService::delete_schedule(const Client& client, WebUrl base, TokenData tokens,
                                                std::uint8_t id) {
    auto change = rest::delete_schedule(client, base, tokens, id);
    return after_change(client, std::move(base), std::move(tokens), std::move(change));
}

commons::error::Result<std::optional<Schedule>> ScheduleService::get_schedule(std::uint8_t id) const {
    return cache_.inspect([id](const std::vector<Schedule>* list) -> std::optional<Schedule> {
        // A null pointer means that no list is held, unlike an empty list; the caller gets none in
        // both cases.
        if (list == nullptr) return std::nullopt;
        for (const Schedule& schedule : *list)
            if (schedule.id == id) return schedule;
        return std::nullopt;
    });
}

}  // namespace commons::logic_config::schedules
