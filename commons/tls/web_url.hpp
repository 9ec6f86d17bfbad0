// A parsed web address of the special schemes http, https, ws and wss, written
// back the way the WHATWG URL standard writes it: lower-case scheme and host,
// the scheme's default port dropped, an empty path as "/". The session and the
// hub requests hold their base addresses in it; the HTTPS client itself still
// refuses every scheme but https.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"

namespace commons::tls {

class WebUrl {
  public:
    enum class HostKind { Name, Ipv4, Ipv6 };

    // Leading and trailing spaces and control bytes are dropped and tabs and
    // line breaks removed, as the standard does; user information, non-ASCII
    // hosts and numeric hosts other than dotted-decimal IPv4 are refused.
    static commons::error::Result<WebUrl> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    // Without brackets for IPv6.
    const std::string& host() const { return host_; }
    HostKind host_kind() const { return host_kind_; }
    // None when the scheme's default port applies.
    std::optional<std::uint16_t> port() const { return port_; }
    std::uint16_t port_or_default() const;
    // Always starts with "/".
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // https and wss: the schemes credentials may travel over.
    bool is_secure() const { return scheme_ == "https" || scheme_ == "wss"; }

    // The path setter of the standard: "v1/auth/refresh" becomes
    // "/v1/auth/refresh", dot segments are resolved, "?" and "#" and other
    // bytes outside the path set are percent-encoded; query and fragment stay.
    void set_path(std::string_view path);
    void set_query(std::optional<std::string_view> query);
    // Appends one segment holding `text` as data: every byte outside the
    // unreserved and sub-delimiter characters, ":" and "@" is percent-encoded
    // ("/", "?", "#", "%", "\\" among them), and a whole "." or ".." becomes
    // "%2E" or "%2E%2E", so the text can neither split, end nor climb the path.
    // The result must not be parsed again: a parser would resolve "%2E".
    void push_path_segment(std::string_view text);

    // The whole address: scheme "://" host [":" port] path ["?" query] ["#" fragment].
    std::string to_string() const;
    // Scheme, host and port only: "https://h:8443".
    std::string origin() const;

    friend bool operator==(const WebUrl&, const WebUrl&) = default;

  private:
    WebUrl() = default;

    std::string scheme_;
    std::string host_;
    HostKind host_kind_ = HostKind::Name;
    std::optional<std::uint16_t> port_;
    std::string path_ = "/";
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace commons::tls
