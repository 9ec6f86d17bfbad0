/*
 * Makes the hub call from the session before the service is asked, so a session that yields no
 * call returns its error even if the list is cached. Otherwise `send` runs the service's
 * `get_timezones` with that call.
 */
#include "desktop/modules/interface/timezones.hpp"

#include "commons/logger/log.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::modules::interface {

UiResult<std::vector<commons::modules::timezones::Timezone>> modules_get_timezones(
    const qnly::session::Session& session, commons::modules::timezones::TimezoneService& service) {
    QLOG_DEBUG(kLogTarget, "modules:get_timezones");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return commons::qhub::rest::send(std::move(*call),
                                     &commons::modules::timezones::TimezoneService::get_timezones, service);
}

}  // namespace qnly::modules::interface
