/*
 * Accepts loopback TCP connections on one thread and gives each admitted one a thread that runs
 * bridge_.serve() and then closes gently enough for the answer to arrive. The acceptor counts
 * places by the phase in each connection's State and answers 503, or just closes, once a bound is
 * reached. Serving threads report progress through ConnectionSlot and set `finished` near their
 * end, which lets reap() join them without a long wait. stop() joins the acceptor before the
 * connections, so the list cannot grow while it is being emptied.
 */
#include "desktop/bridge/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "commons/posix/unique_fd.hpp"
#include "desktop/bridge/event_feed.hpp"
#include "desktop/bridge/http.hpp"
#include "desktop/bridge/requests.hpp"

namespace qnly::bridge {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr auto kSocketTimeout = 5s;
// How long a refused or answered client gets to finish sending before the
// close, and how much of it is read: closing on unread bytes sends a reset
// that can destroy the answer before the client reads it.
constexpr auto kLinger = 1s;
constexpr std::size_t kMaxDiscard = 1024 * 1024;

// Reads and drops what the peer sends until it closes, `until` is seen, or a bound is reached.
void discard(int fd, Clock::time_point deadline, std::string_view until = {}) {
    std::string tail;
    std::size_t dropped = 0;
    char chunk[4096];
    while (dropped < kMaxDiscard) {
        // The deadline covers the whole loop, so a peer that trickles bytes cannot extend it. Less
        // than a millisecond left truncates to 0 and ends the loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        dropped += static_cast<std::size_t>(n);
        if (!until.empty()) {
            tail.append(chunk, static_cast<std::size_t>(n));
            if (tail.find(until) != std::string::npos) return;
            // Keeps enough of the end to find a mark split between two reads: for "\r\n\r\n", the
            // last 4 bytes stay, and a following "\n" can complete it.
            if (tail.size() > until.size()) tail.erase(0, tail.size() - until.size());
        }
    }
}

// Our side is done: let the peer see the end, then take what it still sends.
void linger_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    discard(fd, Clock::now() + kLinger);
}

}  // namespace

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE that would end the process; a send timeout also gives false.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void discard_head(int fd) { discard(fd, Clock::now() + kLinger, "\r\n\r\n"); }

class Server::ConnectionSlot final : public Slot {
  public:
    ConnectionSlot(Server& server, State& state) : server_(server), state_(state) {}
    // From here the connection no longer counts against its peer's 96 heads, but still takes one
    // of the 128 busy places.
    void head_read() override { state_.phase = Phase::request; }
    bool enter_stream() override { return server_.enter_stream(state_); }

  private:
    Server& server_;
    State& state_;
};

// Port 0 lets the kernel choose, so the result is read back with getsockname() and returned in
// host byte order. On failure the error text is returned and no thread has started.
TextResult<std::uint16_t> Server::listen(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno)));
    if (::listen(listen_fd_, 128) != 0)
        return std::unexpected(fmt::format("listen: {}", std::strerror(errno)));
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Started last: accept_loop() reads listen_fd_ without a lock.
    acceptor_ = std::thread([this] { accept_loop(); });
    return ntohs(addr.sin_port);
}

// A second call, such as the destructor's, finds nothing left to join or close. `stopping_` stays
// set afterwards.
void Server::stop(EventFeed* feed) {
    stopping_ = true;
    if (feed) feed->close_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Connection> done;
    {
        // The list is taken out under the lock but joined without it, because a serving thread may
        // still need mutex_ in enter_stream() and would otherwise deadlock with the join.
        std::lock_guard lock(mutex_);
        done.swap(connections_);
    }
    for (auto& c : done)
        if (c.thread.joinable()) c.thread.join();
    if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
}

void Server::reap() {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->state->finished) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

// Counting and the phase change share one lock, so two requests cannot both take the 64th place. A
// finished stream keeps its place until reap() erases it.
bool Server::enter_stream(State& state) {
    std::lock_guard lock(mutex_);
    auto streams = std::ranges::count_if(connections_,
                                         [](const Connection& c) { return c.state->phase == Phase::stream; });
    if (static_cast<std::size_t>(streams) >= kMaxStreams) return false;
    state.phase = Phase::stream;
    return true;
}

void Server::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 200 ms limit bounds how long stop() waits for this thread and how long finished
        // connections stay unreaped when nobody connects.
        int ready = ::poll(&p, 1, 200);
        reap();
        if (ready <= 0) continue;
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        commons::posix::UniqueFd fd(
            ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC));
        if (fd.get() < 0) continue;
        timeval tv{std::chrono::seconds(kSocketTimeout).count(), 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

        // Held until the connection is in the list, so a new thread that reaches enter_stream()
        // early waits until it can be counted.
        std::lock_guard lock(mutex_);
        std::size_t busy = 0, heads = 0, refusals = 0;
        for (const auto& c : connections_) {
            const Phase phase = c.state->phase;
            if (phase == Phase::refusal)
                ++refusals;
            else if (phase != Phase::stream)
                ++busy;
            if (phase == Phase::head && c.state->peer == peer.sin_addr.s_addr) ++heads;
        }
        Connection c;
        c.state->peer = peer.sin_addr.s_addr;
        std::string refused;
        if (busy >= kMaxConnections)
            refused = "too many connections";
        else if (heads >= kMaxHeadsPerPeer)
            refused = "too many unfinished requests";
        if (!refused.empty()) {
            if (refusals >= kMaxRefusals) continue;  // a bare close: the bound on this work
            c.state->phase = Phase::refusal;
            c.thread = std::thread([fd = std::move(fd), refused, state = c.state]() mutable {
                // The head is read first, so that the answer is not lost to a reset.
                discard_head(fd.get());
                send_all(fd.get(), json_response(503, Json{{"error", refused}}));
                linger_close(fd.get());
                state->finished = true;
            });
            connections_.push_back(std::move(c));
            continue;
        }
        // The lambda shares ownership of the State, which keeps the slot's reference valid for as
        // long as the thread runs.
        c.thread = std::thread([this, fd = std::move(fd), state = c.state]() mutable {
            ConnectionSlot slot(*this, *state);
            bridge_.serve(fd.get(), stopping_, slot);
            linger_close(fd.get());
            state->finished = true;
        });
        connections_.push_back(std::move(c));
    }
}

}  // namespace qnly::bridge
