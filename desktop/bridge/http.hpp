// The wire side of the loopback bridge: one HTTP/1.1 request head read into
// a value, the per-run token and its check, and the texts the bridge sends.
// Nothing here touches a socket, so every rule is testable on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commons/result/result.hpp"
#include "desktop/context/payload.hpp"

namespace qnly::bridge {

using commons::error::TextResult;

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Well above what any command reads (the commands' own limit is 128 levels),
// and low enough that a body of brackets costs no more than its length.
inline constexpr std::size_t kMaxBodyDepth = 256;

struct Request {
    std::string method;
    std::string path;                            // percent-encoded, as sent
    std::string query;                           // after '?', without it
    std::map<std::string, std::string> headers;  // names in lower case; a repeated name is refused
    std::size_t content_length = 0;
};

// A refusal before any command runs: the status and a short reason.
struct Refusal {
    int status = 400;
    std::string reason;
};

// The head without its final empty line.
std::expected<Request, Refusal> parse_head(std::string_view head);

// 32 random bytes from OpenSSL, as 64 lower-case hex digits.
TextResult<std::string> new_token();

// Compares in constant time for presented tokens of the right length.
bool token_matches(std::string_view presented, std::string_view token);

// Where a request's valid token came from; `none` when it has none.
enum class Credential { none, header, cookie, query };

// "Authorization: Bearer TOKEN", or else the token cookie a page load set. Page
// loads and the event stream may also carry it as "token=" in the query, since
// a browser can set no header on a navigation or an EventSource. A header that
// is present decides alone.
Credential authenticate(const Request& request, std::string_view token, bool query_token_allowed);
bool authorized(const Request& request, std::string_view token, bool query_token_allowed);

inline constexpr std::string_view kTokenCookie = "qnly_token";

// Every value of the named cookie in a Cookie header, in order; a value in
// double quotes is given without them.
std::vector<std::string_view> cookie_values(std::string_view header, std::string_view name);

// The Set-Cookie value that lets the page's later requests in without a header.
std::string token_cookie(std::string_view token);

// The origin of the pages the bridge serves: "http://127.0.0.1:{port}".
std::string own_origin(std::uint16_t port);
// A browser sends the cookie along with a request from any page of the same
// host, another port's included, but names that page in Origin: a command the
// cookie alone lets in must name the bridge's own origin.
bool from_own_origin(const Request& request, std::uint16_t port);

// False when arrays and objects in the JSON text nest deeper than `limit`;
// brackets inside strings do not count. One pass, before any parse.
bool nested_within(std::string_view json_text, std::size_t limit);

// The text with every byte outside printable ASCII, and the backslash, as
// \xNN: what a client sent goes to the log without control sequences.
std::string log_safe(std::string_view text);

std::optional<std::string> percent_decode(std::string_view text);
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// A complete response that closes the connection.
// `extra_headers` are complete lines, each ending in CRLF.
std::string response(int status, std::string_view content_type, std::string_view body,
                     std::string_view extra_headers = {});
std::string json_response(int status, const nlohmann::json& body);
std::string_view status_text(int status);

// {"ok": value} or {"error": value}; text that is not UTF-8 is replaced.
std::string ipc_answer(const context::CommandResult& result);

// The head of an event stream, then one event in each of its two forms:
// named ("event: name" / "data: payload") and the page's unnamed message
// whose data is {"event": name, "payload": value}. The payload is JSON text,
// sent as the emitter wrote it.
std::string sse_head();
std::string sse_named(std::string_view event, std::string_view payload);
std::string sse_message(std::string_view event, std::string_view payload);

}  // namespace qnly::bridge
