// One hub request: built by chained builders, sent by `send` with the access
// token as bearer token and repeated once with a fresh token after a 401.
// Refreshed pairs reach the session only through its token channel; nothing
// here writes them anywhere else, and no log line carries a token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commons/concurrency/channel.hpp"
#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/web_url.hpp"

namespace commons::tls {

using commons::error::Result;

inline constexpr std::string_view kRefreshPath = "v1/auth/refresh";

// A refreshed pair on its way to the session, with the session generation of
// the credentials it replaces, so that the session can drop a pair that
// belongs to a hub or user it no longer holds.
struct TokenPair {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t generation = 0;
};
using TokenSender = commons::concurrency::Sender<TokenPair>;

class RefreshGate;

// The credentials one request carries; a copy adds a sender to the channel.
struct TokenData {
    std::string refresh_token;
    std::optional<std::string> access_token;
    TokenSender sender;
    std::uint64_t generation = 0;
    // Shared by every copy taken from one session; none: each refresh runs alone.
    std::shared_ptr<RefreshGate> gate;
};

// The hub's token reply: an object with the three keys, or an array of the
// three texts in this order. "token_type" is read and not used.
struct AccessTokenResponse {
    std::string token_type;
    std::string access_token;
    std::string refresh_token;
    static const commons::json::Record<AccessTokenResponse>& json_record();
};

// Concurrent refreshes with one refresh token share one exchange: a hub that
// rotates refresh tokens refuses the second use of one. A success is also kept
// for a short while, for requests that met their 401 just after it.
// Thread-safe; `mutex_` guards the maps, each flight's own mutex its outcome.
class RefreshGate {
  public:
    // A refreshed pair, or why there is none.
    using PairResult = Result<TokenPair>;
    explicit RefreshGate(std::chrono::milliseconds keep = std::chrono::seconds(30)) : keep_(keep) {}

    // Runs `refresh` unless a refresh of this token is running (then waits for
    // its outcome) or succeeded within the keep time (then answers its pair).
    PairResult run(std::uint64_t generation, const std::string& refresh_token,
                   const std::function<PairResult()>& refresh);

  private:
    struct Flight {
        std::mutex mutex;  // guards outcome
        std::condition_variable done;
        std::optional<PairResult> outcome;
    };
    struct Kept {
        TokenPair pair;
        std::chrono::steady_clock::time_point at;
    };
    using Key = std::pair<std::uint64_t, std::string>;
    static constexpr std::size_t kKeptMax = 8;

    const std::chrono::milliseconds keep_;
    std::mutex mutex_;  // guards running_ and kept_
    std::map<Key, std::shared_ptr<Flight>> running_;
    std::deque<std::pair<Key, Kept>> kept_;
};

class TlsRequest {
  public:
    static TlsRequest new_with_client(std::shared_ptr<HttpsClient> client, Method method,
                                      std::optional<WebUrl> url);

    // "No url given" without a URL; the refresh URL is the request URL with
    // the path "v1/auth/refresh" (scheme, host and port kept).
    Result<TlsRequest> with_auth(TokenData token_data) &&;
    // Replaces an earlier header of the same name (names compare without case).
    TlsRequest with_header(std::string name, std::string value) &&;
    // The record's JSON, serialised once, sent as "application/json".
    template <class T>
    Result<TlsRequest> with_json(const T& record) && {
        return std::move(*this).with_json_text(commons::json::compact(commons::json::write(record)));
    }
    Result<TlsRequest> with_json_text(std::string serialised) &&;
    // A text body, sent with no content type of its own.
    TlsRequest with_text(std::string text) &&;

    // One exchange with this access token as bearer (none: no Authorization).
    // Blocks the calling thread; any status is a response.
    Result<Response> call(std::optional<std::string_view> access_token) const;
    // The whole road: call, and on 401 one refresh and one repeat. Blocks.
    Result<Response> send() &&;
    // A new pair from the refresh URL, handed to the token channel. Blocks.
    Result<TokenData> refresh() const;

    const std::optional<WebUrl>& url() const { return url_; }
    const std::optional<WebUrl>& refresh_url() const { return refresh_url_; }
    const std::optional<Body>& body() const { return body_; }
    const Headers& headers() const { return headers_; }
    Method method() const { return method_; }

  private:
    friend Result<TokenData> call_refresh_token(TokenData, WebUrl, std::shared_ptr<HttpsClient>);
    TlsRequest(std::shared_ptr<HttpsClient> client, Method method, std::optional<WebUrl> url)
        : client_(std::move(client)), method_(method), url_(std::move(url)) {}
    Result<TokenPair> refresh_on_wire(const TokenData& token_data, const WebUrl& refresh_url) const;

    std::shared_ptr<HttpsClient> client_;
    Method method_;
    std::optional<WebUrl> url_;
    std::optional<Body> body_;
    Headers headers_;
    std::optional<TokenData> token_data_;
    std::optional<WebUrl> refresh_url_;
};

// A refresh outside any request (before the hub WebSocket is opened).
Result<TokenData> call_refresh_token(TokenData token_data, WebUrl refresh_url,
                                     std::shared_ptr<HttpsClient> client);

// Response { url: "...", status: 401, headers: {"name": "value", ...} }, with
// the values of Authorization and Set-Cookie shown as "***".
std::string debug_text(const Response& response);

}  // namespace commons::tls
