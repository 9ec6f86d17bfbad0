// What one hub command sends with, read from the session at the start of the
// command: the shared client, a copy of the base URL and the token data.
#pragma once

#include <expected>
#include <string_view>

#include "commons/error/error.hpp"
#include "commons/qhub/rest/exchange.hpp"
#include "desktop/session/session.hpp"

namespace qnly::session {

using commons::error::UiResult;

inline constexpr std::string_view kNotInitialized = "session not initialized";

// Kind "other" "session not initialized" while nobody is signed in (or the
// base URL is not https, which never carries credentials).
UiResult<commons::qhub::rest::HubCall> hub_call(const Session& session);

}  // namespace qnly::session
