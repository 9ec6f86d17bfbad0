// The fake hub on loopback with its token handling, and a desktop session
// that can be signed in to it or left empty.
// Every request the hub receives is recorded; `mark` starts a fresh case.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/result/internal_error.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/storage/temp_store.hpp"

namespace testkit::hub_session {

// Local settings over a test store, as a session needs them: tokens sealed with
// a key held in memory, and the process logger installed into `logs_dir` until
// this goes (whatever holds the settings must go first).
class TestSettings {
  public:
    // Fails when a logger is installed already.
    static commons::error::Result<std::unique_ptr<TestSettings>> start(
        std::shared_ptr<commons::storage::Storage> store, const std::filesystem::path& logs_dir);
    ~TestSettings();
    TestSettings(const TestSettings&) = delete;
    TestSettings& operator=(const TestSettings&) = delete;

    const std::shared_ptr<qnly::settings::LocalSettings>& settings() const { return settings_; }

  private:
    TestSettings() = default;

    std::shared_ptr<qnly::settings::LocalSettings> settings_;
};

class HubSession {
  public:
    static commons::error::Result<std::unique_ptr<HubSession>> start(std::string hub_id = "hub-1",
                                                                     std::string user = "anna");
    ~HubSession();
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    testkit::fake_server::FakeServer& hub() { return *hub_; }
    testkit::hub_auth::HubAuth& auth() { return *auth_; }
    const std::shared_ptr<qnly::session::Session>& session() const { return session_; }
    // The settings the session saves through.
    const std::shared_ptr<qnly::settings::LocalSettings>& settings() const { return settings_->settings(); }

    // The session holds the hub's URL and a valid token pair.
    void sign_in();
    // Answers "<METHOD> <path>" with `reply` when the bearer token is current (401 otherwise).
    void on(std::string_view method, std::string_view path, testkit::fake_server::Reply reply);
    // Requests after the last mark, token refreshes left out.
    std::vector<testkit::fake_server::RecordedRequest> requests() const;
    void mark();

  private:
    HubSession() = default;

    testkit::storage::TempStore store_;
    std::unique_ptr<TestSettings> settings_;
    commons::concurrency::ThreadPool pool_{2};
    std::unique_ptr<testkit::fake_server::FakeServer> hub_;
    std::shared_ptr<testkit::hub_auth::HubAuth> auth_;
    std::shared_ptr<qnly::session::Session> session_;
    std::string hub_id_;
    std::string user_;
    std::size_t mark_ = 0;
};

// Signs `session` in as a password sign-in at `url` would, with the pair `auth`
// issued last; the environment is saved as the sign-in saves it.
void sign_in(qnly::session::Session& session, const testkit::hub_auth::HubAuth& auth, std::string_view url,
             std::string user);

}  // namespace testkit::hub_session
