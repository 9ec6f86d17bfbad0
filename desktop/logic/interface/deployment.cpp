/*
 * Carries a logic deployment to the hub step by step and exports the same logic locally. Each
 * deploy command first builds a hub call from the session and returns that error before the
 * service is reached; otherwise the call is moved into the service. The start command yields the
 * transaction number, which the caller passes to the later steps, since nothing is remembered
 * here. The export makes no hub call and needs just the hub id.
 */
#include "desktop/logic/interface/deployment.hpp"

#include <utility>

#include "commons/logger/log.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::logic::interface::deployment {

using qnly::session::hub_call;

UiResult<std::uint8_t> logic_deploy_start(const Session& session, const LogicBlockDeployService& service) {
    QLOG_INFO(kLogTarget, "logic:deploy_start");
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return service.deploy_start(std::move(*call));
}

UiResult<void> logic_deploy_config(std::uint8_t tx_id, const Session& session,
                                   const LogicBlockDeployService& service) {
    // The log calls this step "logic:update_qhub", so search for that text and not for the
    // function's name.
    QLOG_INFO(kLogTarget, "logic:update_qhub");
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // The hub id goes on as the optional the session returns; an unset one is not turned away
    // here.
    return service.deploy(std::move(*call), session.get_qhub_id(), tx_id);
}

UiResult<void> logic_deploy_programs(std::uint8_t tx_id, const Session& session,
                                     const LogicBlockDeployService& service) {
    QLOG_INFO(kLogTarget, "logic:deploy_programs");
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return service.deploy_programs(std::move(*call), session.get_qhub_id(), tx_id);
}

UiResult<void> logic_deploy_end(std::uint8_t tx_id, const Session& session,
                                const LogicBlockDeployService& service) {
    QLOG_INFO(kLogTarget, "logic:deploy_end");
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return service.deploy_end(std::move(*call), tx_id);
}

TextResult<commons::json::Value> logic_get_full_config(const Session& session,
                                                       const LogicBlockDeployService& service) {
    QLOG_INFO(kLogTarget, "logic:get_full_config");
    const auto hub_id = session.get_qhub_id();
    if (!hub_id) return std::unexpected(std::string(kExportWithoutSession));
    auto config = service.get_config(*hub_id);
    if (!config) return std::unexpected(config.error().message());
    return std::move(*config);
}

}  // namespace qnly::logic::interface::deployment
