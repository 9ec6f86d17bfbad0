/*
 * Assembles a desktop session against a fake hub and takes it apart again in a fixed order.
 * start() builds each piece from the ones before it: store, logger and settings, hub with its
 * tokens, TLS client, then the session on the thread pool. The first step that fails returns its
 * error, and what was built so far is destroyed. Afterwards a test signs in, registers replies
 * that need the current token, and reads back what the hub received since the last mark.
 */
#include "testkit/hub_session/hub_session.hpp"

#include <stdexcept>
#include <utility>

#include "commons/logger/logger.hpp"
#include "commons/qhub/token/token.hpp"
#include "commons/secrets/secret_store.hpp"
#include "commons/secrets/token_sealer.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/pki/test_pki.hpp"

namespace testkit::hub_session {

using testkit::fake_server::RecordedRequest;
using testkit::fake_server::Reply;

commons::error::Result<std::unique_ptr<TestSettings>> TestSettings::start(
    std::shared_ptr<commons::storage::Storage> store, const std::filesystem::path& logs_dir) {
    commons::logger::LoggerOptions options;
    options.logs_dir = logs_dir;
    auto handle = commons::logger::setup_with_options(options, {"qnly", "qnly_app", "commons", "qulang"});
    if (!handle) return std::unexpected(std::move(handle).error());
    // Made only after the logger was installed. Its destructor resets the process logger, so an
    // object made earlier would, on a failed setup, remove a logger that belongs to someone else.
    std::unique_ptr<TestSettings> out(new TestSettings());
    out->settings_ = std::make_shared<qnly::settings::LocalSettings>(
        options, std::move(store), *handle,
        std::make_shared<commons::secrets::TokenSealer>(
            std::make_shared<commons::secrets::MemorySecretStore>()));
    return out;
}

// The settings were built with the logger's handle, so they are released before the logger is
// reset; left to member destruction they would go after it.
TestSettings::~TestSettings() {
    settings_.reset();
    commons::logger::reset_logger_for_tests();
}

commons::error::Result<std::unique_ptr<HubSession>> HubSession::start(std::string hub_id, std::string user) {
    std::unique_ptr<HubSession> out(new HubSession());
    if (!out->store_.store()) return commons::error::fail("test store could not be opened");
    auto settings = TestSettings::start(out->store_.store(), out->store_.dir() / "logs");
    if (!settings) return std::unexpected(std::move(settings).error());
    out->settings_ = std::move(*settings);

    const auto& pki = testkit::pki::shared();
    auto hub = testkit::fake_server::FakeServer::start(
        {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
    if (!hub) return std::unexpected(std::move(hub).error());
    out->hub_ = std::move(*hub);
    // Takes copies of both strings, so it has to come before they are moved from below.
    out->auth_ = testkit::hub_auth::HubAuth::install(*out->hub_, hub_id, user);
    out->hub_id_ = std::move(hub_id);
    out->user_ = std::move(user);

    commons::tls::ClientOptions options;
    options.hub_host_name = pki.hub_host_name;
    // Both ends draw on the same PKI: the hub was given this root above, and the client reads it
    // here together with its own identity.
    auto ca = commons::tls::read_ca_root(pki.ca.root().cert_der);
    if (!ca) return std::unexpected(std::move(ca).error());
    auto identity = commons::tls::read_identity(pki.client.identity_pem());
    if (!identity) return std::unexpected(std::move(identity).error());
    auto client = commons::tls::HttpsClient::create(*ca, *identity, options);
    if (!client) return std::unexpected(std::move(client).error());
    out->session_ =
        std::make_shared<qnly::session::Session>(out->settings(), *client, out->store_.dir() / "storage");
    out->session_->start(out->pool_);
    return out;
}

// The session uses the settings and the pool, so it goes first; the settings go last because
// dropping them resets the logger. A test must let go of its own copies of session() and
// settings() before this runs. The hub and the store follow as members, the store last.
HubSession::~HubSession() {
    session_.reset();
    pool_.shutdown();
    settings_.reset();
}

// Qualified because the member's name hides the free function.
void HubSession::sign_in() { testkit::hub_session::sign_in(*session_, *auth_, hub_->url("/"), user_); }

void HubSession::on(std::string_view method, std::string_view path, Reply reply) {
    hub_->on(method, path, auth_->protect(std::move(reply)));
}

std::vector<RecordedRequest> HubSession::requests() const {
    std::vector<RecordedRequest> out;
    const auto all = hub_->requests();
    // `mark_` indexes the unfiltered list. With five requests recorded, a mark at 3 and a token
    // refresh at index 3, only the one at index 4 is returned.
    for (std::size_t i = mark_; i < all.size(); ++i)
        if (all[i].path() != testkit::hub_auth::kRefreshRoute) out.push_back(all[i]);
    return out;
}

// Counts token refreshes too; the size of the filtered requests() would set the mark too early.
void HubSession::mark() { mark_ = hub_->requests().size(); }

void sign_in(qnly::session::Session& session, const testkit::hub_auth::HubAuth& auth, std::string_view url,
             std::string user) {
    auto web = commons::tls::WebUrl::parse(url);
    auto access = commons::qhub::token::AccessToken::from_text(auth.access_token());
    // Both texts come from the test's own setup, so a failure here is thrown as a programming
    // error and not returned as a result.
    if (!web || !access) throw std::logic_error("the fake hub's URL or token does not read");
    // Copied out first, since `web` is moved from in the call below and the order in which
    // arguments are evaluated is not fixed.
    const std::string host = web->host();
    (void)session.sign_in(std::move(user), std::move(*web), auth.refresh_token(), *access, host);
}

}  // namespace testkit::hub_session
