// The simulated hub's multicast DNS answers: their records and sizes, which
// queries they answer, and, inside a fresh network namespace, the
// announcements and direct answers on lo and the refusal beside a real interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>

#include "testkit/hubsim/mdns.hpp"
#include "testkit/mdns/datagram.hpp"
#include "testkit/mdns/responder.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/netns/netns.hpp"

namespace {

namespace mdns = testkit::hubsim::mdns;
using testkit::mdns::Builder;
using testkit::mdns::Bytes;

// Ten digits, which fixes the length byte the TXT check below expects: "did=" plus ten is 14, or
// 0x0e.
constexpr std::string_view kHub = "1000000001";

// Takes the length from the iterators, so zero bytes inside a datagram survive and find can search
// past them.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The 256-byte line drawn here is what the namespace tests use to tell a small datagram from a
// large one, so both forms have to stay on their own side of it.
TEST(HubMdnsAnswer, CarriesTheServiceRecordsInASmallAndALargeForm) {
    const auto small = mdns::announcement(kHub, 443, false);
    const auto large = mdns::announcement(kHub, 443, true);
    EXPECT_LT(small.size(), 256u);
    EXPECT_GT(large.size(), 256u);
    EXPECT_LT(large.size(), 9000u);
    for (const auto* d : {&small, &large}) {
        // An ASSERT, because the header reads below go up to byte 11 and a shorter datagram would
        // be read past its end.
        ASSERT_GE(d->size(), 12u);
        EXPECT_EQ((*d)[2] & 0x80, 0x80);         // a response
        // Counts are big-endian 16-bit fields, and << binds tighter than |: bytes 00 01 give 0 <<
        // 8 | 1 = 1.
        EXPECT_EQ((*d)[6] << 8 | (*d)[7], 1);    // the PTR answer
        EXPECT_EQ((*d)[10] << 8 | (*d)[11], 3);  // SRV, TXT, A
        // Names on the wire are labels with a length byte in front: 8 for "_quenoly", 4 for
        // "_tcp", 5 for "local". The service name must stand in full at least once.
        EXPECT_NE(text(*d).find("\x08_quenoly\x04_tcp\x05local"), std::string::npos);
        // The literal is split because a hex escape takes every hex digit that follows: written in
        // one piece, the "d" of "did" would become part of the escape.
        EXPECT_NE(text(*d).find("\x0e"
                                "did=1000000001"),
                  std::string::npos);
        // The explicit length of 6 matters: built from the bare literal, the string would end at
        // its first zero byte, be empty, and be found in any datagram. The first two bytes are the
        // data length, 4.
        EXPECT_NE(text(*d).find(std::string("\x00\x04\x7f\x00\x00\x01", 6)),
                  std::string::npos);  // A 127.0.0.1
        // Priority 0 and weight 0 come before the port: 0x01bb is 1 * 256 + 187 = 443.
        EXPECT_NE(text(*d).find(std::string("\x00\x00\x00\x00\x01\xbb", 6)),
                  std::string::npos);  // SRV port 443
    }
}

// Six 16-bit fields make the 12-byte header: ID 0, the flags, one question and three empty
// sections. The question follows as name, type and class 1 (Internet).
Bytes query(std::string_view name, std::uint16_t type, std::uint16_t flags = 0) {
    return Builder().u16(0).u16(flags).u16(1).u16(0).u16(0).u16(0).name(name).u16(type).u16(1).bytes();
}

TEST(HubMdnsAnswer, AnswersOnlyQueriesForTheService) {
    struct Case {
        std::string_view what;
        Bytes datagram;
        bool answered;
    };
    // Type and class are the last four bytes, so dropping three leaves a whole name with half a
    // type: the parser has to notice the end in the middle of a field.
    auto cut = query("_quenoly._tcp.local", testkit::mdns::kPtr);
    cut.resize(cut.size() - 3);
    // The wrong cases each differ from a good query in one respect, so a failure points at one
    // check. 0x8400 has the top bit set, which marks a response, and that alone must silence the
    // answer.
    const Case cases[] = {
        {"PTR", query("_quenoly._tcp.local", testkit::mdns::kPtr), true},
        {"any type", query("_quenoly._tcp.local", 255), true},
        {"upper case", query("_QUENOLY._tcp.local", testkit::mdns::kPtr), true},
        {"another service", query("_other._tcp.local", testkit::mdns::kPtr), false},
        {"an address", query("_quenoly._tcp.local", testkit::mdns::kA), false},
        {"a response", query("_quenoly._tcp.local", testkit::mdns::kPtr, 0x8400), false},
        {"cut short", cut, false},
        {"no header", Bytes{0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(mdns::asks_for_service(c.datagram), c.answered) << c.what;
}

// One datagram within the limit, whether it came to the group and its IP TTL
// (-1: not reported); empty when none came.
Bytes receive_to(int fd, int limit_ms, bool& to_group, int* ttl = nullptr) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both count as no datagram.
    if (::poll(&p, 1, limit_ms) <= 0) return {};
    // Matches the upper bound the first test puts on the large form; anything longer would be cut
    // off here.
    Bytes buffer(9000);
    // The CMSG macros read cmsghdr structures in place, so the buffer needs their alignment.
    alignas(cmsghdr) char control[256];
    iovec io{buffer.data(), buffer.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    // Capacity on the way in; recvmsg overwrites it with the length used, which bounds the walk
    // over the control messages below.
    m.msg_controllen = sizeof control;
    auto got = ::recvmsg(fd, &m, 0);
    if (got <= 0) return {};
    buffer.resize(static_cast<std::size_t>(got));
    // Both outputs are set only once a datagram has arrived; after an empty result they still hold
    // what the caller put there.
    to_group = false;
    if (ttl != nullptr) *ttl = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            // Copied out, since CMSG_DATA does not promise alignment for the type stored there.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // ipi_addr is the destination in the packet's header, which separates group datagrams
            // from unicast copies arriving on the same socket.
            to_group = ntohl(info.ipi_addr.s_addr) == 0xE00000FB;  // 224.0.0.251
        }
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && ttl != nullptr)
            std::memcpy(ttl, CMSG_DATA(c), sizeof *ttl);
    }
    return buffer;
}

// One datagram within the limit; empty when none came.
Bytes receive(int fd, int limit_ms) {
    // Enough for the querier, which needs the bytes alone and neither destination nor TTL.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) <= 0) return {};
    Bytes buffer(9000);
    auto got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) return {};
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

// The lambdas report through their return value: 0 passes, and within one test each failing step
// has its own number, so the status printed here names the step.
void expect_child(const testkit::netns::ChildOutcome& outcome) {
    if (outcome.skipped) TESTKIT_UNAVAILABLE() << outcome.reason;
    EXPECT_EQ(outcome.status, 0) << outcome.reason;
}

constexpr const char* kLoopbackOnly =
    "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo";

TEST(HubMdnsNamespace, AnnouncesFourTimesAndAnswersAQuerierDirectly) {
    expect_child(testkit::netns::run_in_new_namespace([] {
        if (!testkit::netns::sh(kLoopbackOnly)) return 10;
        // Bound before the responder starts, so that the first announcement is not missed. The
        // wildcard address lets it take group and unicast datagrams alike.
        auto listener = testkit::mdns::udp_socket("0.0.0.0", 5353);
        if (listener.get() < 0) return 11;
        ip_mreq join{};
        ::inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
        ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
        if (::setsockopt(listener.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return 12;
        // receive_to depends on both options: without the first to_group stays false, without the
        // second ttl stays -1 and the loop ends with 21.
        const int on = 1;
        ::setsockopt(listener.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        ::setsockopt(listener.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        const auto begin = std::chrono::steady_clock::now();
        auto responder = mdns::Responder::start(std::string(kHub), 443);
        if (!responder) return 13;
        // Four announcements to the group over 4 s, small and large by turns
        // (unicast copies aside), every datagram with the IP TTL of 255 that
        // receivers check for a link-local sender.
        std::size_t small = 0, large = 0;
        // Unicast copies are checked for their TTL but do not count towards the four. The 2500 ms
        // limit applies to each wait, not to the whole loop.
        while (small + large < 4) {
            bool to_group = false;
            int ttl = 0;
            auto got = receive_to(listener.get(), 2500, to_group, &ttl);
            if (got.empty()) return 20;
            if (ttl != 255) return 21;
            if (to_group) (got.size() < 256 ? small : large) += 1;
        }
        if (small != 2 || large != 2) return 30;
        // The clock was read before the start, so the span covers all four announcements; 3900 ms
        // leaves 100 ms of slack below the nominal 4 s.
        if (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(3900)) return 31;
        // A one-shot querier hears the answer on its own port.
        auto querier = testkit::mdns::udp_socket("127.0.0.1", 0);
        // Port 0 gave the querier a port of the kernel's choosing and it joined no group, so only
        // an answer sent straight to that port can reach it.
        testkit::mdns::send_multicast(querier.get(), "127.0.0.1",
                                      query("_quenoly._tcp.local", testkit::mdns::kPtr));
        auto answer = receive(querier.get(), 2000);
        if (answer != mdns::announcement(kHub, 443, false)) return 40;
        // Other questions go unanswered.
        testkit::mdns::send_multicast(querier.get(), "127.0.0.1",
                                      query("_other._tcp.local", testkit::mdns::kPtr));
        // Silence can only be shown by waiting, so a passing run spends the full 500 ms here.
        if (!receive(querier.get(), 500).empty()) return 41;
        return 0;
    }));
}

// A listener that shares port 5353 and hears no multicast (as one that joins
// the group on other interfaces only) still gets every unicast copy: the
// responder's own socket must never be the one the kernel hands them to.
TEST(HubMdnsNamespace, EveryUnicastCopyReachesAListenerSharingThePort) {
    expect_child(testkit::netns::run_in_new_namespace([] {
        if (!testkit::netns::sh(kLoopbackOnly)) return 10;
        auto listener = testkit::mdns::udp_socket("0.0.0.0", 5353);
        if (listener.get() < 0) return 11;
        // By default Linux hands a wildcard socket the datagrams of groups that any socket on the
        // machine has joined. Turning that off, with no membership of its own, leaves this
        // listener the unicast copies only.
        const int off = 0, on = 1;
        ::setsockopt(listener.get(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
        ::setsockopt(listener.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        auto responder = mdns::Responder::start(std::string(kHub), 443);
        if (!responder) return 12;
        std::size_t small = 0, large = 0;
        while (small + large < 4) {
            bool to_group = true;
            auto got = receive_to(listener.get(), 2500, to_group);
            // The status carries the number of copies that did arrive: 22 means two came and the
            // third did not within 2500 ms.
            if (got.empty()) return 20 + static_cast<int>(small + large);
            if (to_group) return 30;
            (got.size() < 256 ? small : large) += 1;
        }
        return small == 2 && large == 2 ? 0 : 40;
    }));
}

TEST(HubMdnsNamespace, RefusesBesideAnInterfaceThatIsNotLoopback) {
    expect_child(testkit::netns::run_in_new_namespace([] {
        if (!testkit::netns::sh(kLoopbackOnly)) return 10;
        // Shows that the responder starts in this namespace while lo is alone, so the later
        // refusal can be put down to the new interface. The temporary is gone once the condition
        // is evaluated.
        if (!mdns::Responder::start(std::string(kHub), 443)) return 11;
        if (!testkit::netns::sh("ip link add qv0 type veth peer name qv1 && ip link set qv0 up")) return 77;
        auto refused = mdns::Responder::start(std::string(kHub), 443);
        if (refused) return 12;
        // The message is compared as well, so a start that failed for another reason gives 13 and
        // does not pass as the refusal.
        return refused.error().message() == mdns::kNotIsolated ? 0 : 13;
    }));
}

}  // namespace
