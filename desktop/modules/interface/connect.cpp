#include "desktop/modules/interface/connect.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "commons/concurrency/oneshot.hpp"
#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/modules/model/module.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/events/control/events_control.hpp"
#include "desktop/modules/interface/timezones.hpp"
#include "desktop/modules/service/module_service.hpp"

namespace qnly::modules::interface {

namespace {

using commons::error::Error;
using qnly::modules::service::MODULES_SERVICE;

constexpr std::chrono::milliseconds kDisconnectCheck{50};

// The message of an Other, the document's debug form of a Problem.
std::string display_text(const Error& error) {
    if (const auto* text = error.as_other()) return *text;
    return error.as_problem()->debug;
}

// One hub's modules and lists never show as another's: a connect to another
// hub than the last one forgets them first.
void forget_other_hub(const std::string& hub_id, const ConnectionSet& set) {
    if (!set.session.connect_gate().switch_hub(hub_id)) return;
    MODULES_SERVICE->write_registry([](state::ModuleRepository& registry) { registry.clear(); });
    set.schedules.clear_cache();
    set.modes.clear_cache();
    set.timezones.clear_cache();
}

template <class Get>
void warm(std::string_view what, Get&& get) {
    if (auto list = std::forward<Get>(get)(); !list)
        QLOG_ERROR(kLogTarget, "Failed to populate {} cache after connect: {}", what,
                   display_text(list.error()));
}

// The caches of the hub just connected; a failure is only logged.
void warm_caches(const ConnectionSet& set, const commons::tls::TokenData& tokens) {
    auto& session = set.session;
    const auto client = session.client();
    warm("schedules", [&] { return set.schedules.get_schedules(client, session.get_url(), tokens); });
    warm("operation modes", [&] { return set.modes.get_modes(client, session.get_url(), tokens); });
    warm("timezones", [&] { return set.timezones.get_timezones(client, session.get_url(), tokens); });
}

}  // namespace

UiResult<void> connect(qnly::context::AppHandle& app, const ConnectionSet& set, commons::tls::WebUrl ws_url,
                       commons::tls::TokenData token_data) {
    auto& session = set.session;
    auto& gate = session.connect_gate();
    session.set_ws_url(ws_url);
    const auto hub_id = session.get_qhub_id();
    if (!hub_id) {
        QLOG_ERROR(kLogTarget, "qhub_id in session is required.");
        return std::unexpected(Error::other("unexpected error"));
    }
    forget_other_hub(*hub_id, set);
    set.logic_state.init_repositories(*hub_id);
    if (!set.events.sender().send(qnly::events::descriptor::EventsControl::clear()))
        QLOG_ERROR(kLogTarget, "sending on a closed channel");

    auto refresh_url = session.get_url();
    refresh_url.set_path("v1/auth/refresh");
    auto [outcome_tx, outcome_rx] = commons::concurrency::oneshot<service::ConnectOutcome>();
    auto on_module = [&app](const commons::modules::model::Module& module) {
        try {
            app.emit("device", commons::json::write(module));
        } catch (const std::exception& e) {
            QLOG_ERROR(kLogTarget, "{}", e.what());
        }
    };
    auto on_disconnected = [&app] {
        try {
            app.emit("disconnected", commons::json::Value());
        } catch (const std::exception& e) {
            QLOG_ERROR(kLogTarget, "{}", e.what());
        }
    };
    const std::uint64_t disconnects = gate.disconnects();
    auto started = MODULES_SERVICE->connect(std::move(ws_url), std::move(refresh_url), set.events.sender(),
                                            std::move(on_module), std::move(on_disconnected),
                                            session.client(), token_data, std::move(outcome_tx));
    if (!started) return std::unexpected(Error::other(started.error().message()));

    // No time limit of its own (the session task bounds the attempt), but a
    // requested disconnect must not wait for that bound.
    // A later connect stops this one through the gate's abort scope.
    const auto replaced = commons::tls::current_abort_token();
    auto outcome = outcome_rx.recv_for(kDisconnectCheck);
    while (!outcome && outcome.error() == commons::concurrency::OneshotError::Timeout &&
           gate.disconnects() == disconnects && !replaced.stop_requested())
        outcome = outcome_rx.recv_for(kDisconnectCheck);
    // A disconnect asked for meanwhile wins over this connect.
    if (gate.disconnects() != disconnects) {
        if (outcome && *outcome) MODULES_SERVICE->disconnect();
        QLOG_INFO(kLogTarget, "disconnected during connect");
        return std::unexpected(Error::other("disconnected during connect"));
    }
    if (!outcome && replaced.stop_requested()) {
        QLOG_INFO(kLogTarget, "replaced by a later connect");
        return std::unexpected(Error::other("replaced by a later connect"));
    }
    if (!outcome) {
        QLOG_ERROR(kLogTarget, "channel closed");
        return std::unexpected(
            commons::qhub::problem::into_error(commons::qhub::problem::ProblemDetails::new_(500)));
    }
    if (!*outcome) {
        QLOG_ERROR(kLogTarget, "{}", display_text(outcome->error()));
        return std::unexpected(std::move(*outcome).error());
    }
    QLOG_INFO(kLogTarget, "Successfully connected to qhub");

    // The session's tokens may have been rotated while connecting: warm up with those.
    warm_caches(set, **outcome);
    return {};
}

}  // namespace qnly::modules::interface
