/*
 * Plays the answering host of a multicast DNS exchange on real sockets, steered by frames over two
 * pipes. respond() prepares its sockets, reports 'R', then serves network datagrams and test
 * requests from one poll loop, so its record of heard queries needs no lock. The test builds a
 * frame with request() and passes it to ask(). Replies carry no identifier and match requests by
 * order alone, so 'R' must be read before the first ask(), or it is taken for that request's
 * reply.
 */
#include "testkit/mdns/responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "testkit/netns/netns.hpp"

namespace testkit::mdns {

namespace {

using commons::posix::UniqueFd;
using namespace std::chrono_literals;

// The port comes in host order and is stored in network order: 5353 (0x14E9) lies in memory as the
// bytes 14 E9.
sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

in_addr ip(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a;
}

}  // namespace

Bytes request(Op op, const Bytes& datagram) {
    // The op byte is there even without a datagram, so a bare request is a frame of one byte;
    // respond() takes an empty frame for the end.
    Bytes out(datagram.size() + 1);
    out[0] = static_cast<std::uint8_t>(op);
    std::copy(datagram.begin(), datagram.end(), out.begin() + 1);
    return out;
}

UniqueFd udp_socket(const char* bind_ip, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Both options must be set before bind(): they let the hearing socket and the foreign one
    // share port 5353.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    const sockaddr_in a = address(bind_ip, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
    return fd;
}

void send_multicast(int fd, const char* interface, const Bytes& datagram) {
    // Chosen by the interface's address and set anew for each send, because the choice stays on
    // the socket.
    const in_addr out = ip(interface);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    send_unicast(fd, "224.0.0.251", 5353, datagram);
}

void send_unicast(int fd, const char* to_ip, std::uint16_t port, const Bytes& datagram) {
    const sockaddr_in to = address(to_ip, port);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

Bytes ask(int to_peer, int from_peer, const Bytes& frame, std::chrono::milliseconds limit) {
    // Empty means a failed write or no reply in time; respond() itself sends no empty frame.
    if (!netns::write_frame(to_peer, frame)) return {};
    return netns::read_frame(from_peer, limit).value_or(Bytes{});
}

int respond(const ResponderSetup& setup, int requests, int replies) {
    // Runs before any socket is made, since the foreign bind and the joins below need the
    // addresses it sets up. Exit statuses tell the failures apart: 2 commands, 3 bind, 4 join, 5
    // idle or failed poll.
    if (!setup.commands.empty() && !netns::sh(setup.commands)) return 2;
    UniqueFd hear = udp_socket("0.0.0.0", 5353);
    UniqueFd foreign;
    if (!setup.foreign_source.empty()) foreign = udp_socket(setup.foreign_source.c_str(), 5353);
    if (hear.get() < 0 || (!setup.foreign_source.empty() && foreign.get() < 0)) return 3;
    for (const auto& itf : setup.interfaces) {
        ip_mreq join{ip("224.0.0.251"), ip(itf.c_str())};
        if (::setsockopt(hear.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return 4;
    }
    // Has the kernel attach the arrival interface to each datagram; without it no query would be
    // recorded.
    const int on = 1;
    ::setsockopt(hear.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    std::vector<int> query_interfaces;
    (void)netns::write_frame(replies, {'R'});
    for (;;) {
        pollfd fds[2] = {{hear.get(), POLLIN, 0}, {requests, POLLIN, 0}};
        // The limit starts again after every event, even a datagram that is not the expected
        // query.
        if (::poll(fds, 2, static_cast<int>(setup.idle_limit.count())) <= 0) return 5;
        if (fds[0].revents & POLLIN) {
            std::uint8_t buffer[2048];
            char control[256];
            iovec part{buffer, sizeof buffer};
            msghdr msg{};
            msg.msg_iov = &part;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(hear.get(), &msg, 0);
            // Comparing the length first also rules out a failed receive (-1) and keeps std::equal
            // within the bytes received.
            if (n == static_cast<ssize_t>(setup.query.size()) &&
                std::equal(setup.query.begin(), setup.query.end(), buffer)) {
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                        query_interfaces.push_back(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex);
                if (!setup.answer_to_query.empty())
                    send_multicast(hear.get(), setup.answer_from.c_str(), setup.answer_to_query);
            }
        }
        // A closed request pipe may show POLLHUP without POLLIN; unless handled here, the loop
        // would spin on it.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            auto frame = netns::read_frame(requests, 1s);
            if (!frame || frame->empty()) return 0;
            const Bytes datagram(frame->begin() + 1, frame->end());
            switch ((*frame)[0]) {
                case kCount: {
                    // Works on a copy, as the full list is still counted later: interfaces 2, 3, 2
                    // give the reply {3, 2}.
                    std::vector<int> distinct = query_interfaces;
                    std::sort(distinct.begin(), distinct.end());
                    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
                    (void)netns::write_frame(replies, {static_cast<std::uint8_t>(query_interfaces.size()),
                                                       static_cast<std::uint8_t>(distinct.size())});
                    break;
                }
                case kAnswer:
                    send_multicast(hear.get(), setup.answer_from.c_str(), datagram);
                    (void)netns::write_frame(replies, {'k'});
                    break;
                case kForeign:
                    if (foreign.get() >= 0)
                        send_multicast(foreign.get(), setup.answer_from.c_str(), datagram);
                    (void)netns::write_frame(replies, {'k'});
                    break;
                // kQuit ends here, without a reply frame.
                default: return 0;
            }
        }
    }
}

}  // namespace testkit::mdns
