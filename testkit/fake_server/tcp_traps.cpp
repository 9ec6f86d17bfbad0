/*
 * Builds the two loopback traps from plain sockets and the kernel's own queueing, with no thread
 * and no accept call. Both start by binding port 0 and reading back the port the kernel chose. One
 * then connects to itself until a connect hangs and keeps those sockets open to hold the queue
 * full; the other just leaves room for clients to complete their TCP handshake. The objects own
 * their descriptors, and a move hands them over so that each is closed once.
 */
#include "testkit/fake_server/tcp_traps.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace testkit::fake_server {

using commons::error::fail;
using commons::error::Result;

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
Result<std::pair<int, std::uint16_t>> listen_loopback(int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The text is saved before close, which may overwrite errno.
        auto text = std::string(std::strerror(errno));
        ::close(fd);
        return fail("cannot listen on 127.0.0.1: " + text);
    }
    // getsockname has replaced the port 0 in addr with the real one, still in network byte order.
    return std::pair{fd, ntohs(addr.sin_port)};
}

// Starts a non-blocking connect; true when it completed within wait_ms.
bool connect_completes(int fd, std::uint16_t port, int wait_ms) {
    auto addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // On a non-blocking socket EINPROGRESS means the handshake is under way; any other error is
    // final.
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, wait_ms) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    // POLLOUT is also raised when a connect fails, so SO_ERROR has to tell success from failure.
    return err == 0;
}

}  // namespace

Result<FullBacklogListener> FullBacklogListener::start() {
    // Even with a backlog of 0 Linux queues a connection, so the queue still has to be filled by
    // hand.
    auto listening = listen_loopback(0);
    if (!listening) return std::unexpected(listening.error());
    FullBacklogListener out;
    // From here the local object owns the sockets, and its destructor closes them if a later step
    // fails.
    out.listener_ = listening->first;
    out.port_ = listening->second;
    // Fill the queue until a connect is no longer answered (bounded).
    for (int i = 0; i < 16; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
        // Stored before the outcome is known, so the unanswered socket is kept and closed like the
        // others. If the first connect completes and the second hangs for 200 ms, two fillers are
        // held.
        out.fillers_.push_back(fd);
        if (!connect_completes(fd, out.port_, 200)) return out;
    }
    return fail("the listen queue never filled");
}

// The source is left with -1 and no fillers, so its destructor closes nothing.
FullBacklogListener::FullBacklogListener(FullBacklogListener&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), fillers_(std::move(other.fillers_)), port_(other.port_) {
    other.fillers_.clear();
}

FullBacklogListener::~FullBacklogListener() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

Result<SilentListener> SilentListener::start() {
    // The kernel completes handshakes for queued clients by itself, so a connect succeeds though
    // nobody accepts it.
    auto listening = listen_loopback(64);
    if (!listening) return std::unexpected(listening.error());
    SilentListener out;
    out.listener_ = listening->first;
    out.port_ = listening->second;
    return out;
}

SilentListener::SilentListener(SilentListener&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), port_(other.port_) {}

SilentListener::~SilentListener() {
    if (listener_ >= 0) ::close(listener_);
}

bool SilentListener::connected_to() const {
    // A listening socket polls readable while a finished connection waits. The zero time-out makes
    // this an instant check, and it takes nothing off the queue, so repeated calls keep seeing the
    // client.
    pollfd fd{listener_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

}  // namespace testkit::fake_server
