// The time-zone command: the hub's list through the time-zone service's cache.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "desktop/session/session.hpp"

namespace qnly::modules::interface {

using commons::error::UiResult;

inline constexpr std::string_view kLogTarget = "qnly::modules::interface";

UiResult<std::vector<commons::modules::timezones::Timezone>> modules_get_timezones(
    const qnly::session::Session& session, commons::modules::timezones::TimezoneService& service);

}  // namespace qnly::modules::interface
