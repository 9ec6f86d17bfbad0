// Sign-in and user tokens.
#include "commons/qhub/rest/sign_in.hpp"

#include <utility>

#include "commons/users/bodies.hpp"

namespace commons::qhub::rest {

using commons::tls::Method;

// Both calls pack their arguments into a JSON body and give `exchange` the method, the path and
// 200 as the success status; a reader then turns the reply into a record, with kReadError as the
// text when that fails. `auth` passes std::nullopt in the place of tokens, so it has no pair that
// could be refreshed.
UiResult<bodies::auth::Resp> auth(const Client& client, WebUrl base, std::string_view username,
                                  std::string_view password) {
    const bodies::auth::Request body{std::string(username), std::string(password)};
    return read_record<bodies::auth::Resp>(
        exchange(client, std::move(base), std::nullopt,
                 {.method = Method::Post, .path = "v1/auth", .success = 200}, json_body(body)),
        kReadError);
}

UiResult<std::string> generate_token(const Client& client, WebUrl base, TokenData tokens,
                                     std::string_view user) {
    const bodies::generate_token::Request body{std::string(user)};
    auto resp = read_reply<bodies::generate_token::Resp>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Post, .path = "v1/auth/gen", .success = 200}, json_body(body)),
        bodies::generate_token::read_resp, kReadError);
    if (!resp) return std::unexpected(std::move(resp).error());
    // Only this one field leaves the function; the rest of the reply is dropped.
    return std::move(resp->refresh_token);
}

}  // namespace commons::qhub::rest
