/*
 * Carries out the operation-mode commands by one shared path: log the request, build a hub call
 * from the session, and hand that call to the REST sender with the service method to run. The
 * service comes in by reference and nothing is kept here between commands. A session that yields
 * no hub call ends the command before the service is involved.
 */
#include "desktop/logic_config/interface/mode.hpp"

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::logic_config::interface::mode {

UiResult<std::vector<OperationMode>> logic_config_get_modes(const qnly::session::Session& session,
                                                            OperationModeService& service) {
    QLOG_DEBUG(kLogTarget, "logic_config:get_modes");
    auto call = qnly::session::hub_call(session);
    // The error is moved out and wrapped again because the call's result type differs from the one
    // returned here.
    if (!call) return std::unexpected(std::move(call).error());
    // The call is given up to send, so each command has to build its own.
    return commons::qhub::rest::send(std::move(*call), &OperationModeService::get_modes, service);
}

UiResult<void> logic_config_add_mode(const qnly::session::Session& session, OperationModeService& service,
                                     std::string name) {
    // Unlike the rename command, this logs no name.
    QLOG_DEBUG(kLogTarget, "logic_config:add_mode");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return commons::qhub::rest::send(std::move(*call), &OperationModeService::add_mode, service,
                                     std::move(name));
}

UiResult<void> logic_config_update_mode_name(const qnly::session::Session& session,
                                             OperationModeService& service, std::uint8_t id,
                                             std::string name) {
    // Logged before the name is moved into send below; after that move its content could no longer
    // be relied on.
    QLOG_DEBUG(kLogTarget, "logic_config:update_mode_name - id: {}, name: {}", id, name);
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // The arguments after the service are handed over in the order id, then name.
    return commons::qhub::rest::send(std::move(*call), &OperationModeService::update_mode, service, id,
                                     std::move(name));
}

UiResult<void> logic_config_delete_mode(const qnly::session::Session& session, OperationModeService& service,
                                        std::uint8_t id) {
    QLOG_DEBUG(kLogTarget, "logic_config:delete_mode - id: {}", id);
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return commons::qhub::rest::send(std::move(*call), &OperationModeService::delete_mode, service, id);
}

}  // namespace qnly::logic_config::interface::mode
