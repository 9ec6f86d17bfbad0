// The hub connection commands and the connect core they share: each fills
// the session, then the core starts the hub session task, waits for its
// outcome and warms the schedule, operation-mode and time-zone caches.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commons/error/error.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/modules/interface/connect_gate.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/env_info.hpp"

namespace qnly::modules::interface {

using ConnectResult = std::expected<void, commons::error::Error>;

// What every connect command gets by injection besides the application handle.
struct ConnectionSet {
    qnly::session::Session& session;
    qnly::events::descriptor::EventsRepository& events;
    commons::logic::service::state::LogicBlockStateService& logic_state;
    commons::logic_config::schedules::ScheduleService& schedules;
    commons::logic_config::modes::OperationModeService& modes;
    commons::modules::timezones::TimezoneService& timezones;
};

// The process's one gate for the connect commands.
ConnectGate& connect_gate();

// The hub id must already be in the session.
ConnectResult connect(qnly::context::AppHandle& app, const ConnectionSet& set, commons::tls::WebUrl ws_url,
                      commons::tls::TokenData token_data);

ConnectResult qhub_connect(qnly::session::Session& session, qnly::events::descriptor::EventsRepository& events,
                           commons::logic::service::state::LogicBlockStateService& logic_state,
                           commons::logic_config::schedules::ScheduleService& schedules,
                           commons::logic_config::modes::OperationModeService& modes,
                           commons::modules::timezones::TimezoneService& timezones,
                           const qnly::settings::HubServerInfo& qhub, qnly::context::AppHandle& app);

ConnectResult qhub_signin(qnly::session::Session& session, qnly::events::descriptor::EventsRepository& events,
                          commons::logic::service::state::LogicBlockStateService& logic_state,
                          commons::logic_config::schedules::ScheduleService& schedules,
                          commons::logic_config::modes::OperationModeService& modes,
                          commons::modules::timezones::TimezoneService& timezones, qnly::context::AppHandle& app,
                          const std::string& host, std::uint16_t port, const std::string& username,
                          const std::string& password);

ConnectResult qhub_cloud_connect(qnly::session::Session& session,
                                 qnly::events::descriptor::EventsRepository& events,
                                 commons::logic::service::state::LogicBlockStateService& logic_state,
                                 commons::logic_config::schedules::ScheduleService& schedules,
                                 commons::logic_config::modes::OperationModeService& modes,
                                 commons::modules::timezones::TimezoneService& timezones,
                                 const std::optional<qnly::settings::HubServerInfo>& qhub,
                                 const std::optional<std::string>& token, qnly::context::AppHandle& app);

// False when it reconnected, true when there was nothing to do.
std::expected<bool, commons::error::Error> qhub_reconnect(
    qnly::session::Session& session, qnly::events::descriptor::EventsRepository& events,
    commons::logic::service::state::LogicBlockStateService& logic_state,
    commons::logic_config::schedules::ScheduleService& schedules,
    commons::logic_config::modes::OperationModeService& modes,
    commons::modules::timezones::TimezoneService& timezones, qnly::context::AppHandle& app);

void qhub_disconnect(qnly::session::Session& session, commons::logic_config::schedules::ScheduleService& schedules,
                     commons::logic_config::modes::OperationModeService& modes,
                     commons::modules::timezones::TimezoneService& timezones);

std::expected<qnly::settings::HubServerInfo, std::string> current_qhub_id(const qnly::session::Session& session);
std::expected<std::string, std::string> current_connection_info(const qnly::session::Session& session);

}  // namespace qnly::modules::interface
