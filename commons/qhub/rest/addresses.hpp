// The hub's two addresses when it is dialled directly: the REST base (empty
// path, endpoints set their own) and the message stream at "/v1/ws". Only
// IPv4 reaches here; port 0, which no one can dial, is the one failure
// ("invalid port: 0").
#pragma once

#include <array>
#include <cstdint>

#include "commons/result/internal_error.hpp"
#include "commons/tls/web_url.hpp"

namespace commons::qhub {

using Ipv4Octets = std::array<std::uint8_t, 4>;

struct SocketAddrV4 {
    Ipv4Octets ip{};
    std::uint16_t port = 0;
};

// "wss://a.b.c.d:port/v1/ws"; the scheme's default port is dropped on parsing.
commons::error::Result<commons::tls::WebUrl> get_ws_url(const SocketAddrV4& address);

}  // namespace commons::qhub

namespace commons::qhub::rest {

// "https://a.b.c.d:port"; the default port is dropped on parsing.
commons::error::Result<commons::tls::WebUrl> get_hub_url(const Ipv4Octets& ip, std::uint16_t port);

}  // namespace commons::qhub::rest
