// The deployment transaction in four commands, and the export of the logic:
// thin layers that take the session's credentials and hub id and hand them
// to the deployment service.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commons/error/error.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/service/deployment/deploy_service.hpp"
#include "desktop/session/session.hpp"

namespace qnly::logic::interface::deployment {

inline constexpr std::string_view kLogTarget = "qnly::logic::interface::deployment";
inline constexpr std::string_view kExportWithoutSession = "logic:get_full_config called with no session";

using commons::error::Error;
using commons::error::TextResult;
using commons::error::UiResult;
using commons::logic::service::deployment::LogicBlockDeployService;
using qnly::session::Session;

UiResult<std::uint8_t> logic_deploy_start(const Session& session, const LogicBlockDeployService& service);
UiResult<void> logic_deploy_config(std::uint8_t tx_id, const Session& session,
                                   const LogicBlockDeployService& service);
UiResult<void> logic_deploy_programs(std::uint8_t tx_id, const Session& session,
                                     const LogicBlockDeployService& service);
UiResult<void> logic_deploy_end(std::uint8_t tx_id, const Session& session,
                                const LogicBlockDeployService& service);

// The configuration the deployment sends, as the export file holds it.
TextResult<commons::json::Value> logic_get_full_config(const Session& session,
                                                       const LogicBlockDeployService& service);

}  // namespace qnly::logic::interface::deployment
