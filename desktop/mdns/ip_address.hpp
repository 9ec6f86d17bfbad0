// Plain IP addresses and socket addresses as the discovery code passes them
// around, without any socket library in the way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace qnly::mdns {

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    // Host byte order: octets[0] is the most significant byte.
    std::uint32_t to_u32() const;
    static Ipv4Address from_u32(std::uint32_t value);
    // Dotted decimal, "192.0.2.1".
    std::string to_string() const;
    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

struct Ipv6Address {
    std::array<std::uint8_t, 16> octets{};
    // The compact text form, "fe80::1".
    std::string to_string() const;
    friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;
    // "192.0.2.1:5353", "[fe80::1]:5353".
    std::string to_string() const;
};

}  // namespace qnly::mdns
