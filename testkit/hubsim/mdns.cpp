/*
 * Checks that only loopback interfaces are up, then runs an mDNS responder for one hub on a thread
 * of its own. start() prepares a socket and a pipe and launches run(), which sleeps in poll until
 * an announcement is due, a datagram arrives or the pipe wakes it. Datagrams pass through
 * asks_for_service; answers and unsolicited announcements both come from announcement(). The hub
 * id and port are set before the thread starts and not changed afterwards, so they need no lock.
 */
#include "testkit/hubsim/mdns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "commons/text/ascii.hpp"
#include "testkit/mdns/datagram.hpp"

namespace testkit::hubsim::mdns {

using commons::error::fail;
using commons::error::Result;

namespace {

constexpr std::uint16_t kPort = 5353;
constexpr const char* kGroup = "224.0.0.251";

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

void send_to(int fd, const sockaddr_in& to, const std::vector<std::uint8_t>& datagram) {
    (void)::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
}

// The dotted name at `at`, without compression (queries for the service carry none).
std::optional<std::string> plain_name(const std::vector<std::uint8_t>& d, std::size_t& at) {
    // Each label is a length byte and that many characters. Read from offset 12, the service name
    // takes 1+8, 1+4 and 1+5 bytes and a closing zero, 21 in all, which leaves at on 33, the
    // question's type.
    std::string out;
    while (at < d.size()) {
        const std::uint8_t length = d[at++];
        if (length == 0) return out;
        // A label has at most 63 bytes; a compression pointer starts with a byte of 192 or more,
        // so it is refused here too. The second test keeps append inside the datagram.
        if (length > 63 || at + length > d.size()) return std::nullopt;
        if (!out.empty()) out += '.';
        out.append(reinterpret_cast<const char*>(d.data() + at), length);
        at += length;
    }
    return std::nullopt;
}

}  // namespace

Result<void> require_isolated_namespace() {
    ifaddrs* list = nullptr;
    // Without the list nothing can be shown about the interfaces, so this counts as not isolated.
    if (::getifaddrs(&list) != 0) return fail(std::string(kNotIsolated));
    bool isolated = true;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next)
        if ((i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) isolated = false;
    ::freeifaddrs(list);
    if (!isolated) return fail(std::string(kNotIsolated));
    return {};
}

// The large form adds four strings, "pada=" to "padd=" with 60 x each: 65 characters and a length
// byte, so 4 times 66 = 264 bytes on top of the did entry.
std::vector<std::uint8_t> announcement(std::string_view hub_id, std::uint16_t port, bool large) {
    testkit::mdns::Hub hub;
    hub.instance = std::string(hub_id) + "." + std::string(kService);
    hub.host = std::string(hub_id) + ".local";
    hub.port = port;
    hub.address = {127, 0, 0, 1};
    hub.txt = {"did=" + std::string(hub_id)};
    // Past the 256 bytes a small receive buffer would cut.
    if (large)
        for (char c : std::string("abcd"))
            hub.txt.push_back(std::string("pad") + c + "=" + std::string(60, 'x'));
    return testkit::mdns::announcement(hub);
}

// The size test comes first because bytes 2, 4 and 5 of the 12-byte DNS header are read next. A
// question count larger than the content ends in false as soon as a name or its four bytes are
// missing.
bool asks_for_service(const std::vector<std::uint8_t>& d) {
    if (d.size() < 12 || (d[2] & 0x80) != 0) return false;  // a response
    const unsigned questions = d[4] << 8 | d[5];
    std::size_t at = 12;
    for (unsigned q = 0; q < questions; ++q) {
        auto name = plain_name(d, at);
        if (!name || at + 4 > d.size()) return false;
        const unsigned type = d[at] << 8 | d[at + 1];
        // Steps over the type and the class, two bytes each; the class is not looked at.
        at += 4;
        if (commons::text::ascii_iequals(*name, kService) && (type == testkit::mdns::kPtr || type == 255))
            return true;
    }
    return false;
}

// Checks isolation itself, so a caller that skipped the check still gets an error on a real
// network. On a failure self is destroyed with no thread to join, and the descriptors it holds go
// with it.
Result<std::unique_ptr<Responder>> Responder::start(std::string hub_id, std::uint16_t port) {
    QNLY_TRY(require_isolated_namespace());
    std::unique_ptr<Responder> self(new Responder());
    self->hub_id_ = std::move(hub_id);
    self->port_ = port;
    self->socket_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = self->socket_.get();
    if (fd < 0) return fail("mDNS: no socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    // Bound to the group, not to any address: in the port's reuse group a
    // unicast datagram goes to one socket only, and this one must never take
    // the unicast copy meant for a listener on lo.
    const sockaddr_in group = address(kGroup, kPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0)
        return fail("mDNS: cannot bind 5353");
    ip_mreq join{};
    ::inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
        return fail("mDNS: cannot join the group on lo (is 224.0.0.0/4 routed to lo?)");
    in_addr lo{};
    ::inet_pton(AF_INET, "127.0.0.1", &lo);
    // RFC 6762 §11: every mDNS datagram leaves with IP TTL 255, so receivers
    // can tell it was not forwarded. Link-local multicast is never routed; the
    // isolation check above keeps it on lo.
    const unsigned char ttl = 255, loop = 1;
    const int unicast_ttl = 255;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &unicast_ttl, sizeof unicast_ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("mDNS: no pipe");
    self->wake_[0].reset(pipe_fds[0]);
    self->wake_[1].reset(pipe_fds[1]);
    // Comes last, because run() uses the socket, the pipe and both fields at once. The raw pointer
    // stays good when self is returned, since only the unique_ptr moves, not the object.
    self->thread_ = std::thread([raw = self.get()] { raw->run(); });
    return self;
}

// The byte makes poll return in run(), which may be waiting without a limit. The join must finish
// before the members close the descriptors the thread uses.
Responder::~Responder() {
    if (wake_[1].get() >= 0) (void)::write(wake_[1].get(), "x", 1);
    if (thread_.joinable()) thread_.join();
}

void Responder::run() {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const std::chrono::milliseconds at[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(1000),
                                            std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};
    std::size_t next = 0;
    const sockaddr_in group = address(kGroup, kPort);
    const sockaddr_in unicast = address("127.0.0.1", kPort);
    while (true) {
        // A loop rather than a single test: if the thread wakes late, at 2100 ms with next still
        // 1, the announcements of 1000 and 2000 ms both go out now.
        while (next < std::size(at) && Clock::now() >= begin + at[next]) {
            // Small and large by turns; the unicast copy reaches a listener on lo that multicast may not.
            auto datagram = announcement(hub_id_, port_, next % 2 == 1);
            send_to(socket_.get(), group, datagram);
            send_to(socket_.get(), unicast, datagram);
            ++next;
        }
        // -1 waits without a limit, for when the four announcements are out. Until then poll must
        // wake for the next one: 300 ms in, with next at 1, it waits about 700 ms.
        int wait = -1;
        if (next < std::size(at))
            wait = static_cast<int>(std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(begin + at[next] - Clock::now())
                       .count()));
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
        if (::poll(fds, 2, wait) < 0) continue;
        // Looked at before the socket, so queued queries do not hold up a stop.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & POLLIN) {
            std::vector<std::uint8_t> buffer(9000);
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const auto got = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_size);
            if (got <= 0) continue;
            buffer.resize(static_cast<std::size_t>(got));
            if (!asks_for_service(buffer)) continue;
            auto answer = announcement(hub_id_, port_, false);
            send_to(socket_.get(), group, answer);
            // A one-shot querier (not from 5353) hears only a direct answer.
            if (ntohs(from.sin_port) != kPort) send_to(socket_.get(), from, answer);
        }
    }
}

}  // namespace testkit::hubsim::mdns
