// The hub's side of bearer tokens for tests: unsigned JWT-shaped tokens
// ("alg": "none", empty signature) and fake-server handlers that check the
// access token (401 when stale) and rotate the pair on GET "/v1/auth/refresh".
// Handlers run on the server's thread; the state is guarded by one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/fake_server/fake_server.hpp"

namespace testkit::hub_auth {

inline constexpr std::string_view kRefreshRoute = "/v1/auth/refresh";

struct Claims {
    std::string iss = "qhub";
    std::uint64_t iat = 1'700'000'000;
    std::uint64_t exp = 1'700'003'600;
    std::string sub;
    std::string user;
    std::optional<std::vector<std::string>> allow;  // none: left out
    std::optional<std::vector<std::string>> deny;
    std::optional<std::string> nonce;  // "jti", to tell tokens of equal claims apart
};

// header "." payload "." signature, each part base64url without padding.
std::string mint(const Claims& claims, std::string_view signature = "");
// The same around a payload given as raw bytes (for malformed claims).
std::string mint_payload(std::string_view payload, std::string_view signature = "");

class HubAuth : public std::enable_shared_from_this<HubAuth> {
  public:
    // Registers GET "/v1/auth/refresh" on the server and issues a first pair.
    static std::shared_ptr<HubAuth> install(testkit::fake_server::FakeServer& server, std::string hub_id,
                                            std::string user);

    std::string access_token() const;
    std::string refresh_token() const;
    // The current access token turns stale: requests with it get 401.
    void expire_access();
    // Requests with the current access token as bearer get `reply`, others 401.
    testkit::fake_server::Handler protect(testkit::fake_server::Reply reply);
    // Pairs issued by the refresh route so far.
    std::size_t refreshes() const;

  private:
    HubAuth(std::string hub_id, std::string user) : hub_id_(std::move(hub_id)), user_(std::move(user)) {}
    std::string mint_locked(std::string_view kind);
    testkit::fake_server::Reply on_refresh(const testkit::fake_server::RecordedRequest& request);

    const std::string hub_id_;
    const std::string user_;
    mutable std::mutex mutex_;  // guards everything below
    std::string access_;
    std::string refresh_;
    std::uint64_t serial_ = 0;
    std::size_t refreshes_ = 0;
};

}  // namespace testkit::hub_auth
