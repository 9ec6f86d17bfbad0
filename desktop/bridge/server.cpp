#include "desktop/bridge/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
using context::Json;

constexpr auto kSocketTimeout = 5s;

}  // namespace

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<std::uint16_t, std::string> Server::listen(std::uint16_t port) {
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
    if (::listen(listen_fd_, 64) != 0) return std::unexpected(fmt::format("listen: {}", std::strerror(errno)));
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    acceptor_ = std::thread([this] { accept_loop(); });
    return ntohs(addr.sin_port);
}

void Server::stop(EventFeed* feed) {
    stopping_ = true;
    if (feed) feed->close_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Connection> done;
    {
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
        if (*it->finished) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 200);
        reap();
        if (ready <= 0) continue;
        commons::posix::UniqueFd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.get() < 0) continue;
        timeval tv{std::chrono::seconds(kSocketTimeout).count(), 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::lock_guard lock(mutex_);
        if (connections_.size() >= kMaxConnections) {
            send_all(fd.get(), json_response(503, Json{{"error", "too many connections"}}));
            continue;
        }
        Connection c;
        c.thread = std::thread([this, fd = std::move(fd), finished = c.finished]() mutable {
            bridge_.serve(fd.get(), stopping_);
            ::shutdown(fd.get(), SHUT_RDWR);
            *finished = true;
        });
        connections_.push_back(std::move(c));
    }
}

}  // namespace qnly::bridge
