#include "desktop/modules/interface/connection.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "commons/cloud/urls.hpp"
#include "commons/concurrency/oneshot.hpp"
#include "commons/installation/installation.hpp"
#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/modules/model/module.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/qhub/rest/addresses.hpp"
#include "commons/qhub/rest/sign_in.hpp"
#include "commons/qhub/token/token.hpp"
#include "commons/text/parse_int.hpp"
#include "commons/tls/url.hpp"
#include "desktop/context/managed_state.hpp"
#include "desktop/events/control/events_control.hpp"
#include "desktop/modules/interface/timezones.hpp"
#include "desktop/modules/service/module_service.hpp"

namespace qnly::modules::interface {

namespace {

using commons::error::Error;
using qnly::modules::service::MODULES_SERVICE;

constexpr std::string_view kNotConnected = "not connected to QHUB";
constexpr std::chrono::milliseconds kDisconnectCheck{50};

std::unexpected<Error> other(std::string text) { return std::unexpected(Error::other(std::move(text))); }

std::unexpected<Error> status_problem(std::uint16_t status) {
    return std::unexpected(
        commons::qhub::problem::into_error(commons::qhub::problem::ProblemDetails::new_(status)));
}

// The message of an Other, the document's debug form of a Problem.
std::string display_text(const Error& error) {
    if (const auto* text = error.as_other()) return *text;
    return error.as_problem()->debug;
}

// Four decimal parts 0-255, no leading zeros, no blanks.
std::optional<commons::qhub::Ipv4Octets> parse_ipv4(std::string_view text) {
    if (!commons::tls::is_ipv4_literal(text)) return std::nullopt;
    commons::qhub::Ipv4Octets octets{};
    std::size_t part = 0;
    unsigned value = 0;
    for (char c : text) {
        if (c == '.') {
            octets[part++] = static_cast<std::uint8_t>(value);
            value = 0;
        } else {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
    }
    octets[part] = static_cast<std::uint8_t>(value);
    return octets;
}

// One hub's modules and lists never show as another's: a connect to another
// hub than the last one forgets them first.
void forget_other_hub(const std::string& hub_id, const ConnectionSet& set) {
    static std::mutex mutex;
    static std::optional<std::string> last;
    std::lock_guard lock(mutex);
    if (last && *last != hub_id) {
        MODULES_SERVICE->write_registry([](state::ModuleRepository& registry) { registry.clear(); });
        set.schedules.clear_cache();
        set.modes.clear_cache();
        set.timezones.clear_cache();
    }
    last = hub_id;
}

template <class Get>
void warm(std::string_view what, Get&& get) {
    if (auto list = std::forward<Get>(get)(); !list)
        QLOG_ERROR(kLogTarget, "Failed to populate {} cache after connect: {}", what,
                   display_text(list.error()));
}

ConnectResult connect_core(qnly::context::AppHandle& app, const ConnectionSet& set,
                           commons::tls::WebUrl ws_url, commons::tls::TokenData token_data) {
    auto& session = set.session;
    session.set_ws_url(ws_url);
    const auto hub_id = session.get_qhub_id();
    if (!hub_id) {
        QLOG_ERROR(kLogTarget, "qhub_id in session is required.");
        return other("unexpected error");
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
    const std::uint64_t disconnects = connect_gate().disconnects();
    auto started = MODULES_SERVICE->connect(std::move(ws_url), std::move(refresh_url), set.events.sender(),
                                            std::move(on_module), std::move(on_disconnected),
                                            session.client(), token_data, std::move(outcome_tx));
    if (!started) return other(started.error().message());

    // No time limit of its own (the session task bounds the attempt), but a
    // requested disconnect must not wait for that bound.
    auto outcome = outcome_rx.recv_for(kDisconnectCheck);
    while (!outcome && outcome.error() == commons::concurrency::OneshotError::Timeout &&
           connect_gate().disconnects() == disconnects)
        outcome = outcome_rx.recv_for(kDisconnectCheck);
    // A disconnect asked for meanwhile wins over this connect.
    if (connect_gate().disconnects() != disconnects) {
        if (outcome && *outcome) MODULES_SERVICE->disconnect();
        QLOG_INFO(kLogTarget, "disconnected during connect");
        return other("disconnected during connect");
    }
    if (!outcome) {
        QLOG_ERROR(kLogTarget, "channel closed");
        return status_problem(500);
    }
    if (!*outcome) {
        QLOG_ERROR(kLogTarget, "{}", display_text(outcome->error()));
        return std::unexpected(std::move(*outcome).error());
    }
    QLOG_INFO(kLogTarget, "Successfully connected to qhub");

    // The session's tokens may have been rotated while connecting: warm up with those.
    const commons::tls::TokenData tokens = std::move(**outcome);
    const auto client = session.client();
    warm("schedules", [&] { return set.schedules.get_schedules(client, session.get_url(), tokens); });
    warm("operation modes", [&] { return set.modes.get_modes(client, session.get_url(), tokens); });
    warm("timezones", [&] { return set.timezones.get_timezones(client, session.get_url(), tokens); });
    return {};
}

// The hub and user a saved environment names; no tokens in the text.
std::string describe(const qnly::session::Session& session) {
    return fmt::format("qhub_id: {}, user: {}, url: {}, ws_url: {}",
                       commons::json::debug_quoted(session.get_qhub_id().value_or("")),
                       commons::json::debug_quoted(session.get_user().value_or("")),
                       session.get_url().to_string(), session.get_ws_url().to_string());
}

}  // namespace

ConnectGate& connect_gate() {
    static ConnectGate gate;
    return gate;
}

ConnectResult connect(qnly::context::AppHandle& app, const ConnectionSet& set, commons::tls::WebUrl ws_url,
                      commons::tls::TokenData token_data) {
    return connect_core(app, set, std::move(ws_url), std::move(token_data));
}

ConnectResult qhub_connect(qnly::session::Session& session,
                           qnly::events::descriptor::EventsRepository& events,
                           commons::logic::service::state::LogicBlockStateService& logic_state,
                           commons::logic_config::schedules::ScheduleService& schedules,
                           commons::logic_config::modes::OperationModeService& modes,
                           commons::modules::timezones::TimezoneService& timezones,
                           const qnly::settings::HubServerInfo& qhub, qnly::context::AppHandle& app) {
    const ConnectionSet set{session, events, logic_state, schedules, modes, timezones};
    return connect_gate().run_connect([&]() -> ConnectResult {
        QLOG_INFO(kLogTarget, "qhub_connect {}", commons::json::debug(qhub));
        const auto ip = parse_ipv4(qhub.address);
        if (!ip) return other("invalid IPv4 address");
        auto tokens = session.get_token_data(qhub.id, qhub.user);
        if (!tokens) {
            QLOG_WARN(kLogTarget, "Unable to get session token");
            return status_problem(401);
        }
        auto base = commons::qhub::rest::get_hub_url(*ip, 443);
        if (!base) return other(base.error().message());
        session.set_url(std::move(*base));
        auto ws_url = commons::qhub::get_ws_url({*ip, 443});
        if (!ws_url) return other(ws_url.error().message());
        return connect_core(app, set, std::move(*ws_url), std::move(*tokens));
    });
}

ConnectResult qhub_signin(qnly::session::Session& session, qnly::events::descriptor::EventsRepository& events,
                          commons::logic::service::state::LogicBlockStateService& logic_state,
                          commons::logic_config::schedules::ScheduleService& schedules,
                          commons::logic_config::modes::OperationModeService& modes,
                          commons::modules::timezones::TimezoneService& timezones,
                          qnly::context::AppHandle& app, const std::string& host, std::uint16_t port,
                          const std::string& username, const std::string& password) {
    const ConnectionSet set{session, events, logic_state, schedules, modes, timezones};
    return connect_gate().run_connect([&]() -> ConnectResult {
        QLOG_INFO(kLogTarget, "qhub_signin {}:{} as {}", host, port, commons::json::debug_quoted(username));
        const auto ip = parse_ipv4(host);
        if (!ip) return other("invalid IPv4 address");
        auto base = commons::qhub::rest::get_hub_url(*ip, port);
        if (!base) return other(base.error().message());
        auto signed_in = commons::qhub::rest::auth(session.client(), *base, username, password);
        if (!signed_in) return std::unexpected(std::move(signed_in).error());
        auto access = commons::qhub::token::AccessToken::from_text(signed_in->access_token);
        if (!access) return other(access.error().message());
        session.set_user(username);
        session.update(*base, std::move(signed_in->refresh_token), *access, host);
        auto tokens = session.to_token_data();
        if (!tokens) return other("session not initialized");
        auto ws_url = commons::qhub::get_ws_url({*ip, port});
        if (!ws_url) return other(ws_url.error().message());
        return connect_core(app, set, std::move(*ws_url), std::move(*tokens));
    });
}

ConnectResult qhub_cloud_connect(qnly::session::Session& session,
                                 qnly::events::descriptor::EventsRepository& events,
                                 commons::logic::service::state::LogicBlockStateService& logic_state,
                                 commons::logic_config::schedules::ScheduleService& schedules,
                                 commons::logic_config::modes::OperationModeService& modes,
                                 commons::modules::timezones::TimezoneService& timezones,
                                 const std::optional<qnly::settings::HubServerInfo>& qhub,
                                 const std::optional<std::string>& token, qnly::context::AppHandle& app) {
    const ConnectionSet set{session, events, logic_state, schedules, modes, timezones};
    return connect_gate().run_connect([&]() -> ConnectResult {
        QLOG_INFO(kLogTarget, "qhub_cloud_connect");
        if (qhub) {
            if (!session.get_token_data(qhub->id, qhub->user)) {
                QLOG_WARN(kLogTarget, "Unable to get session token");
                return status_problem(401);
            }
        } else if (token) {
            auto decoded = commons::qhub::token::RefToken::from_text(*token);
            if (!decoded) return other("invalid token");
            session.set_refresh_token(*token);
            session.set_qhub_id(decoded->get_qhub_id());
            session.set_user(decoded->get_user());
            if (!session.get_token_data(decoded->get_qhub_id(), decoded->get_user())) {
                QLOG_WARN(kLogTarget, "Unable to get session token");
                return status_problem(401);
            }
        } else {
            return other("either token or qhub_id required");
        }
        auto tokens = session.to_token_data();
        if (!tokens) return other("session not initialized");
        std::optional<std::string> relay;
        if (auto installation = app.state().try_get<commons::installation::Installation>())
            relay = installation->cloud_relay;
        auto ws_url = commons::cloud::get_ws_url(relay);
        if (!ws_url) return other(ws_url.error().message());
        auto rest_url = commons::cloud::get_rest_url(relay);
        if (!rest_url) return other(rest_url.error().message());
        session.set_url(std::move(*rest_url));
        return connect_core(app, set, std::move(*ws_url), std::move(*tokens));
    });
}

std::expected<bool, commons::error::Error> qhub_reconnect(
    qnly::session::Session& session, qnly::events::descriptor::EventsRepository& events,
    commons::logic::service::state::LogicBlockStateService& logic_state,
    commons::logic_config::schedules::ScheduleService& schedules,
    commons::logic_config::modes::OperationModeService& modes,
    commons::modules::timezones::TimezoneService& timezones, qnly::context::AppHandle& app) {
    const ConnectionSet set{session, events, logic_state, schedules, modes, timezones};
    return connect_gate().run_reconnect([&]() -> ConnectGate::Answer {
        if (session.is_disconnect_intentional()) return true;
        QLOG_DEBUG(kLogTarget, "reconnecting to qhub... {}", describe(session));
        auto ws_url = session.get_ws_url();
        const auto hub_id = session.get_qhub_id();
        if (!hub_id) {
            QLOG_ERROR(kLogTarget, "qhub_id in session is required.");
            return true;
        }
        const auto user = session.get_user();
        if (!user) {
            QLOG_ERROR(kLogTarget, "user in session is required.");
            return true;
        }
        auto tokens = session.get_token_data(*hub_id, *user);
        if (!tokens) {
            QLOG_ERROR(kLogTarget, "token in session is required.");
            return true;
        }
        auto connected = connect_core(app, set, std::move(ws_url), std::move(*tokens));
        if (!connected) return std::unexpected(std::move(connected).error());
        return false;
    });
}

void qhub_disconnect(qnly::session::Session& session,
                     commons::logic_config::schedules::ScheduleService& schedules,
                     commons::logic_config::modes::OperationModeService& modes,
                     commons::modules::timezones::TimezoneService& timezones) {
    connect_gate().note_disconnect();
    session.invalidate(true);
    MODULES_SERVICE->disconnect();
    schedules.clear_cache();
    modes.clear_cache();
    timezones.clear_cache();
}

std::expected<qnly::settings::HubServerInfo, std::string> current_qhub_id(
    const qnly::session::Session& session) {
    auto hub_id = session.get_qhub_id();
    if (!hub_id) return std::unexpected(std::string(kNotConnected));
    return qnly::settings::HubServerInfo{
        .address = "", .alias = "", .user = session.get_user().value_or(""), .id = std::move(*hub_id)};
}

std::expected<std::string, std::string> current_connection_info(const qnly::session::Session& session) {
    const auto hub_id = session.get_qhub_id();
    if (!hub_id) return std::unexpected(std::string(kNotConnected));
    const auto url = session.get_url();
    const std::string host =
        url.host_kind() == commons::tls::WebUrl::HostKind::Ipv6 ? "[" + url.host() + "]" : url.host();
    auto label = MODULES_SERVICE->read_registry([&](const state::ModuleRepository& registry) {
        return registry.get_module_label(commons::modules::model::ModuleId(*hub_id));
    });
    return fmt::format("{} ({})", label.value_or(*hub_id), host);
}

}  // namespace qnly::modules::interface
