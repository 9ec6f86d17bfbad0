// The hub request road: no credentials, one call; credentials, a call with the
// access token (or a refresh first when there is none), and after a 401 one
// refresh and one repeat whose answer is returned as it is.
#include "commons/tls/tls_request.hpp"

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "commons/text/ascii.hpp"

namespace commons::tls {

using commons::error::fail;

namespace {

constexpr const char* kTarget = "commons::tls";

}  // namespace

const commons::json::Record<AccessTokenResponse>& AccessTokenResponse::json_record() {
    namespace json = commons::json;
    // The static is built on the first call and shared afterwards. The field order is also the
    // order of the array form, so swapping two rows would read one token as the other.
    static const json::Record<AccessTokenResponse> record(
        "AccessTokenResponse", {
                                   json::field("token_type", &AccessTokenResponse::token_type),
                                   json::field("access_token", &AccessTokenResponse::access_token).secret(),
                                   json::field("refresh_token", &AccessTokenResponse::refresh_token).secret(),
                               });
    return record;
}

RefreshGate::PairResult RefreshGate::run(std::uint64_t generation, const std::string& refresh_token,
                                         const std::function<PairResult()>& refresh) {
    // The generation is part of the key, so equal token texts from two session generations do not
    // share an outcome.
    Key key{generation, refresh_token};
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        std::lock_guard lock(mutex_);
        // Entries are appended with a time taken under this lock, so the oldest stands at the
        // front and the sweep may stop at the first one young enough. With the default keep time,
        // a pair kept 31 s ago is dropped and one kept 29 s ago still answers.
        const auto now = std::chrono::steady_clock::now();
        while (!kept_.empty() && now - kept_.front().second.at > keep_) kept_.pop_front();
        for (const auto& [kept_key, kept] : kept_)
            if (kept_key == key) return kept.pair;
        // Search and insertion happen under one hold of `mutex_`, so one caller per key becomes
        // the leader and later ones find its flight. The copied pointer keeps the flight alive
        // after the leader has erased it from the map.
        if (auto it = running_.find(key); it != running_.end()) {
            flight = it->second;
        } else {
            flight = std::make_shared<Flight>();
            running_.emplace(key, flight);
            leader = true;
        }
    }
    if (!leader) {
        std::unique_lock lock(flight->mutex);
        // The predicate also covers an outcome stored before this wait began, when no further
        // notification would come.
        flight->done.wait(lock, [&] { return flight->outcome.has_value(); });
        return *flight->outcome;
    }
    PairResult outcome = refresh();
    {
        std::lock_guard lock(mutex_);
        // Erasing and keeping share one lock hold: a caller arriving between them would find
        // neither entry and spend the same refresh token again. A failure is not kept; current
        // waiters receive it, and the next caller starts a new refresh.
        running_.erase(key);
        if (outcome) {
            kept_.emplace_back(key, Kept{*outcome, std::chrono::steady_clock::now()});
            if (kept_.size() > kKeptMax) kept_.pop_front();
        }
    }
    {
        std::lock_guard lock(flight->mutex);
        // Written under the flight's mutex so that a waiter cannot check, miss the outcome and
        // then sleep through the notification.
        flight->outcome = outcome;
    }
    flight->done.notify_all();
    return outcome;
}

TlsRequest TlsRequest::new_with_client(std::shared_ptr<HttpsClient> client, Method method,
                                       std::optional<WebUrl> url) {
    return TlsRequest(std::move(client), method, std::move(url));
}

Result<TlsRequest> TlsRequest::with_auth(TokenData token_data) && {
    if (!url_) return fail("No url given");
    WebUrl refresh_url = *url_;
    refresh_url.set_path(kRefreshPath);
    refresh_url_ = std::move(refresh_url);
    token_data_ = std::move(token_data);
    return std::move(*this);
}

TlsRequest TlsRequest::with_header(std::string name, std::string value) && {
    headers_.set(std::move(name), std::move(value));
    return std::move(*this);
}

Result<TlsRequest> TlsRequest::with_json_text(std::string serialised) && {
    body_ = Body::json(std::move(serialised));
    return std::move(*this);
}

TlsRequest TlsRequest::with_text(std::string text) && {
    body_ = Body::text(std::move(text));
    return std::move(*this);
}

Result<Response> TlsRequest::call(std::optional<std::string_view> access_token) const {
    if (!url_) return fail("URL cannot be None");
    Request request;
    request.method = method_;
    request.url = url_->to_string();
    if (access_token) request.bearer_token = std::string(*access_token);
    request.headers = headers_;
    request.body = body_;
    return client_->send(request);
}

Result<TokenPair> TlsRequest::refresh_on_wire(const TokenData& token_data, const WebUrl& refresh_url) const {
    Request request;
    request.method = Method::Get;
    request.url = refresh_url.to_string();
    request.bearer_token = token_data.refresh_token;
    auto response = QNLY_TRY(client_->send(request));
    if (response.status < 200 || response.status > 299)
        return fail(fmt::format("{} {}", response.status, status_reason(response.status)));
    auto reply = QNLY_TRY(commons::json::read_text<AccessTokenResponse>(response.body));
    TokenPair pair{std::move(reply.access_token), std::move(reply.refresh_token), token_data.generation};
    // A full channel makes this wait until the session's task has caught up.
    TokenSender sender = token_data.sender;
    // A closed channel costs only the session's update: the pair is still returned, so the request
    // that needed it can go on.
    if (auto sent = sender.send(pair); !sent)
        QLOG_ERROR(kTarget, "Failed to send token update: {}", "channel closed");
    return pair;
}

Result<TokenData> TlsRequest::refresh() const {
    if (!token_data_) return fail("token data cannot be None");
    if (!refresh_url_) return fail("refresh url cannot be None");
    const TokenData& data = *token_data_;
    const auto on_wire = [&] { return refresh_on_wire(data, *refresh_url_); };
    // With a gate, only the leader runs `refresh_on_wire`, so an exchange puts one pair into the
    // channel however many requests wait for it.
    auto pair =
        QNLY_TRY(data.gate ? data.gate->run(data.generation, data.refresh_token, on_wire) : on_wire());
    // `TokenData` begins with the refresh token and `TokenPair` with the access token; a swap here
    // would still compile.
    return TokenData{std::move(pair.refresh_token), std::move(pair.access_token), data.sender,
                     data.generation, data.gate};
}

Result<Response> TlsRequest::send() && {
    if (!url_) return fail("URL cannot be None");
    if (!token_data_) return call(std::nullopt);
    // An accepted token costs one exchange, a 401 up to three (call, refresh, repeat), and a
    // missing access token up to two.
    if (token_data_->access_token) {
        auto response = QNLY_TRY(call(*token_data_->access_token));
        QLOG_DEBUG(kTarget, "HTTP RESPONSE: {}", debug_text(response));
        if (response.status != 401) return response;
    }
    // The 401 body is not read further; the repeat's answer is final.
    auto fresh = QNLY_TRY(refresh());
    return call(*fresh.access_token);
}

Result<TokenData> call_refresh_token(TokenData token_data, WebUrl refresh_url,
                                     std::shared_ptr<HttpsClient> client) {
    // No request URL is needed: `refresh` reads only the client, the token data and the refresh
    // URL, which this friend sets directly instead of deriving it through `with_auth`.
    TlsRequest request(std::move(client), Method::Get, std::nullopt);
    request.token_data_ = std::move(token_data);
    request.refresh_url_ = std::move(refresh_url);
    return request.refresh();
}

std::string debug_text(const Response& response) {
    std::string out = "Response { url: ";
    out += commons::json::debug_quoted(response.url);
    out += fmt::format(", status: {}, headers: {{", response.status);
    bool first = true;
    for (const auto& [name, value] : response.headers.fields()) {
        out += first ? "" : ", ";
        first = false;
        std::string lower;
        for (char c : name) lower += commons::text::ascii_lower(c);
        // Compared in lower case, so "Set-Cookie" and "SET-COOKIE" are both masked.
        const bool secret =
            lower == "authorization" || lower == "set-cookie" || lower == "proxy-authorization";
        out += commons::json::debug_quoted(lower);
        out += ": ";
        out += secret ? "\"***\"" : commons::json::debug_quoted(value);
    }
    out += "} }";
    return out;
}

}  // namespace commons::tls
