// The connect core the connect commands share: it starts the hub session task
// over what the command put into the session, waits for its outcome and then
// warms the schedule, operation-mode and time-zone caches.
#pragma once

#include <expected>

#include "commons/error/error.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/session/session.hpp"

namespace qnly::modules::interface {

using commons::error::UiResult;

// What every connect command gets by injection besides the application handle.
struct ConnectionSet {
    qnly::session::Session& session;
    qnly::events::descriptor::EventsRepository& events;
    commons::logic::service::state::LogicBlockStateService& logic_state;
    commons::logic_config::schedules::ScheduleService& schedules;
    commons::logic_config::modes::OperationModeService& modes;
    commons::modules::timezones::TimezoneService& timezones;
};

// The hub id must already be in the session. Runs inside the session's
// connect gate, which the commands enter.
UiResult<void> connect(qnly::context::AppHandle& app, const ConnectionSet& set, commons::tls::WebUrl ws_url,
                       commons::tls::TokenData token_data);

}  // namespace qnly::modules::interface
