// Sign-in and user tokens: the one endpoint sent without credentials, and the
// one that mints a refresh token for a user.
#pragma once

#include <string>
#include <string_view>

#include "commons/qhub/rest/bodies.hpp"
#include "commons/qhub/rest/exchange.hpp"

namespace commons::qhub::rest {

// POST "v1/auth", no credentials; a 401 is the problem error, never refreshed.
UiResult<bodies::auth::Resp> auth(const Client& client, WebUrl base, std::string_view username,
                                  std::string_view password);
// POST "v1/auth/gen"; the new refresh token.
UiResult<std::string> generate_token(const Client& client, WebUrl base, TokenData tokens,
                                     std::string_view user);

}  // namespace commons::qhub::rest
