// The desktop's one session with a hub: base and WebSocket URLs, hub id, user,
// tokens and whether the last disconnect was asked for. Its token task takes
// refreshed pairs from the requests and saves them through the local settings
// (which seal them), never anywhere else; no log line carries a token.
//
// Lock order: Core::persist (held over a change of hub, user or tokens and the
// saving that goes with it), then Core::mutex (held only to copy or replace
// values), then whatever the local settings take. Readers take Core::mutex alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "desktop/session/connect_gate.hpp"

namespace qnly::settings {
class LocalSettings;
}
namespace commons::concurrency {
class ThreadPool;
}
namespace commons::qhub::token {
class AccessToken;
}

namespace qnly::session {

inline constexpr std::string_view kInitialUrl = "http://localhost";
inline constexpr std::size_t kTokenChannelCapacity = 2;

// The base URL and the credentials to use with it, read together.
struct Snapshot {
    commons::tls::WebUrl url;
    // None without credentials, and for a URL that is not https or wss.
    std::optional<commons::tls::TokenData> token_data;
};

class Session {
  public:
    Session(std::shared_ptr<qnly::settings::LocalSettings> settings,
            std::shared_ptr<commons::tls::HttpsClient> client, std::filesystem::path storage_directory);
    // Drops the session's sender: the token task ends once no request holds a copy.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens a new token channel (the old one closes once its last copy is
    // gone) and starts the token task on a blocking thread of `pool`, never on
    // one of its workers. The session must go before the pool shuts down.
    void start(commons::concurrency::ThreadPool& pool);

    commons::tls::WebUrl get_url() const;
    void set_url(commons::tls::WebUrl url);
    commons::tls::WebUrl get_ws_url() const;
    void set_ws_url(commons::tls::WebUrl url);
    std::optional<std::string> get_qhub_id() const;
    void set_qhub_id(std::string id);
    std::optional<std::string> get_user() const;
    void set_user(std::string name);
    void set_refresh_token(std::string token);
    bool is_disconnect_intentional() const;

    // The credentials a request carries: none without a refresh token or
    // before `start`.
    std::optional<commons::tls::TokenData> to_token_data() const;
    // Takes the saved environment of this hub and user into the session. With
    // none saved, or when the saved ones cannot be read, it answers the tokens
    // held only when the session already holds this hub and user.
    std::optional<commons::tls::TokenData> get_token_data(std::string_view qhub_id, std::string_view user);
    // After a sign-in: saves the environment, then takes hub id, tokens and URL.
    void update(commons::tls::WebUrl url, std::string refresh_token,
                const commons::qhub::token::AccessToken& access, std::string_view address);
    // Forgets hub, user and tokens (and the saved access token).
    void invalidate(bool user_asked);
    // A connect asked for after a disconnect, once it has filled the session:
    // the disconnect no longer holds, as after a sign-in. False, with the flag
    // left as it is, when a disconnect came after `disconnects_before` (the
    // gate's count when the connect was asked for): that disconnect wins.
    bool note_connect(std::uint64_t disconnects_before);

    // A sign-in as one step, so that no reader sees a mix of two sessions:
    // takes `user`, then does what `update` does, and answers the credentials
    // (none before `start`).
    std::optional<commons::tls::TokenData> sign_in(std::string user, commons::tls::WebUrl url,
                                                   std::string refresh_token,
                                                   const commons::qhub::token::AccessToken& access,
                                                   std::string_view address);

    Snapshot snapshot() const;

    const std::filesystem::path& storage_directory() const { return storage_directory_; }
    const std::shared_ptr<commons::tls::HttpsClient>& client() const { return client_; }
    // What keeps the connect commands one at a time over this session.
    ConnectGate& connect_gate() { return connect_gate_; }

    struct Core;

  private:
    // The saving half of a sign-in; the caller holds Core::persist.
    void save_sign_in(const std::string& refresh_token, const commons::qhub::token::AccessToken& access,
                      std::string_view address) const;
    // The taking half; the caller holds Core::persist and Core::mutex.
    void take_sign_in(commons::tls::WebUrl url, std::string refresh_token,
                      const commons::qhub::token::AccessToken& access);

    const std::filesystem::path storage_directory_;
    const std::shared_ptr<qnly::settings::LocalSettings> settings_;
    const std::shared_ptr<commons::tls::HttpsClient> client_;
    std::shared_ptr<Core> core_;  // shared with the token task
    std::atomic<bool> disconnect_intentional_{false};
    ConnectGate connect_gate_;
};

}  // namespace qnly::session
