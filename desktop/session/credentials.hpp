// What a hub command takes from the session before it sends anything: the
// base URL and the credentials, read together, so a request never carries
// one hub's tokens to another address, nor any token over plain http.
#pragma once

#include <expected>
#include <string_view>

#include "commons/error/error.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "desktop/session/session.hpp"

namespace qnly::session {

inline constexpr std::string_view kSessionNotInitialized = "session not initialized";

struct HubCredentials {
    commons::tls::WebUrl url;
    commons::tls::TokenData tokens;
};

// Fails with Other "session not initialized" while nobody is signed in.
std::expected<HubCredentials, commons::error::Error> hub_credentials(const Session& session);

}  // namespace qnly::session
