/*
 * Parses addresses of four schemes into normalised parts, edits path and query, and writes the
 * address back as text. `parse` cleans the input, then cuts off scheme, authority, fragment and
 * query in that order, and what remains is the path. Path, query and fragment go through
 * `append_encoded` with their own character sets, and `set_path` and `set_query` share these
 * helpers with `parse`, so edited and parsed parts have the same form. `push_path_segment`
 * differs: it treats its text as data and encodes "/" and "%" as well. `to_string` only joins the
 * stored parts.
 */
#include "commons/tls/web_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "commons/text/ascii.hpp"
#include "commons/text/parse_int.hpp"
#include "commons/tls/url.hpp"

namespace commons::tls {

using commons::error::fail;
using commons::error::Result;

namespace {

struct Special {
    std::string_view scheme;
    std::uint16_t default_port;
};
constexpr std::array<Special, 4> kSpecial{{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.scheme == scheme) return s.default_port;
    return std::nullopt;
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The percent-encode sets of the standard for the three parts.
enum class Part { Path, Query, Fragment };

// Control bytes, space, the double quote, angle brackets and everything beyond ASCII are encoded
// in all three parts; the switch adds what is special to one. "%" is in no set, so "%20" stays as
// it is and is not turned into "%2520".
bool needs_encoding(unsigned char c, Part part) {
    if (c < 0x20 || c > 0x7e || c == ' ' || c == '"' || c == '<' || c == '>') return true;
    switch (part) {
        case Part::Path: return c == '#' || c == '?' || c == '`' || c == '{' || c == '}';
        case Part::Query: return c == '#' || c == '\'';
        case Part::Fragment: return c == '`';
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, Part part) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, part)) {
            out += '%';
            // The high four bits give the first digit: "{" is 0x7B, so 7 and 11 yield "%7B".
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += ch;
        }
    }
}

bool is_single_dot(std::string_view s) { return s == "." || commons::text::ascii_iequals(s, "%2e"); }

// Dots count in encoded form too, in either case of the letter, so "%2E%2e" climbs like "..".
bool is_double_dot(std::string_view s) {
    return s == ".." || commons::text::ascii_iequals(s, ".%2e") || commons::text::ascii_iequals(s, "%2e.") ||
           commons::text::ascii_iequals(s, "%2e%2e");
}

// A path of a special scheme: "\" counts as "/", dot segments are resolved.
std::string normalise_path(std::string_view input) {
    std::string text(input);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::vector<std::string> segments;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (is_double_dot(segment)) {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves an empty segment, which keeps the closing slash:
            // "/a/b/.." drops "b", adds an empty segment and gives "/a/".
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            append_encoded(encoded, segment, Part::Path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out.empty() ? "/" : out;
}

bool is_web_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::uint16_t WebUrl::port_or_default() const { return port_ ? *port_ : default_port(scheme_).value_or(0); }

Result<WebUrl> WebUrl::parse(std::string_view input) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    std::string_view text = cleaned;

    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail(fmt::format("invalid URL: {}", text));
    WebUrl url;
    url.scheme_.reserve(colon);
    // Lowered before the lookup, because the table holds lower-case names and is compared exactly.
    for (char c : text.substr(0, colon)) url.scheme_ += commons::text::ascii_lower(c);
    const auto default_port_of_scheme = default_port(url.scheme_);
    if (!default_port_of_scheme) return fail(fmt::format("unsupported URL scheme `{}`", url.scheme_));

    std::string_view rest = text.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // Slashes and backslashes after the colon were skipped in any number, so "https:h" names the
    // host "h" too. A backslash also ends the authority, just as a slash does.
    const auto authority_end = rest.find_first_of("/\\?#");
    const std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos)
        return fail("URLs with user information are not supported");

    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail(fmt::format("invalid URL host: {}", authority));
        const std::string literal(authority.substr(1, close - 1));
        in6_addr addr{};
        if (inet_pton(AF_INET6, literal.c_str(), &addr) != 1)
            return fail(fmt::format("invalid IPv6 address: {}", literal));
        // The address is written back from its binary form, so different spellings become one
        // text: "0:0:0:0:0:0:0:1" is stored as "::1" and compares equal to it.
        std::array<char, INET6_ADDRSTRLEN> shown{};
        inet_ntop(AF_INET6, &addr, shown.data(), shown.size());
        url.host_ = shown.data();
        url.host_kind_ = HostKind::Ipv6;
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(fmt::format("invalid URL host: {}", authority));
            port_text = after.substr(1);
        }
    } else {
        const auto port_colon = authority.find(':');
        for (char c : authority.substr(0, port_colon)) url.host_ += commons::text::ascii_lower(c);
        if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
        if (url.host_.empty()) return fail(fmt::format("URL has no host: {}", text));
        if (!std::all_of(url.host_.begin(), url.host_.end(), is_web_host_char))
            return fail(fmt::format("invalid URL host: {}", url.host_));
        // The standard reads a host whose last label is numeric as IPv4 in any
        // of its short forms; only the dotted-decimal one is taken here.
        std::string_view last_label = url.host_;
        // The host is not empty here, so `back` is defined. One closing dot is ignored: "127.1."
        // is judged by its label "1", as "127.1" is.
        if (last_label.back() == '.') last_label.remove_suffix(1);
        last_label = last_label.substr(
            last_label.rfind('.') == std::string_view::npos ? 0 : last_label.rfind('.') + 1);
        // "127.1" ends in "1" and is refused, since the whole host is no dotted-decimal address;
        // "10.example" ends in a name and passes.
        const bool numeric_label = !last_label.empty() &&
                                   std::all_of(last_label.begin(), last_label.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || c == 'x'; }) &&
                                   last_label.front() >= '0' && last_label.front() <= '9';
        if (is_ipv4_literal(url.host_)) {
            url.host_kind_ = HostKind::Ipv4;
        } else if (numeric_label) {
            return fail(fmt::format("invalid IPv4 address: {}", url.host_));
        }
    }
    if (!port_text.empty()) {
        const auto value = commons::text::parse_digits<std::uint16_t>(port_text);
        if (!value || *value == 0) return fail(fmt::format("invalid port: {}", port_text));
        // Only a port that differs from the scheme's default is stored: 443 is dropped for https
        // but kept for http, so an address with its default port written out equals the one
        // without.
        if (*value != *default_port_of_scheme) url.port_ = *value;
    }

    // The fragment is cut before the query is sought, because a "?" after "#" belongs to the
    // fragment: "/a#b?c" has no query.
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string fragment;
        append_encoded(fragment, rest.substr(hash + 1), Part::Fragment);
        url.fragment_ = std::move(fragment);
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        // A "?" with nothing after it stores an empty query, not none, and `to_string` writes the
        // "?" again.
        url.set_query(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // An empty rest yields one empty segment and so the path "/".
    url.path_ = normalise_path(rest);
    return url;
}

void WebUrl::set_path(std::string_view path) { path_ = normalise_path(path); }

void WebUrl::push_path_segment(std::string_view text) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    // "%" is absent here, so it is encoded, unlike in `append_encoded`: the text "a/b%20" becomes
    // "a%2Fb%2520" and decodes to the same text.
    constexpr std::string_view kept = "-._~!$&'()*+,;=:@";
    std::string segment;
    if (text == "." || text == "..") {
        for (std::size_t i = 0; i < text.size(); ++i) segment += "%2E";
    } else {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               kept.find(ch) != std::string_view::npos;
            if (plain) {
                segment += ch;
            } else {
                segment += '%';
                segment += hex[c >> 4];
                segment += hex[c & 0xf];
            }
        }
    }
    // Pushing "x" onto "/v1" or "/v1/" gives "/v1/x" both times; without the test the second would
    // gain an empty segment.
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += segment;
}

void WebUrl::set_query(std::optional<std::string_view> query) {
    if (!query) {
        query_.reset();
        return;
    }
    std::string encoded;
    append_encoded(encoded, *query, Part::Query);
    query_ = std::move(encoded);
}

std::string WebUrl::origin() const {
    std::string out = host_kind_ == HostKind::Ipv6 ? fmt::format("{}://[{}]", scheme_, host_)
                                                   : fmt::format("{}://{}", scheme_, host_);
    // `port_` holds no default port, so its presence alone decides.
    if (port_) out += fmt::format(":{}", *port_);
    return out;
}

std::string WebUrl::to_string() const {
    std::string out = origin();
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

}  // namespace commons::tls
