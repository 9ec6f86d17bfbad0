/*
 * Converts addresses between octets, host-order integers and text. The socket address form builds
 * on the two plain forms.
 */
#include "desktop/mdns/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

namespace qnly::mdns {

std::uint32_t Ipv4Address::to_u32() const {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
}

Ipv4Address Ipv4Address::from_u32(std::uint32_t value) {
    return Ipv4Address{{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

std::string Ipv4Address::to_string() const {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::string Ipv6Address::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr raw;
    std::memcpy(&raw, octets.data(), octets.size());
    // A failed conversion gives the unspecified address rather than an error.
    if (::inet_ntop(AF_INET6, &raw, text, sizeof text) == nullptr) return "::";
    return text;
}

std::string SocketAddress::to_string() const {
    if (const auto* v4 = std::get_if<Ipv4Address>(&ip)) return fmt::format("{}:{}", v4->to_string(), port);
    // The brackets keep the colons of the address apart from the one before the port.
    return fmt::format("[{}]:{}", std::get<Ipv6Address>(ip).to_string(), port);
}

}  // namespace qnly::mdns
