// The hub's operation modes and schedules, and the time zones schedules use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commons/logic_config/modes/operation_mode.hpp"
#include "commons/logic_config/schedules/schedule.hpp"
#include "commons/modules/timezones/timezone.hpp"
#include "commons/qhub/rest/exchange.hpp"

namespace commons::qhub::rest {

// Declares the calls that list and edit the hub's operation modes and schedules and list its time
// zones. Each one takes the client by reference and the base URL and tokens by value, so a caller
// making several calls passes copies. Modes and schedules are addressed by 8-bit numbers, and
// failures come back in the UiResult.
UiResult<std::vector<commons::logic_config::modes::OperationMode>> get_operation_modes(const Client& client,
                                                                                       WebUrl base,
                                                                                       TokenData tokens);
UiResult<void> add_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::string name);
// Replaces the name only; the number that identifies the mode stays as it was.
UiResult<void> update_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode,
                                     std::string name);
UiResult<void> delete_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode);
UiResult<std::vector<commons::logic_config::schedules::Schedule>> get_schedules(const Client& client,
                                                                                WebUrl base,
                                                                                TokenData tokens);
// Takes no entries: a schedule is created from type, name and value, and its entries follow
// through update_schedule.
UiResult<void> add_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t type,
                            std::string name, std::int32_t value);
// The whole schedule, entries included, is the body.
UiResult<void> update_schedule(const Client& client, WebUrl base, TokenData tokens,
                               const commons::logic_config::schedules::Schedule& schedule);
// Takes the schedule's number, unlike update_schedule, which takes the whole record.
UiResult<void> delete_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t schedule);
UiResult<std::vector<commons::modules::timezones::Timezone>> get_timezones(const Client& client, WebUrl base,
                                                                           TokenData tokens);

}  // namespace commons::qhub::rest
