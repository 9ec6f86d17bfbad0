// The UDP sockets of multicast DNS and the host's IPv4 interfaces, over plain
// POSIX calls. A socket that cannot take an option is closed, never handed out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commons/posix/unique_fd.hpp"
#include "commons/result/internal_error.hpp"
#include "desktop/mdns/ip_address.hpp"

namespace qnly::mdns {

inline constexpr Ipv4Address kGroup{{224, 0, 0, 251}};
inline constexpr std::uint16_t kPort = 5353;

// One IPv4 address of one interface, in the order the system lists them.
struct Ipv4Interface {
    std::string name;
    Ipv4Address address;
    Ipv4Address netmask;
    bool loopback = false;   // the address is in 127.0.0.0/8
    bool multicast = false;  // the interface carries multicast, loopback included

    bool on_link(const Ipv4Address& peer) const;
};

commons::error::Result<std::vector<Ipv4Interface>> list_interfaces();

// A non-blocking UDP socket with address and port reuse, joined to the group
// on the interface of `address`, multicast loopback off; "expected IPv4" for
// an IPv6 address. A failed bind is only logged, "failed to bind to: {addr}. {e}",
// and the socket is returned unbound.
commons::error::Result<commons::posix::UniqueFd> create_socket(const SocketAddress& address);

// The listening socket on 0.0.0.0:`port`: as create_socket, but it joins the
// group once on each multicast-capable interface given, loopback included (a
// host with only loopback hears announcements there), and a failed join is
// only logged, so that one interface cannot keep the others from being heard.
commons::error::Result<commons::posix::UniqueFd> create_listening_socket(
    std::span<const Ipv4Interface> interfaces, std::uint16_t port = kPort);

}  // namespace qnly::mdns
