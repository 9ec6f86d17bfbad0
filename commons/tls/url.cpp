/*
 * Splits an https URL into the parts a connection and a request line need, and writes the host
 * back for the Host header. `parse_url` works on views of the text: it checks the scheme, cuts off
 * the fragment, separates authority from target, then reads host and port inside the authority,
 * and returns at the first part it cannot accept. Host and target are kept as written, apart from
 * a leading "/" added where the target lacks one.
 */
#include "commons/tls/url.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include "commons/text/ascii.hpp"
#include "commons/text/ipv4.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::tls {

using commons::error::fail;
using commons::error::Result;

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

bool is_ipv4_literal(std::string_view host) { return commons::text::parse_ipv4(host).has_value(); }

std::string Url::authority() const {
    std::string h = host_kind == HostKind::Ipv6 ? fmt::format("[{}]", host) : host;
    // A written port 443 is left out as well: "h:443" gives "h", while "h:8443" keeps its port and
    // an IPv6 host gives "[::1]:8443".
    if (explicit_port && port != 443) h += fmt::format(":{}", port);
    return h;
}

Result<Url> parse_url(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!commons::text::ascii_istarts_with(text, scheme)) {
        auto colon = text.find("://");
        if (colon == std::string_view::npos) return fail(fmt::format("invalid URL: {}", text));
        return fail(fmt::format("unsupported URL scheme `{}`", text.substr(0, colon)));
    }
    std::string_view rest = text.substr(scheme.size());
    // The fragment goes first, so a "/" or "?" inside it cannot be taken for the start of the
    // target.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    if (authority.find('@') != std::string_view::npos)
        return fail("URLs with user information are not supported");

    Url url;
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail(fmt::format("invalid URL host: {}", authority));
        url.host = std::string(authority.substr(1, close - 1));
        in6_addr addr{};
        // The brackets are gone by now, which is the form `inet_pton` reads and the one
        // `authority` wraps again.
        if (inet_pton(AF_INET6, url.host.c_str(), &addr) != 1)
            return fail(fmt::format("invalid IPv6 address: {}", url.host));
        url.host_kind = Url::HostKind::Ipv6;
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(fmt::format("invalid URL host: {}", authority));
            port_text = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        if (url.host.empty()) return fail(fmt::format("URL has no host: {}", text));
        if (!std::all_of(url.host.begin(), url.host.end(), is_name_char))
            return fail(fmt::format("invalid URL host: {}", url.host));
        bool numeric = std::all_of(url.host.begin(), url.host.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        // Tested before `numeric`, since a valid dotted address consists of digits and dots too.
        if (is_ipv4_literal(url.host)) {
            url.host_kind = Url::HostKind::Ipv4;
        } else if (numeric) {
            // "127.1" and the like would reach an address the caller did not write.
            return fail(fmt::format("invalid IPv4 address: {}", url.host));
        }
    }
    if (!port_text.empty()) {
        const auto value = commons::text::parse_digits<std::uint16_t>(port_text);
        // The length limit refuses zero-padded forms such as "000443", whose value alone would
        // pass.
        if (port_text.size() > 5 || !value || *value == 0)
            return fail(fmt::format("invalid port: {}", port_text));
        url.port = *value;
        url.explicit_port = true;
    }
    // Spaces or control bytes in the target would split the request line.
    for (char c : target) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return fail("invalid character in URL path");
    }
    // "h?a=1" has the target "?a=1" and is stored as "/?a=1", because the path in a request line
    // must begin with a slash.
    url.target =
        target.empty() ? "/" : (target.front() == '?' ? fmt::format("/{}", target) : std::string(target));
    return url;
}

}  // namespace commons::tls
