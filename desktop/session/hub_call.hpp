// What one hub command sends with, read from the session at the start of the
// command: the shared client, a copy of the base URL and the token data.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "commons/error/error.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "desktop/session/session.hpp"

namespace qnly::session {

inline constexpr std::string_view kNotInitialized = "session not initialized";

struct HubCall {
    std::shared_ptr<commons::tls::HttpsClient> client;
    commons::tls::WebUrl base;
    commons::tls::TokenData tokens;
};

// Kind "other" "session not initialized" while nobody is signed in (or the
// base URL is not https, which never carries credentials).
std::expected<HubCall, commons::error::Error> hub_call(const Session& session);

}  // namespace qnly::session
