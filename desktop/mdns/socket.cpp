/*
 * Opens the UDP sockets for multicast DNS and reads the host's IPv4 addresses from the system.
 * Both create functions take the same steps: open_socket, group membership, multicast loopback
 * off, then the bind. They differ in how strict the join is: create_socket gives up when it fails,
 * create_listening_socket goes on to the next interface. The latter takes entries such as
 * list_interfaces returns, and goes by their names to join an interface once.
 */
#include "desktop/mdns/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "commons/logger/log.hpp"

namespace qnly::mdns {

namespace {

constexpr std::string_view kTarget = "qnly::mdns";

using commons::error::fail;
using commons::error::Result;
using commons::posix::UniqueFd;

std::string os_error(int code) { return std::system_category().message(code); }

Ipv4Address from_in_addr(const in_addr& raw) { return Ipv4Address::from_u32(ntohl(raw.s_addr)); }

in_addr to_in_addr(const Ipv4Address& address) {
    in_addr raw{};
    raw.s_addr = htonl(address.to_u32());
    return raw;
}

Result<void> set_flag(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return fail(os_error(errno));
    return {};
}

Result<void> join(int fd, const Ipv4Address& interface) {
    ip_mreq request{};
    request.imr_multiaddr = to_in_addr(kGroup);
    request.imr_interface = to_in_addr(interface);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return fail(os_error(errno));
    return {};
}

// Socket, reuse of address and port, non-blocking: what every mDNS socket starts with.
Result<UniqueFd> open_socket() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (fd.get() < 0) return fail(os_error(errno));
    QNLY_TRY(set_flag(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1));
    QNLY_TRY(set_flag(fd.get(), SOL_SOCKET, SO_REUSEPORT, 1));
    // The present flags are read first, as F_SETFL replaces the whole set and would otherwise drop
    // flags already there.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error(errno));
    return fd;
}

void bind_or_log(int fd, const Ipv4Address& address, std::uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = to_in_addr(address);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Kept at once, since building the log line may change errno.
        const int code = errno;
        QLOG_ERROR(kTarget, "failed to bind to: {}. {}", SocketAddress{address, port}.to_string(),
                   os_error(code));
    }
}

}  // namespace

bool Ipv4Interface::on_link(const Ipv4Address& peer) const {
    const std::uint32_t mask = netmask.to_u32();
    return (peer.to_u32() & mask) == (address.to_u32() & mask);
}

Result<std::vector<Ipv4Interface>> list_interfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return fail(os_error(errno));
    // Frees the list on every way out; the entries hold copies of the names and addresses, so they
    // outlive it.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    std::vector<Ipv4Interface> out;
    for (const ifaddrs* it = raw; it != nullptr; it = it->ifa_next) {
        // Entries may have no address, and the casts below hold for AF_INET alone.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Interface one;
        one.name = it->ifa_name ? it->ifa_name : "";
        one.address = from_in_addr(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
        if (it->ifa_netmask != nullptr)
            one.netmask = from_in_addr(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr);
        else
            one.netmask = Ipv4Address{{255, 255, 255, 255}};
        one.loopback = one.address.octets[0] == 127;
        one.multicast = (it->ifa_flags & (IFF_MULTICAST | IFF_LOOPBACK)) != 0;
        out.push_back(std::move(one));
    }
    return out;
}

Result<UniqueFd> create_socket(const SocketAddress& address) {
    const auto* v4 = std::get_if<Ipv4Address>(&address.ip);
    if (v4 == nullptr) return fail("expected IPv4");
    auto fd = QNLY_TRY(open_socket());
    QNLY_TRY(join(fd.get(), *v4));
    QNLY_TRY(set_flag(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, 0));
    bind_or_log(fd.get(), *v4, address.port);
    return fd;
}

Result<UniqueFd> create_listening_socket(std::span<const Ipv4Interface> interfaces, std::uint16_t port) {
    auto fd = QNLY_TRY(open_socket());
    std::vector<std::string_view> joined_on;
    for (const Ipv4Interface& itf : interfaces) {
        if (!itf.multicast) continue;
        // Membership is per interface: a second address of the same one would only fail.
        if (std::find(joined_on.begin(), joined_on.end(), itf.name) != joined_on.end()) continue;
        // Noted before the join, so a failed join is not tried again through another address of
        // the same interface.
        joined_on.push_back(itf.name);
        if (auto joined = join(fd.get(), itf.address); !joined)
            QLOG_WARN(kTarget, "failed to join {} on: {}. {}", kGroup.to_string(), itf.address.to_string(),
                      joined.error().message());
    }
    QNLY_TRY(set_flag(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, 0));
    bind_or_log(fd.get(), Ipv4Address{}, port);
    return fd;
}

}  // namespace qnly::mdns
