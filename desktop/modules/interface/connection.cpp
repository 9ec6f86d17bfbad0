/*
 * Carries out the commands that connect to a hub, locally or through the cloud, reconnect or
 * disconnect, and answers who is connected. The connecting commands run their bodies inside the
 * session's connect gate and finish in connect(), which takes the hub id, base URL and client from
 * the session, so these must be stored before it is called. A disconnect does not enter the gate
 * that way; it raises a signal there that a running connect looks for. The two queries only read
 * the session and, for the label, the module registry.
 */
#include "desktop/modules/interface/connection.hpp"

#include <utility>

#include <fmt/format.h>

#include "commons/cloud/urls.hpp"
#include "commons/installation/installation.hpp"
#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/qhub/rest/addresses.hpp"
#include "commons/qhub/rest/sign_in.hpp"
#include "commons/qhub/token/token.hpp"
#include "commons/text/ipv4.hpp"
#include "desktop/context/managed_state.hpp"
#include "desktop/modules/interface/timezones.hpp"
#include "desktop/modules/service/module_service.hpp"

namespace qnly::modules::interface {

namespace {

using commons::error::Error;
using qnly::modules::service::MODULES_SERVICE;

constexpr std::string_view kNotConnected = "not connected to QHUB";
// The connect commands' own text, not the parser's: the page shows it as is.
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";

std::unexpected<Error> other(std::string text) { return std::unexpected(Error::other(std::move(text))); }

// Wraps the status as a problem rather than a plain text, so the caller gets a structured error; a
// missing session token is reported this way as 401.
std::unexpected<Error> status_problem(std::uint16_t status) {
    return std::unexpected(
        commons::qhub::problem::into_error(commons::qhub::problem::ProblemDetails::new_(status)));
}

// A connect asked for after a sign-out wants the session again: once the
// session holds the hub's tokens, the sign-out no longer stops a reconnect.
// A disconnect asked for since the connect was wins over it.
UiResult<void> resume(qnly::session::Session& session, std::uint64_t disconnects_before) {
    // The count has to be one taken before the gate was entered, or a disconnect that came during
    // the wait would go unnoticed.
    if (session.note_connect(disconnects_before)) return {};
    QLOG_INFO(kLogTarget, "disconnected during connect");
    return other("disconnected during connect");
}

// The hub and user a saved environment names; no tokens in the text.
std::string describe(const qnly::session::Session& session) {
    // A missing hub id or user is logged as empty text, so this also works on a half-filled
    // session.
    return fmt::format("qhub_id: {}, user: {}, url: {}, ws_url: {}",
                       commons::json::debug_quoted(session.get_qhub_id().value_or("")),
                       commons::json::debug_quoted(session.get_user().value_or("")),
                       session.get_url().to_string(), session.get_ws_url().to_string());
}

}  // namespace

UiResult<void> qhub_connect(const ConnectionSet& set, const qnly::settings::HubServerInfo& qhub,
                            qnly::context::AppHandle& app) {
    auto& session = set.session;
    // Taken before the gate is entered. If it is 4 here and a disconnect arrives before the body
    // gets to resume(), the older 4 is what lets that disconnect win.
    const std::uint64_t disconnects = session.connect_gate().disconnects();
    return session.connect_gate().run_connect([&]() -> UiResult<void> {
        QLOG_INFO(kLogTarget, "qhub_connect {}", commons::json::debug(qhub));
        const auto ip = commons::text::parse_ipv4(qhub.address);
        if (!ip) return other(std::string(kInvalidIpv4));
        // Looked up before the session's URL is replaced, so a hub without stored tokens ends in
        // 401 with the old URL still in place.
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
        // Comes after the checks that can fail and right before connect(), so a bad address or a
        // missing token does not undo an earlier sign-out.
        if (auto resumed = resume(session, disconnects); !resumed) return resumed;
        return connect(app, set, std::move(*ws_url), std::move(*tokens));
    });
}

UiResult<void> qhub_signin(const ConnectionSet& set, qnly::context::AppHandle& app, const std::string& host,
                           std::uint16_t port, const std::string& username, const std::string& password) {
    auto& session = set.session;
    return session.connect_gate().run_connect([&]() -> UiResult<void> {
        QLOG_INFO(kLogTarget, "qhub_signin {}:{} as {}", host, port, commons::json::debug_quoted(username));
        const auto ip = commons::text::parse_ipv4(host);
        if (!ip) return other(std::string(kInvalidIpv4));
        auto base = commons::qhub::rest::get_hub_url(*ip, port);
        if (!base) return other(base.error().message());
        // Nothing has been stored in the session by this point, so a refused user name or password
        // leaves the previous hub's data as it was.
        auto signed_in = commons::qhub::rest::auth(session.client(), *base, username, password);
        if (!signed_in) return std::unexpected(std::move(signed_in).error());
        // The access token is parsed before sign_in() is called, so an unreadable one is reported
        // without the session being changed.
        auto access = commons::qhub::token::AccessToken::from_text(signed_in->access_token);
        if (!access) return other(access.error().message());
        // The session receives the base URL here together with the tokens, which is why no
        // set_url() call follows as in the other connects.
        auto tokens = session.sign_in(username, *base, std::move(signed_in->refresh_token), *access, host);
        if (!tokens) return other("session not initialized");
        auto ws_url = commons::qhub::get_ws_url({*ip, port});
        if (!ws_url) return other(ws_url.error().message());
        return connect(app, set, std::move(*ws_url), std::move(*tokens));
    });
}

// A given hub takes precedence: the token is looked at only when there is no hub, and having
// neither is an error.
UiResult<void> qhub_cloud_connect(const ConnectionSet& set,
                                  const std::optional<qnly::settings::HubServerInfo>& qhub,
                                  const std::optional<std::string>& token, qnly::context::AppHandle& app) {
    auto& session = set.session;
    const std::uint64_t disconnects = session.connect_gate().disconnects();
    return session.connect_gate().run_connect([&]() -> UiResult<void> {
        QLOG_INFO(kLogTarget, "qhub_cloud_connect");
        if (qhub) {
            // Just the success of the lookup matters here. The tokens passed to connect() are read
            // from the session further down, in one place for both branches.
            if (!session.get_token_data(qhub->id, qhub->user)) {
                QLOG_WARN(kLogTarget, "Unable to get session token");
                return status_problem(401);
            }
        } else if (token) {
            // Decoded before anything is stored, so an unreadable token leaves the session alone.
            // The hub id and user are then taken from the token itself, since the caller gives
            // neither.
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
        // Stays empty when no installation is registered with the application; both URL builders
        // below receive it in that state as well.
        std::optional<std::string> relay;
        if (auto installation = app.state().try_get<commons::installation::Installation>())
            relay = installation->cloud_relay;
        auto ws_url = commons::cloud::get_ws_url(relay);
        if (!ws_url) return other(ws_url.error().message());
        auto rest_url = commons::cloud::get_rest_url(relay);
        if (!rest_url) return other(rest_url.error().message());
        // Both URLs exist by now, so a failure to build either one has left the session's URL
        // untouched.
        session.set_url(std::move(*rest_url));
        if (auto resumed = resume(session, disconnects); !resumed) return resumed;
        return connect(app, set, std::move(*ws_url), std::move(*tokens));
    });
}

// The body answers true when it gives up without trying, because of a deliberate disconnect or a
// session that lacks hub id, user or tokens. It answers false once connected, and an error means
// the attempt itself failed.
UiResult<bool> qhub_reconnect(const ConnectionSet& set, qnly::context::AppHandle& app) {
    auto& session = set.session;
    return session.connect_gate().run_reconnect([&]() -> qnly::session::ConnectGate::ReconnectAnswer {
        // Asked inside the gate, so a sign-out that happened while this call was waiting to enter
        // still counts.
        if (session.is_disconnect_intentional()) return true;
        QLOG_DEBUG(kLogTarget, "reconnecting to qhub... {}", describe(session));
        // connect() stored this URL on the previous attempt, so a reconnect takes the same route,
        // local or cloud, without having to know which.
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
        auto connected = connect(app, set, std::move(ws_url), std::move(*tokens));
        if (!connected) return std::unexpected(std::move(connected).error());
        return false;
    });
}

void qhub_disconnect(qnly::session::Session& session,
                     commons::logic_config::schedules::ScheduleService& schedules,
                     commons::logic_config::modes::OperationModeService& modes,
                     commons::modules::timezones::TimezoneService& timezones) {
    // Noted first, so that a connect still waiting for its outcome sees the changed count at its
    // next check and gives up instead of finishing after the disconnect.
    session.connect_gate().note_disconnect();
    session.invalidate(true);
    MODULES_SERVICE->disconnect();
    // The caches are emptied even if the same hub comes next, a case in which connect() would keep
    // them. The module registry is not cleared here; that happens when a connect switches to
    // another hub.
    schedules.clear_cache();
    modes.clear_cache();
    timezones.clear_cache();
}

TextResult<qnly::settings::HubServerInfo> current_qhub_id(const qnly::session::Session& session) {
    auto hub_id = session.get_qhub_id();
    if (!hub_id) return std::unexpected(std::string(kNotConnected));
    // The session supplies just the id and the user, so address and alias are left empty, and a
    // missing user becomes empty text rather than an error.
    return qnly::settings::HubServerInfo{
        .address = "", .alias = "", .user = session.get_user().value_or(""), .id = std::move(*hub_id)};
}

TextResult<std::string> current_connection_info(const qnly::session::Session& session) {
    const auto hub_id = session.get_qhub_id();
    if (!hub_id) return std::unexpected(std::string(kNotConnected));
    const auto url = session.get_url();
    // A literal IPv6 host gets its square brackets, as in a URL, so its colons are not taken for a
    // port separator.
    const std::string host =
        url.host_kind() == commons::tls::WebUrl::HostKind::Ipv6 ? "[" + url.host() + "]" : url.host();
    auto label = MODULES_SERVICE->read_registry([&](const state::ModuleRepository& registry) {
        return registry.get_module_label(commons::modules::model::ModuleId(*hub_id));
    });
    // Without a label in the registry the hub id stands in for it: a hub labelled Cellar shows as
    // "Cellar (host)", an unlabelled one as "id (host)".
    return fmt::format("{} ({})", label.value_or(*hub_id), host);
}

}  // namespace qnly::modules::interface
