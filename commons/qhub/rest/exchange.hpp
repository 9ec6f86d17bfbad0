// The one procedure behind every hub endpoint: the endpoint path on a copy of
// the base URL (identifiers as one encoded segment each), credentials except
// for sign-in, the body, `send` with its one token refresh, exactly the
// endpoint's success status, the reply read whole. Operations block the
// calling thread; they keep no state and never retry. The endpoints sit one
// file per domain beside this one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "commons/error/error.hpp"
#include "commons/json/record.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"

namespace commons::qhub::rest {

using commons::error::Error;
using commons::error::UiResult;
using Client = std::shared_ptr<commons::tls::HttpsClient>;
using commons::tls::TokenData;
using commons::tls::WebUrl;

inline constexpr std::string_view LOG_TARGET = "commons::qhub::rest";
inline constexpr std::string_view QHUB_TX_ID_HEADER = "Qnly-Tx-Id";
inline constexpr std::string_view kDecodeError = "error decoding response body";
inline constexpr std::string_view kReadError = "Error reading response data";
inline constexpr std::string_view kEmptySegment = "empty path segment";

// What one hub command sends with: the shared client, a copy of the base URL
// and the token data, taken together at the start of the command.
struct HubCall {
    Client client;
    WebUrl base;
    TokenData tokens;
};

// Calls one operation with the call's client, base URL and tokens, then the
// operation's own arguments: send(call, write_register, module, index, value).
// A member operation takes its object first, as std::invoke does:
// send(call, &ModeService::get_modes, service).
template <class Op, class... Args>
decltype(auto) send(HubCall call, Op&& op, Args&&... args) {
    if constexpr (std::is_member_function_pointer_v<std::remove_cvref_t<Op>>) {
        return [&](auto&& object, auto&&... rest) -> decltype(auto) {
            return std::invoke(op, std::forward<decltype(object)>(object), call.client, std::move(call.base),
                               std::move(call.tokens), std::forward<decltype(rest)>(rest)...);
        }(std::forward<Args>(args)...);
    } else {
        return std::invoke(std::forward<Op>(op), call.client, std::move(call.base), std::move(call.tokens),
                           std::forward<Args>(args)...);
    }
}

// A reply with a status the endpoint does not accept: kind "problem" with the
// body's problem document (its own status, not the reply's), otherwise kind
// "other" "error decoding response body".
Error into_problem(const commons::tls::Response& response);

// One endpoint: its method, its path or path prefix, the identifier that
// forms the next segment, a fixed segment after it, and what it accepts.
struct Endpoint {
    commons::tls::Method method;
    std::string_view path;
    std::optional<std::string_view> id = std::nullopt;
    std::string_view suffix = {};
    unsigned success = 204;
    unsigned also_success = 0;  // 0: none
};

struct Payload {
    std::optional<std::string> json;  // serialised, sent as application/json
    std::optional<std::string> text;  // sent as it is, no content type
    std::optional<std::uint8_t> transaction;
};

template <class T>
Payload json_body(const T& record) {
    return Payload{commons::json::write_text(record), std::nullopt, std::nullopt};
}

// The path replaces the base URL's; an identifier is pushed as one encoded
// segment after it and the URL is never parsed again, so "." and ".." cannot
// turn back into dot segments. An empty one would address another endpoint
// ("v1/iam/users/"), so it is refused ("empty path segment") before anything
// is sent.
UiResult<WebUrl> endpoint_url(WebUrl url, const Endpoint& endpoint);

// The request on a URL made by `endpoint_url`, sent; a status the endpoint
// does not accept goes to `into_problem`.
UiResult<commons::tls::Response> send_built(const Client& client, WebUrl url, std::optional<TokenData> tokens,
                                            const Endpoint& endpoint, Payload payload);

// `endpoint_url` and `send_built` in one; no tokens: sign-in.
UiResult<commons::tls::Response> exchange(const Client& client, WebUrl base, std::optional<TokenData> tokens,
                                          const Endpoint& endpoint, Payload payload = {});

// A reply whose body is not read.
UiResult<void> nothing(UiResult<commons::tls::Response> response);

// The reply read whole as one value of the result type by `read`; any failure
// is `failure`.
template <class T, class Read>
UiResult<T> read_reply(UiResult<commons::tls::Response> response, Read read,
                       std::string_view failure = kDecodeError) {
    if (!response) return std::unexpected(std::move(response).error());
    auto value = read(std::string_view(response->body));
    if (!value) return std::unexpected(Error::other(std::string(failure)));
    return std::move(*value);
}

// The reply read whole as one JSON value of a record type, nothing after it.
template <class T>
UiResult<T> read_record(UiResult<commons::tls::Response> response, std::string_view failure = kDecodeError) {
    return read_reply<T>(
        std::move(response), [](std::string_view body) { return commons::json::read_text<T>(body); },
        failure);
}

}  // namespace commons::qhub::rest
