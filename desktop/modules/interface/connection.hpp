// The hub connection commands: each connect command fills the session and
// hands over to the connect core; the others end or describe the connection.
// The connect commands run one at a time through the session's connect gate.
// A disconnect keeps `qhub_reconnect` from connecting until a connect or a
// sign-in, once it has filled the session, asks for the session again.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commons/error/error.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/modules/interface/connect.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/env_info.hpp"

namespace qnly::modules::interface {

using commons::error::TextResult;
using commons::error::UiResult;

UiResult<void> qhub_connect(const ConnectionSet& set, const qnly::settings::HubServerInfo& qhub,
                            qnly::context::AppHandle& app);

UiResult<void> qhub_signin(const ConnectionSet& set, qnly::context::AppHandle& app, const std::string& host,
                           std::uint16_t port, const std::string& username, const std::string& password);

UiResult<void> qhub_cloud_connect(const ConnectionSet& set,
                                  const std::optional<qnly::settings::HubServerInfo>& qhub,
                                  const std::optional<std::string>& token, qnly::context::AppHandle& app);

// False when it reconnected, true when there was nothing to do.
UiResult<bool> qhub_reconnect(const ConnectionSet& set, qnly::context::AppHandle& app);

void qhub_disconnect(qnly::session::Session& session,
                     commons::logic_config::schedules::ScheduleService& schedules,
                     commons::logic_config::modes::OperationModeService& modes,
                     commons::modules::timezones::TimezoneService& timezones);

TextResult<qnly::settings::HubServerInfo> current_qhub_id(const qnly::session::Session& session);
TextResult<std::string> current_connection_info(const qnly::session::Session& session);

}  // namespace qnly::modules::interface
