/*
 * Runs hub sessions of a ModuleService against a local fake TLS hub and checks what each leaves
 * behind: the outcome, the callbacks, the log lines, the registry and the requests the hub saw.
 * Every test builds a Rig, which starts the hub, installs its token handling and gives the service
 * a thread pool and test certificates. Answers are queued on the hub before the connect that meets
 * them. The session runs on the pool, so its callbacks reach the test through the Rig's mutex and
 * condition variable, and tests wait with time limits instead of assuming an order.
 */
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/fake_server/tcp_traps.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qnly::modules::service;
using testkit::fake_server::FakeServer;
using testkit::fake_server::Reply;
using testkit::fake_server::WsAnswer;
using testkit::fake_server::WsStep;
using Clock = std::chrono::steady_clock;

const testkit::pki::TestPki& pki() { return testkit::pki::shared(); }

// A complete, valid set for the Rig's default hub. The failing TLS set-up case below copies it and
// spoils only the identity, so nothing else can cause that failure.
SessionTlsMaterial good_material() {
    return SessionTlsMaterial{pki().ca.root().cert_der, pki().client.identity_pem(), pki().hub_host_name};
}

// Must stay above kModuleFrame, which is built from it: namespace-scope strings in one source file
// are initialised in the order they are defined.
const std::string kModule =
    R"({"i":"M1","up":5,"ls":1700000000,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[{"i":1,"v":7}],"c":[]})";
const std::string kModuleFrame = R"({"t":"h","v":)" + kModule + "}";
const std::string kRenameFrame = R"({"t":"a","v":{"m":"M1","i":1,"n":"Light"}})";
const std::string kEventFrame = R"({"t":"e","v":[1700000000,[1,3,7],2,"M1",null]})";

// One hub, one service of our own and everything the session reports.
struct Rig {
    commons::logger::Capture logs;
    ModuleService service;
    // Two threads, so a second session can start while the one it replaces is still ending.
    commons::concurrency::ThreadPool pool{2};
    std::unique_ptr<FakeServer> server;
    std::shared_ptr<testkit::hub_auth::HubAuth> auth;
    std::shared_ptr<commons::tls::HttpsClient> client;
    std::pair<qnly::events::descriptor::EventsSender, qnly::events::descriptor::EventsReceiver> events =
        qnly::events::descriptor::events_channel();
    // Each TokenData gets a copy of the sender. The receiver stays here, so a test can read the
    // pair that a refresh pushed.
    std::pair<commons::concurrency::Sender<commons::tls::TokenPair>,
              commons::concurrency::Receiver<commons::tls::TokenPair>>
        tokens = commons::concurrency::unbounded_channel<commons::tls::TokenPair>();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> devices;  // ids, in order
    int disconnected = 0;
    // Taken inside the callback, not when the test wakes. A slow test thread therefore cannot make
    // a session that ended too early look long enough for the watchdog check.
    Clock::time_point disconnected_at;

    // `tune` runs after the certificates are filled in and before the hub starts, the only point
    // where a test can still change the TLS versions or suites. A failed start throws, because
    // gtest's fatal ASSERT macros cannot be used in a constructor.
    explicit Rig(const testkit::pki::Issued& cert = pki().hub_server, SessionSettings settings = {},
                 const std::function<void(testkit::fake_server::TlsSettings&)>& tune = {}) {
        testkit::fake_server::TlsSettings tls{cert.cert_pem, cert.key_pem, pki().ca.root().cert_der};
        if (tune) tune(tls);
        auto started = FakeServer::start(tls);
        if (!started) throw std::runtime_error(started.error().message());
        server = std::move(*started);
        auth = testkit::hub_auth::HubAuth::install(*server, "hub-1", "admin");
        auto ca = commons::tls::read_ca_root(pki().ca.root().cert_der);
        auto id = commons::tls::read_identity(pki().client.identity_pem());
        client = *commons::tls::HttpsClient::create(*ca, *id, {pki().hub_host_name});
        // Only fills a gap: a source set by the test is kept. Left empty, it would make the
        // session read the installation file instead of the test certificates.
        if (!settings.tls_source)
            settings.tls_source = [] { return commons::error::Result<SessionTlsMaterial>(good_material()); };
        service.set_runtime(&pool);
        service.set_session_settings(std::move(settings));
    }
    // The callbacks capture this Rig, and its mutex and lists, declared last, are destroyed first,
    // even before the pool. The session therefore has to end in this body. A task that outlasts
    // the first wait gets another 5 s with the hub stopped.
    ~Rig() {
        service.shutdown(5s);
        server->stop();
        service.shutdown(5s);
    }

    // Without an access token the session must refresh before its first upgrade request; the tests
    // of a failing or stalled refresh depend on that.
    commons::tls::TokenData token_data(bool with_access = true) {
        std::optional<std::string> access;
        if (with_access) access = auth->access_token();
        return commons::tls::TokenData{auth->refresh_token(), access, tokens.first};
    }

    // Starts a session and waits for its outcome.
    ConnectOutcome connect(commons::tls::TokenData data, std::uint16_t port = 0) {
        // Folds three results into one: a connect that failed at once, an outcome that never came
        // within 10 s, and the session's own outcome. The text "no outcome" matches no expectation
        // in the tests, so a hang shows up as a failed check.
        auto rx = start(std::move(data), port);
        if (!rx) return std::unexpected(rx.error());
        auto got = rx->recv_for(10s);
        if (!got) return std::unexpected(commons::error::Error::other("no outcome"));
        return std::move(*got);
    }

    // Starts a session; its outcome arrives on the receiver returned.
    commons::error::UiResult<commons::concurrency::OneshotReceiver<ConnectOutcome>> start(
        commons::tls::TokenData data, std::uint16_t port = 0) {
        auto [tx, rx] = commons::concurrency::oneshot<ConnectOutcome>();
        auto ws = *commons::tls::WebUrl::parse(
            fmt::format("wss://127.0.0.1:{}/v1/ws", port != 0 ? port : server->port()));
        // Points at the Rig's own hub even when `port` sends the upgrade elsewhere, so only the
        // upgrade meets the other listener.
        auto refresh = *commons::tls::WebUrl::parse(server->url("/v1/auth/refresh"));
        auto started = service.connect(
            ws, refresh, events.first,
            [this](const commons::modules::model::Module& m) {
                // Runs while the service holds the registry's write lock, so the order is registry
                // lock, then this mutex. A test must release `mutex` before it calls
                // registry_size() or read_registry(); taking them the other way round could
                // deadlock.
                std::lock_guard lock(mutex);
                devices.push_back(m.id.value);
                changed.notify_all();
            },
            [this] {
                std::lock_guard lock(mutex);
                ++disconnected;
                disconnected_at = Clock::now();
                changed.notify_all();
            },
            client, std::move(data), std::move(tx));
        // The "connect: " prefix tells a connect that started no task from an error that a session
        // task reported.
        if (!started)
            return std::unexpected(commons::error::Error::other("connect: " + started.error().message()));
        // The move is needed because `rx` is a structured binding, which a return statement does
        // not move from implicitly.
        return std::move(rx);
    }

    // The predicate is tested before the first wait, so a disconnect that has already happened
    // counts at once. False means that the limit passed without one.
    bool wait_disconnected(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return disconnected > 0; });
    }
    // `n` counts all reports since the Rig was built, not new ones: after one report,
    // wait_devices(2, ...) needs one more.
    bool wait_devices(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return devices.size() >= n; });
    }
    bool wait_log(std::string_view text, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (logs.contains(text)) return true;
            std::this_thread::sleep_for(10ms);
        }
        // Looks once more after the deadline, since the text may have arrived during the last
        // sleep.
        return logs.contains(text);
    }
    // Counts instead of merely finding, so a test can demand exactly one line or none. The full
    // prefix matters: "attempt: " and "attempt - status: " begin two different lines, one for a
    // failed connection and one for a refused upgrade.
    std::size_t count_log_prefix(std::string_view prefix) {
        auto all = logs.messages("qnly::modules::service");
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& m) { return m.starts_with(prefix); });
    }
    // Counts refused upgrades too, so zero means that no upgrade request, and no token in one,
    // reached the hub.
    std::size_t ws_requests() {
        auto all = server->requests();
        return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.path() == "/v1/ws"; });
    }
    // The first accepted session, once the server has registered it.
    std::shared_ptr<testkit::fake_server::WsSession> session() {
        // Refused upgrades open no session, so after a 401 and a retry this is the retry's
        // session. Once a later connect has succeeded, it is still the earlier session.
        if (!server->wait_for_websocket_sessions(1, 5s)) throw std::runtime_error("no session");
        return server->websocket_sessions().front();
    }
    std::size_t registry_size() {
        return service.read_registry([](const auto& repo) { return repo.size(); });
    }
};

std::string outcome_text(const ConnectOutcome& outcome) {
    if (outcome) return "ok";
    return outcome.error().to_json_text();
}

TEST(HubSession, UpgradeAnswers) {
    struct Case {
        const char* name;
        std::vector<WsAnswer> answers;
        std::string outcome;  // "ok" or the error's JSON start
        std::size_t refreshes;
        std::size_t status_lines;
    };
    // A first 401 leads to one refresh and one retry. A second 401 is final: its problem becomes
    // the outcome, with no further refresh and no status line. A 403 is final at once and is the
    // one case here that logs its status.
    const std::vector<Case> cases = {
        {"accepted", {WsAnswer::accept()}, "ok", 0, 0},
        {"401 then accepted", {WsAnswer::refuse(401), WsAnswer::accept()}, "ok", 1, 0},
        {"401 twice",
         {WsAnswer::refuse(401), WsAnswer::refuse(401)},
         R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":401,)",
         1,
         0},
        {"403",
         {WsAnswer::refuse(403)},
         R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":403,)",
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig for each case starts the refresh and log counts at zero.
        Rig rig;
        for (const auto& a : c.answers) rig.server->enqueue_websocket("/v1/ws", a);
        std::string before = rig.auth->access_token();
        auto outcome = rig.connect(rig.token_data());
        EXPECT_TRUE(outcome_text(outcome).starts_with(c.outcome)) << outcome_text(outcome);
        EXPECT_EQ(rig.auth->refreshes(), c.refreshes);
        EXPECT_EQ(rig.count_log_prefix("Error on WSS connection attempt - status: "), c.status_lines);
        if (c.status_lines == 1) {
            EXPECT_TRUE(rig.logs.contains("Error on WSS connection attempt - status: 403 Forbidden"));
        }
        if (outcome) {
            // The session connected with the current pair, which the outcome carries.
            EXPECT_EQ(outcome->access_token, rig.auth->access_token());
            auto seen = rig.session()->upgrade_request();
            EXPECT_EQ(seen.header("Authorization"), "Bearer " + rig.auth->access_token());
            EXPECT_EQ(seen.client_common_name, "desktop client");
            if (c.refreshes == 1) {
                EXPECT_NE(rig.auth->access_token(), before);
                // try_recv does not wait, so this also requires the new pair to have been pushed
                // before the outcome arrived.
                auto pushed = rig.tokens.second.try_recv();
                ASSERT_TRUE(pushed);
                EXPECT_EQ(pushed->access_token, rig.auth->access_token());
            }
        }
    }
}

// The answer's text stays fixed; the log line carries the cause, TLS or HTTP.
TEST(HubSession, RefreshFailureBeforeTheFirstAttemptConnectsNowhere) {
    struct Case {
        const char* name;
        const testkit::pki::Issued* cert;
        std::optional<Reply> refresh;
        std::string cause;  // a part of the logged cause
    };
    // In the first case TLS succeeds and the queued 500 is the failure. In the other two the
    // handshake fails, so no reply is queued for them.
    const std::vector<Case> cases = {
        {"500 from the hub", &pki().hub_server, Reply::text(500, "down"), "500"},
        {"certificate of another CA", &pki().other_ca_server, std::nullopt, "certificate verify failed"},
        {"certificate of another name", &pki().other_name_server, std::nullopt, "certificate verify failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(*c.cert);
        if (c.refresh) rig.server->enqueue("GET", "/v1/auth/refresh", *c.refresh);
        auto outcome = rig.connect(rig.token_data(false));
        EXPECT_EQ(outcome_text(outcome), R"({"kind":"other","message":"failed to refresh token"})");
        EXPECT_EQ(rig.count_log_prefix("failed to refresh token: "), 1u);
        auto lines = rig.logs.messages("qnly::modules::service");
        auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& m) {
            return m.starts_with("failed to refresh token: ");
        });
        ASSERT_NE(line, lines.end());
        EXPECT_NE(line->find(c.cause), std::string::npos) << *line;
        EXPECT_EQ(rig.ws_requests(), 0u);
    }
}

// Only forward-secret AEAD suites: a hub offering AES256-SHA alone gets no
// upgrade request (and so no token); TLS 1.3 and ECDHE with AES-GCM connect.
TEST(HubSession, OffersOnlyForwardSecretAeadSuites) {
    const auto& rsa_server = testkit::pki::shared_rsa_hub_server();
    struct Case {
        const char* name;
        const testkit::pki::Issued* cert;
        std::string tls12;
        bool tls13;
        bool connects;
    };
    // Each suite is paired with a certificate of the key type it needs, RSA or ECDSA. With the
    // wrong type the handshake would fail for that reason and prove nothing about the suites
    // offered. The second case has forward secrecy but no AEAD; the first has neither.
    const std::vector<Case> cases = {
        {"static RSA with AES-CBC and SHA-1", &rsa_server, "AES256-SHA", false, false},
        {"ECDHE with AES-CBC and SHA-1", &pki().hub_server, "ECDHE-ECDSA-AES128-SHA", false, false},
        {"ECDHE with AES-GCM", &rsa_server, "ECDHE-RSA-AES256-GCM-SHA384", false, true},
        {"TLS 1.3", &pki().hub_server, "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(*c.cert, {}, [&](testkit::fake_server::TlsSettings& tls) {
            tls.tls12_ciphers = c.tls12;
            // The TLS 1.2 suite list does not govern TLS 1.3, so each case is pinned to one
            // version. Without the 1.2 cap, the first two cases could agree on TLS 1.3 and
            // connect.
            if (c.tls13) {
                tls.min_version = TLS1_3_VERSION;
            } else {
                tls.max_version = TLS1_2_VERSION;
            }
        });
        // Queued for the refused suites as well: if one of them were negotiated, the upgrade would
        // succeed and the test would fail.
        rig.server->enqueue_websocket("/v1/ws", WsAnswer::accept());
        auto outcome = rig.connect(rig.token_data());
        if (c.connects) {
            EXPECT_EQ(outcome_text(outcome), "ok");
            continue;
        }
        ASSERT_FALSE(outcome);
        ASSERT_NE(outcome.error().as_other(), nullptr);
        EXPECT_TRUE(
            outcome.error().as_other()->starts_with("error on WSS connection attempt: TLS handshake failed"))
            << *outcome.error().as_other();
        EXPECT_EQ(rig.ws_requests(), 0u);
    }
}

TEST(HubSession, TlsFailuresAndStallsEndTheAttempt) {
    struct Case {
        const char* name;
        const testkit::pki::Issued* cert;
        bool stall_upgrade;
        bool silent_tcp;
    };
    const std::vector<Case> cases = {
        {"other CA", &pki().other_ca_server, false, false},
        {"other name", &pki().other_name_server, false, false},
        {"expired", &pki().expired_server, false, false},
        {"stall after TLS", &pki().hub_server, true, false},
        {"stall after TCP", &pki().hub_server, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionSettings settings;
        settings.connect_limit = 500ms;
        Rig rig(*c.cert, settings);
        std::optional<testkit::fake_server::SilentListener> silent;
        if (c.stall_upgrade) rig.server->enqueue_websocket("/v1/ws", WsAnswer::stall());
        if (c.silent_tcp) silent.emplace(*testkit::fake_server::SilentListener::start());
        auto began = Clock::now();
        // The silent listener has a port of its own and stands in for the hub, which covers a
        // stall before TLS. The stalled upgrade keeps the hub's port and covers a stall after it.
        auto outcome = rig.connect(rig.token_data(), silent ? silent->port() : 0);
        ASSERT_FALSE(outcome);
        ASSERT_NE(outcome.error().as_other(), nullptr);
        EXPECT_TRUE(outcome.error().as_other()->starts_with("error on WSS connection attempt: "))
            << *outcome.error().as_other();
        // Only the two stalls have a fixed text, built from the port and the 500 ms limit. The
        // certificate failures are checked by prefix alone.
        if (c.stall_upgrade || c.silent_tcp) {
            const std::uint16_t port = silent ? silent->port() : rig.server->port();
            EXPECT_EQ(*outcome.error().as_other(),
                      fmt::format("error on WSS connection attempt: connect timed out: 127.0.0.1:{} did not "
                                  "complete within 500 ms",
                                  port));
            // The limit set, not the default of 10 s.
            EXPECT_LT(Clock::now() - began, 5s);
        }
        EXPECT_EQ(rig.count_log_prefix("Error on WSS connection attempt: "), 1u);
        // Unlike a 401, a failed handshake or a timeout must not trigger a token refresh.
        EXPECT_EQ(rig.auth->refreshes(), 0u);
    }
}

TEST(HubSession, FramesAreAppliedUntilTheHubCloses) {
    Rig rig;
    rig.server->enqueue_websocket(
        "/v1/ws",
        WsAnswer::accept({
            WsStep::text(kModuleFrame),
            WsStep::text(
                R"({"t":"h","v":{"i":"M6","up":5,"ls":1,"t":6,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})"),
            WsStep::text(R"({"t":"r","v":{"i":"ZZ","up":1,"ls":2,"t":2,"r":[{"i":1,"v":3}]}})"),
            WsStep::text(R"({"t":"r","v":{"i":"M1","up":1,"ls":2,"t":2,"r":[{"i":1,"v":3}]}})"),
            WsStep::text(kRenameFrame),
            WsStep::text(kEventFrame),
            WsStep::text(R"({"t":"x","v":1})"),
            WsStep::binary("\x01\x02"),
            WsStep::ping(),
            WsStep::close(50ms),
        }));
    // The outcome arrives once the upgrade is accepted, before the script has been worked through;
    // the hub's close at its end is what the next wait is for.
    ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
    ASSERT_TRUE(rig.wait_disconnected(5s));
    // Leaves time for a surplus callback to show up before the counts are compared.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(rig.mutex);
        // The M6 record and the ZZ frame report nothing: one has a type that is refused, the other
        // names an unknown module. Both are only logged, and the frames after them are still
        // applied.
        EXPECT_EQ(rig.devices, (std::vector<std::string>{"M1", "M1", "M1"}));
        EXPECT_EQ(rig.disconnected, 1);
    }
    auto event = rig.events.second.try_recv();
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<qnly::events::descriptor::EventsControl::Single>(event->message));
    auto stored = rig.service.read_registry([](const auto& repo) { return repo.find("M1"); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->register_aliases.at(1), "Light");
    for (const char* line : {"incorrect module type: 6", "Module does not exist in the repository: ZZ",
                             "Registry name changed to: Light", "some error", "connection broken"})
        EXPECT_TRUE(rig.logs.contains(line)) << line;
    EXPECT_GE(rig.count_log_prefix("other msg "), 3u);  // binary, ping, close
    // Only the automatic replies went out: the pong and the close answer.
    auto sent = rig.session()->received();
    for (const auto& f : sent)
        EXPECT_TRUE(f.kind == testkit::fake_server::WsFrame::Kind::Pong ||
                    f.kind == testkit::fake_server::WsFrame::Kind::Close);
}

TEST(HubSession, WatchdogCountsOnlyFramesThatShowTheHubAlive) {
    const auto period = 400ms;
    {
        SCOPED_TRACE("only e and a frames");
        SessionSettings settings;
        settings.watchdog_period = period;
        Rig rig(pki().hub_server, settings);
        // The single module frame puts M1 in the registry, so the rename frames that follow have a
        // module to act on.
        rig.server->enqueue_websocket("/v1/ws", WsAnswer::accept({WsStep::text(kModuleFrame)}));
        auto began = Clock::now();
        ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
        // The frames never stop while the session lasts, so only the watchdog can end it.
        auto session = rig.session();
        // Declared after `session`, so a failed ASSERT that leaves this block stops and joins the
        // feeder before the session pointer and the Rig go away.
        std::jthread feeder([&](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested() && !session->ended(); ++i) {
                session->send_text(i % 2 ? kEventFrame : kRenameFrame);
                std::this_thread::sleep_for(50ms);
            }
        });
        ASSERT_TRUE(rig.wait_disconnected(60s));
        // `began` predates the connect, so the time measured includes connecting. It is a lower
        // bound only: the session must not end before 400 ms have passed.
        EXPECT_GE(rig.disconnected_at - began, period);
        EXPECT_TRUE(session->wait_ended(30s));
    }
    {
        // A ping would have to come most of a period late for this to end.
        SCOPED_TRACE("pings every quarter period");
        SessionSettings settings;
        settings.watchdog_period = 2 * period;
        Rig rig(pki().hub_server, settings);
        std::vector<WsStep> script;
        // The watchdog is 800 ms and a ping comes every 200 ms. The 28 pings last about 5.6 s,
        // longer than the 4 s watched below, so the script cannot run dry first, and those 4 s
        // span five watchdog periods.
        for (int i = 0; i < 28; ++i) script.push_back(WsStep::ping(period / 2));
        rig.server->enqueue_websocket("/v1/ws", WsAnswer::accept(script));
        ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
        EXPECT_FALSE(rig.wait_disconnected(period * 10));
    }
}

// A hub that keeps sending full module records.
WsAnswer flood() {
    std::vector<WsStep> script;
    // At 2 ms a frame this lasts at least 4 s, so records are still arriving when the test
    // disconnects.
    for (int i = 0; i < 2000; ++i) script.push_back(WsStep::text(kModuleFrame, 2ms));
    return WsAnswer::accept(script);
}

TEST(HubSession, DisconnectStopsTheSessionAndLeavesTheRegistryEmpty) {
    Rig rig;
    rig.server->enqueue_websocket("/v1/ws", flood());
    ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
    ASSERT_TRUE(rig.wait_devices(3, 5s));
    rig.service.disconnect();
    EXPECT_TRUE(rig.wait_log("disconnect command received", 10s));
    EXPECT_TRUE(rig.session()->wait_ended(10s));
    // disconnect() does not wait for the task, so a record may be in progress when the registry is
    // cleared. The registry must settle at zero even though the hub is still sending.
    testkit::support::eventually([&] { return rig.registry_size() == 0; }, 10s, 10ms);
    EXPECT_EQ(rig.registry_size(), 0u);
    std::this_thread::sleep_for(100ms);  // nothing more comes
    // A close by the hub logs this line and calls the disconnected callback; a stop that was asked
    // for does neither.
    EXPECT_FALSE(rig.logs.contains("connection broken"));
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.disconnected, 0);
}

TEST(HubSession, ALaterConnectEndsTheEarlierSession) {
    struct Case {
        const char* name;
        bool tls_fails;
    };
    for (const auto& c : std::vector<Case>{{"second session", false}, {"TLS setup fails", true}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server->enqueue_websocket("/v1/ws", WsAnswer::accept({WsStep::text(kModuleFrame)}));
        // Stays unused when the TLS set-up fails, as that connect starts no task.
        rig.server->enqueue_websocket("/v1/ws", WsAnswer::accept());
        ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
        ASSERT_TRUE(rig.wait_devices(1, 5s));
        if (c.tls_fails) {
            SessionSettings settings;
            settings.tls_source = [] {
                auto m = good_material();
                m.identity_pem = pki().other_ca_client.cert_pem;  // no key
                return commons::error::Result<SessionTlsMaterial>(m);
            };
            rig.service.set_session_settings(settings);
            auto outcome = rig.connect(rig.token_data());
            EXPECT_TRUE(outcome_text(outcome).starts_with(R"({"kind":"other","message":"connect: )"))
                << outcome_text(outcome);
        } else {
            EXPECT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
        }
        // The earlier session was never sent a Stop: its handle was dropped, which is logged
        // differently from the "disconnect command received" of an explicit disconnect.
        EXPECT_TRUE(rig.wait_log("disconnect receiver channel closed", 10s));
        EXPECT_TRUE(rig.session()->wait_ended(10s));
        // Unlike disconnect(), a later connect does not clear the registry: M1 from the first
        // session is still there, and the second one was sent no module.
        EXPECT_EQ(rig.registry_size(), 1u);
        std::lock_guard lock(rig.mutex);
        EXPECT_EQ(rig.disconnected, 0);
    }
}

// A full-state message of a large installation is one frame of megabytes.
TEST(HubSession, AMessageOfMegabytesKeepsTheSession) {
    Rig rig;
    // Pads with 2 MiB of spaces before the closing brace. JSON allows whitespace there, so the
    // record parsed is the same as in kModuleFrame and only the message size differs.
    const std::string big = R"({"t":"h","v":)" + kModule + std::string(2 * 1024 * 1024, ' ') + "}";
    rig.server->enqueue_websocket("/v1/ws",
                                  WsAnswer::accept({WsStep::text(big), WsStep::text(kModuleFrame)}));
    ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
    // The second report comes from the small frame, which shows that the session kept reading
    // after the large one.
    ASSERT_TRUE(rig.wait_devices(2, 20s));
    EXPECT_FALSE(rig.session()->ended());
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.disconnected, 0);
    EXPECT_EQ(rig.devices, (std::vector<std::string>{"M1", "M1"}));
}

// A disconnect or shut-down ends an attempt that would otherwise wait its
// whole bound: the upgrade or the token refresh before it.
TEST(HubSession, AStopEndsTheAttemptUnderWay) {
    struct Case {
        const char* name;
        bool stall_refresh;  // else the upgrade stalls
        bool by_shutdown;    // else by disconnect
    };
    const std::vector<Case> cases = {
        {"upgrade stalls, disconnect", false, false},
        {"upgrade stalls, shut-down", false, true},
        {"refresh stalls, disconnect", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionSettings settings;
        // Far beyond the 60 s waits below, so only the stop can end the attempt in time for the
        // test to pass.
        settings.connect_limit = 10min;
        Rig rig(pki().hub_server, settings);
        if (c.stall_refresh) {
            rig.server->enqueue("GET", "/v1/auth/refresh", Reply::stall());
        } else {
            rig.server->enqueue_websocket("/v1/ws", WsAnswer::stall());
        }
        auto rx = rig.start(rig.token_data(!c.stall_refresh));
        ASSERT_TRUE(rx);
        // Stop only once the hub holds the request.
        testkit::support::eventually([&] { return !rig.server->requests().empty(); }, 30s, 10ms);
        ASSERT_FALSE(rig.server->requests().empty());
        if (c.by_shutdown) {
            EXPECT_TRUE(rig.service.shutdown(60s));
        } else {
            rig.service.disconnect();
        }
        auto outcome = rx->recv_for(60s);
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(*outcome);
        // A stop during the refresh gives the same text as a refresh that failed; only a stop
        // during the upgrade is reported as "stopped".
        const std::string expected =
            c.stall_refresh ? R"({"kind":"other","message":"failed to refresh token"})"
                            : R"({"kind":"other","message":"error on WSS connection attempt: stopped"})";
        EXPECT_EQ(outcome_text(*outcome), expected);
    }
}

TEST(HubSession, ShutdownEndsALiveSessionWithinItsBound) {
    Rig rig;
    rig.server->enqueue_websocket("/v1/ws", WsAnswer::accept());
    ASSERT_EQ(outcome_text(rig.connect(rig.token_data())), "ok");
    // Ended within the bound given (a few milliseconds when quiet).
    EXPECT_TRUE(rig.service.shutdown(5s));
    EXPECT_TRUE(rig.session()->wait_ended(10s));
}

}  // namespace
