/*
 * Passes reads and clears on to one list cache, whose fetch function is fixed at construction; the
 * hub is asked only when no list is held, and a failed fetch reaches the caller uncached.
 */
#include "commons/modules/timezones/service/timezone_service.hpp"

#include "commons/qhub/rest/modes_schedules.hpp"

namespace commons::modules::timezones {

TimezoneService::TimezoneService() : cache_(&commons::qhub::rest::get_timezones) {}

UiResult<std::vector<Timezone>> TimezoneService::get_timezones(const Client& client, WebUrl base,
                                                               TokenData tokens) {
    return cache_.get(client, std::move(base), std::move(tokens));
}

void TimezoneService::clear_cache() { cache_.clear(); }

}  // namespace commons::modules::timezones
