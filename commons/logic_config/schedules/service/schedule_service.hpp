// The hub's schedules, cached. Runs of the logic engine look schedules up by
// id from the cache alone: a lookup never makes a request and never waits for one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logic/service/execution/services.hpp"
#include "commons/logic_config/schedules/schedule.hpp"
#include "commons/qhub/list_cache/hub_list_cache.hpp"

namespace commons::logic_config::schedules {

using commons::error::UiResult;
using commons::qhub::list_cache::Client;
using commons::qhub::list_cache::TokenData;
using commons::qhub::list_cache::WebUrl;

inline constexpr std::string_view kLogTarget = "commons::logic_config::schedules";

class ScheduleService final : public commons::logic::service::execution::ScheduleLookup {
  public:
    ScheduleService();

    // The cached list, fetched from "v1/schedules" when none is held.
    UiResult<std::vector<Schedule>> get_schedules(const Client& client, WebUrl base, TokenData tokens);
    UiResult<void> refresh_cache(const Client& client, WebUrl base, TokenData tokens);
    void clear_cache();

    // One hub call each, then a refresh; as for the modes, a refresh that
    // fails after the hub took the change is logged and the change succeeds.
    UiResult<void> add_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t type,
                                std::string name, std::int32_t value);
    // Sends the schedule exactly as given.
    UiResult<void> update_schedule(const Client& client, WebUrl base, TokenData tokens,
                                   const Schedule& schedule);
    UiResult<void> delete_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t id);

    // A copy of the first cached schedule with that id; none when the cache
    // holds none or no such schedule. Always succeeds.
    commons::error::Result<std::optional<Schedule>> get_schedule(std::uint8_t id) const override;

  private:
    UiResult<void> after_change(const Client& client, WebUrl base, TokenData tokens, UiResult<void> change);

    commons::qhub::list_cache::HubListCache<Schedule> cache_;
};

}  // namespace commons::logic_config::schedules
