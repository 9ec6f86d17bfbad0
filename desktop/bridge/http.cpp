/*
 * Turns request text into values and values into reply text, with no state kept between calls. The
 * caller cuts the head off at the empty line, parse_head makes it a Request or a Refusal, and
 * authenticate then looks for the token in the header, the cookies and, where allowed, the query.
 * Path and query stay percent-encoded in the Request, and percent_decode runs only on the piece
 * being read. Replies are built whole by response, or piece by piece for an event stream: sse_head
 * once, then one sse_named or sse_message per event.
 */
#include "desktop/bridge/http.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "commons/json/text.hpp"
#include "commons/text/ascii.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qnly::bridge {

namespace {

std::string lower(std::string_view text) { return commons::text::to_ascii_lower(text); }

// Returns a view into the argument, so the result lives only as long as that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The parameter is unsigned because std::isalnum is undefined for the negative values a plain char
// above 0x7f can have.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// By default the library throws on text that is not UTF-8; the replace handler substitutes those
// bytes, so an odd string cannot cost the client its answer.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Event names come from the backend's code, but a line break in one would
// split the stream's framing, so it never reaches the wire.
std::string single_line(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\r', ' ');
    std::ranges::replace(out, '\n', ' ');
    return out;
}

}  // namespace

std::expected<Request, Refusal> parse_head(std::string_view head) {
    // The caller tests its buffer before each read, so a head that ends inside the last chunk can
    // still be over the limit here.
    if (head.size() > kMaxHeadBytes) return std::unexpected(Refusal{431, "request head too large"});
    Request request;
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);

    auto sp1 = line.find(' ');
    // A missing first space is passed on as npos, since npos + 1 would wrap to 0 and search from
    // the start. Exactly two spaces are accepted, as in "GET /a HTTP/1.1".
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::unexpected(Refusal{400, "malformed request line"});
    request.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (request.method.empty() ||
        !std::ranges::all_of(request.method, [](unsigned char c) { return is_token_char(c); }))
        return std::unexpected(Refusal{400, "malformed method"});
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return std::unexpected(Refusal{505, "unsupported HTTP version"});
    if (target.empty() || target.front() != '/') return std::unexpected(Refusal{400, "malformed target"});
    auto q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));

    // Each round takes one line off the front. An empty line or one without a colon is refused,
    // and so is "Name : x", because the space before the colon is no token character; a
    // continuation line starting with a space fails the same way.
    while (!head.empty()) {
        eol = head.find("\r\n");
        line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
        auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return std::unexpected(Refusal{400, "malformed header"});
        auto name = line.substr(0, colon);
        if (!std::ranges::all_of(name, [](unsigned char c) { return is_token_char(c); }))
            return std::unexpected(Refusal{400, "malformed header"});
        // Two values for one name (two lengths, two tokens) have no single meaning.
        if (!request.headers.emplace(lower(name), std::string(trim(line.substr(colon + 1)))).second)
            return std::unexpected(Refusal{400, "repeated header"});
    }

    // The body is read by content length alone, so a chunked one would be taken for the wrong
    // bytes.
    if (request.headers.contains("transfer-encoding"))
        return std::unexpected(Refusal{501, "transfer encodings are not supported"});
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const auto& text = it->second;
        std::size_t length = 0;
        // Parsing into an unsigned type takes digits only: "+5" and "-5" fail at the first
        // character, "5x" stops before the end, and a number too big for size_t sets ec.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
            return std::unexpected(Refusal{400, "malformed content length"});
        if (length > kMaxBodyBytes) return std::unexpected(Refusal{413, "request body too large"});
        request.content_length = length;
    }
    return request;
}

TextResult<std::string> new_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::unexpected(std::string("no random bytes for the token"));
    std::string hex;
    // Two digits per byte keep the leading zero, 0x0a giving "0a", so the length is 64 for every
    // token.
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    // A plain memset just before the array goes out of scope could be optimised away; this call is
    // not.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return hex;
}

bool token_matches(std::string_view presented, std::string_view token) {
    // The length is public (always 64); only the content is compared in constant time.
    if (token.empty() || presented.size() != token.size()) return false;
    return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

Credential authenticate(const Request& request, std::string_view token, bool query_token_allowed) {
    if (auto it = request.headers.find("authorization"); it != request.headers.end()) {
        constexpr std::string_view kScheme = "Bearer ";
        std::string_view value = it->second;
        // The scheme must match exactly, case and single space included. A wrong header ends the
        // check here even if the cookie holds the right token.
        return value.starts_with(kScheme) && token_matches(value.substr(kScheme.size()), token)
                   ? Credential::header
                   : Credential::none;
    }
    if (auto it = request.headers.find("cookie"); it != request.headers.end()) {
        // A stale cookie of an earlier run does not hide the current one.
        for (auto value : cookie_values(it->second, kTokenCookie))
            if (token_matches(value, token)) return Credential::cookie;
    }
    // Reached also when there were cookies but none matched, so a page load with a stale cookie
    // can still get in by its query.
    if (!query_token_allowed) return Credential::none;
    auto presented = query_value(request.query, "token");
    return presented && token_matches(*presented, token) ? Credential::query : Credential::none;
}

bool authorized(const Request& request, std::string_view token, bool query_token_allowed) {
    return authenticate(request, token, query_token_allowed) != Credential::none;
}

// The values are views into `header`, which must outlive them. For "a=1; qnly_token=x" and the
// name "qnly_token" the result is one value, "x"; parts without '=' are skipped.
std::vector<std::string_view> cookie_values(std::string_view header, std::string_view name) {
    std::vector<std::string_view> out;
    while (!header.empty()) {
        auto semi = header.find(';');
        auto pair = trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
        auto value = trim(pair.substr(eq + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        out.push_back(value);
    }
    return out;
}

std::string token_cookie(std::string_view token) {
    // HttpOnly hides the token from page scripts, and Path=/ sends it with every path, commands
    // included. With no expiry it is a session cookie.
    return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kTokenCookie, token);
}

std::string own_origin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

bool from_own_origin(const Request& request, std::uint16_t port) {
    auto it = request.headers.find("origin");
    return it != request.headers.end() && it->second == own_origin(port);
}

bool nested_within(std::string_view json_text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[]]" passes and "[[[" fails at its third bracket.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket with nothing open is ignored, as the unsigned depth would wrap
            // below 0. Bracket kinds are not matched up either; bad syntax is left to the parser.
            --depth;
        }
    }
    return true;
}

std::string log_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The backslash is escaped too, so a line break shows as \x0a while a client's literal
        // "\x0a" shows as \x5cx0a.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
        else
            out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: "%4" has size 2 and is refused, "%41" has size 3 and gives
        // "A". A '+' is kept as it is, not turned into a space.
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (ec != std::errc{} || end != text.data() + i + 3) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// The first pair with the key decides, and the key is compared undecoded. A value that fails to
// decode gives nullopt, just as an absent key does.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key)
            return percent_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string_view status_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

std::string response(int status, std::string_view content_type, std::string_view body,
                     std::string_view extra_headers) {
    std::string out =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n",
                    status, status_text(status), content_type, body.size());
    // HTTP requires a 401 to name the scheme the client should use.
    if (status == 401) out += "WWW-Authenticate: Bearer\r\n";
    out += extra_headers;
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

std::string json_response(int status, const nlohmann::json& body) {
    return response(status, "application/json", dump(body));
}

std::string ipc_answer(const context::CommandResult& result) {
    // The handler's value goes out as it was written, keys in their order.
    return (result ? R"({"ok":)" : R"({"error":)") +
           commons::json::compact(result ? *result : result.error()) + "}";
}

// There is no Content-Length, so the stream lasts until the connection closes.
std::string sse_head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
           "Connection: close\r\n\r\n";
}

std::string sse_named(std::string_view event, std::string_view payload) {
    return fmt::format("event: {}\ndata: {}\n\n", single_line(event), payload);
}

// Doubled braces are fmt's escape for single ones: event "x" with payload 1 gives
// {"event":"x","payload":1}. The empty line after it ends the message.
std::string sse_message(std::string_view event, std::string_view payload) {
    return fmt::format("data: {{\"event\":{},\"payload\":{}}}\n\n", commons::json::quoted(event), payload);
}

}  // namespace qnly::bridge
