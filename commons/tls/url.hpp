// The parts of an https URL the client needs. Only "https" is accepted: the
// client never speaks plain HTTP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"

namespace commons::tls {

struct Url {
    enum class HostKind { Name, Ipv4, Ipv6 };
    std::string host;  // without brackets for IPv6
    HostKind host_kind = HostKind::Name;
    std::uint16_t port = 443;
    bool explicit_port = false;
    std::string target;  // path and query as written, "/" when empty; no fragment

    // The Host header value.
    std::string authority() const;
};

commons::error::Result<Url> parse_url(std::string_view text);

// Four decimal parts 0-255 without leading zeros.
bool is_ipv4_literal(std::string_view host);

}  // namespace commons::tls
