// The hub side of a multicast DNS test: a peer process (testkit::netns::Peer)
// that hears on its interfaces, counts the exact query it is told to expect,
// one count per interface, and sends the answers the test hands it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "commons/posix/unique_fd.hpp"
#include "testkit/mdns/datagram.hpp"

namespace testkit::mdns {

struct ResponderSetup {
    std::string commands;                 // run first in the peer's namespace (its addresses and routes)
    std::vector<std::string> interfaces;  // addresses on which it joins 224.0.0.251
    std::string answer_from;              // the interface address its answers leave by
    std::string foreign_source;           // an off-link address for answers from afar; empty: none
    Bytes query;                          // the query it counts
    Bytes answer_to_query;                // sent by multicast each time it hears that query; empty: none
    std::chrono::milliseconds idle_limit = std::chrono::seconds(10);  // silence that ends it (status 5)
};

// Requests to the responder: one op byte, then a datagram where it takes one.
enum Op : std::uint8_t { kCount = 'C', kAnswer = 'M', kForeign = 'F', kQuit = 'X' };

Bytes request(Op op, const Bytes& datagram = {});

// The peer's body: says 'R' once it hears, then serves requests until kQuit
// or the end of the pipe. kCount answers {queries heard, distinct interfaces};
// kAnswer and kForeign answer 'k' once sent. Exit status 0 on a clean end.
int respond(const ResponderSetup& setup, int requests, int replies);

// One request to the responder and its reply (empty when none came in time).
Bytes ask(int to_peer, int from_peer, const Bytes& frame,
          std::chrono::milliseconds limit = std::chrono::seconds(5));

// A UDP socket with address and port reuse, bound; invalid when the bind fails.
commons::posix::UniqueFd udp_socket(const char* bind_ip, std::uint16_t port);

// Sends to 224.0.0.251:5353 out of the interface with that address.
void send_multicast(int fd, const char* interface, const Bytes& datagram);

// One datagram to an address and port.
void send_unicast(int fd, const char* ip, std::uint16_t port, const Bytes& datagram);

}  // namespace testkit::mdns
