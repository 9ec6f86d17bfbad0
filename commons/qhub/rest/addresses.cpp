/*
 * Formats an IPv4 address and port into URL text and returns the parser's Result unchanged, so a
 * refused port reaches the caller as an error.
 */
#include "commons/qhub/rest/addresses.hpp"

#include <fmt/format.h>

namespace commons::qhub {

namespace {

// fmt prints a std::uint8_t as a number, not a character, so the octets need no cast.
std::string dotted(const Ipv4Octets& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

}  // namespace

commons::error::Result<commons::tls::WebUrl> get_ws_url(const SocketAddrV4& address) {
    return commons::tls::WebUrl::parse(fmt::format("wss://{}:{}/v1/ws", dotted(address.ip), address.port));
}

namespace rest {

commons::error::Result<commons::tls::WebUrl> get_hub_url(const Ipv4Octets& ip, std::uint16_t port) {
    return commons::tls::WebUrl::parse(fmt::format("https://{}:{}", dotted(ip), port));
}

}  // namespace rest

}  // namespace commons::qhub
