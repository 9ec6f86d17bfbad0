// The events command: the hub's stored events fetched over REST and handed
// to the incident task, which answers with the connection's incident list.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commons/error/error.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/session/session.hpp"

namespace qnly::events::interface {

using commons::error::UiResult;

inline constexpr std::string_view kLogTarget = "qnly::events::interface";
inline constexpr std::string_view kRetrieveFailed = "failed to retrieve events";
inline constexpr std::string_view kChannelClosed = "channel closed";

// "lang" is required by the argument check but does not change the answer:
// incidents are described in the incident task's language. Sends nothing
// without a signed-in session.
UiResult<descriptor::IncidentList> events_get_all(const qnly::session::Session& session,
                                                  const descriptor::EventsRepository& repository,
                                                  std::string_view lang);

}  // namespace qnly::events::interface
