// The operation-mode commands: the hub's mode list through the mode service's
// cache, and the changes to it, each followed by a refresh of the cache.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "desktop/session/session.hpp"

namespace qnly::logic_config::interface::mode {

inline constexpr std::string_view kLogTarget = "qnly::logic_config::interface::mode";
using commons::error::Error;
using commons::error::UiResult;
using commons::logic_config::modes::OperationMode;
using commons::logic_config::modes::OperationModeService;

UiResult<std::vector<OperationMode>> logic_config_get_modes(const qnly::session::Session& session,
                                                            OperationModeService& service);
UiResult<void> logic_config_add_mode(const qnly::session::Session& session, OperationModeService& service,
                                     std::string name);
UiResult<void> logic_config_update_mode_name(const qnly::session::Session& session,
                                             OperationModeService& service, std::uint8_t id,
                                             std::string name);
UiResult<void> logic_config_delete_mode(const qnly::session::Session& session, OperationModeService& service,
                                        std::uint8_t id);

}  // namespace qnly::logic_config::interface::mode
