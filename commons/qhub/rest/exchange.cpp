// The common procedure behind every hub endpoint.
#include "commons/qhub/rest/exchange.hpp"

#include <utility>

#include "commons/qhub/problem/problem.hpp"

namespace commons::qhub::rest {

using commons::tls::Response;
using commons::tls::TlsRequest;

// A body that is not a problem document, such as the plain text "Internal Server Error", loses
// both its text and the reply's status here; the caller gets the fixed decode message.
Error into_problem(const Response& response) {
    auto problem = commons::qhub::problem::read_problem(response.body);
    if (!problem) return Error::other(std::string(kDecodeError));
    return commons::qhub::problem::into_error(*problem);
}

// Works on its own copy of the URL. The path is set before segments are pushed, since setting it
// replaces what was there. A suffix counts only together with an identifier.
UiResult<WebUrl> endpoint_url(WebUrl url, const Endpoint& endpoint) {
    url.set_path(endpoint.path);
    if (endpoint.id) {
        if (endpoint.id->empty()) return std::unexpected(Error::other(std::string(kEmptySegment)));
        url.push_path_segment(*endpoint.id);
        if (!endpoint.suffix.empty()) url.push_path_segment(endpoint.suffix);
    }
    return url;
}

UiResult<Response> send_built(const Client& client, WebUrl url, std::optional<TokenData> tokens,
                              const Endpoint& endpoint, Payload payload) {
    auto request = TlsRequest::new_with_client(client, endpoint.method, std::move(url));
    // Each builder step consumes the request and hands back a new one, so the result has to be
    // assigned again. A failure here returns before anything is sent.
    if (tokens) {
        auto with = std::move(request).with_auth(std::move(*tokens));
        if (!with) return std::unexpected(Error(with.error()));
        request = std::move(*with);
    }
    // std::to_string promotes the std::uint8_t to int, so transaction 7 is sent as the text "7".
    if (payload.transaction)
        request = std::move(request).with_header(std::string(QHUB_TX_ID_HEADER),
                                                 std::to_string(*payload.transaction));
    // JSON wins if a payload carries both kinds of body; the text is then ignored.
    if (payload.json) {
        auto with = std::move(request).with_json_text(std::move(*payload.json));
        if (!with) return std::unexpected(Error(with.error()));
        request = std::move(*with);
    } else if (payload.text) {
        request = std::move(request).with_text(std::move(*payload.text));
    }
    auto response = std::move(request).send();
    if (!response) return std::unexpected(Error(response.error()));
    // Another 2xx status is no success: with 201 expected, a 200 goes to into_problem. The test
    // for 0 keeps an unset second status from matching.
    if (response->status != endpoint.success &&
        (endpoint.also_success == 0 || response->status != endpoint.also_success))
        return std::unexpected(into_problem(*response));
    return std::move(*response);
}

UiResult<Response> exchange(const Client& client, WebUrl base, std::optional<TokenData> tokens,
                            const Endpoint& endpoint, Payload payload) {
    auto url = endpoint_url(std::move(base), endpoint);
    if (!url) return std::unexpected(std::move(url).error());
    return send_built(client, std::move(*url), std::move(tokens), endpoint, std::move(payload));
}

UiResult<void> nothing(UiResult<Response> response) {
    if (!response) return std::unexpected(std::move(response).error());
    return {};
}

}  // namespace commons::qhub::rest
