#include "testkit/library/git_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace testkit::library {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string find_git() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path candidate = fs::path(dirs.substr(0, colon)) / "git";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

// `git daemon --inetd` on one end of a socket pair; its pid, or -1.
pid_t spawn_daemon(const std::string& git, const fs::path& base, int end) {
    const std::string base_arg = "--base-path=" + base.string();
    const std::string home = "HOME=" + base.string();
    std::vector<const char*> argv = {git.c_str(),    "daemon",         "--inetd",
                                     "--export-all", base_arg.c_str(), nullptr};
    std::vector<const char*> envp = {home.c_str(), "GIT_CONFIG_NOSYSTEM=1", "PATH=/usr/bin:/bin", nullptr};
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::dup2(end, STDIN_FILENO);
    ::dup2(end, STDOUT_FILENO);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
    ::execve(git.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
    ::_exit(127);
}

bool send_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

commons::error::Result<std::unique_ptr<GitRelay>> GitRelay::start(const fs::path& base, RelayPace pace) {
    if (find_git().empty()) return commons::error::fail("git is not installed");
    std::unique_ptr<GitRelay> relay(new GitRelay(base, pace));
    relay->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (relay->listener_ < 0) return commons::error::fail(std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(relay->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(relay->listener_, 16) != 0 ||
        ::getsockname(relay->listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(relay->wake_, O_CLOEXEC) != 0)
        return commons::error::fail(std::strerror(errno));
    relay->port_ = ntohs(address.sin_port);
    relay->acceptor_ = std::thread([r = relay.get()] { r->accept_loop(); });
    return relay;
}

GitRelay::~GitRelay() {
    if (wake_[1] >= 0) ::close(wake_[1]);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
    if (listener_ >= 0) ::close(listener_);
    if (wake_[0] >= 0) ::close(wake_[0]);
}

std::string GitRelay::url(std::string_view name) const {
    return fmt::format("git://127.0.0.1:{}/{}", port_, name);
}

Clock::duration GitRelay::sending_span() const {
    std::lock_guard lock(mutex_);
    return last_ - first_;
}

void GitRelay::note_passed(std::size_t n) {
    passed_ += n;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (first_ == Clock::time_point{}) first_ = now;
    last_ = now;
}

void GitRelay::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

void GitRelay::serve(int client) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(client);
        return;
    }
    const pid_t daemon = spawn_daemon(find_git(), base_, pair[1]);
    ::close(pair[1]);
    const int remote = pair[0];

    std::deque<char> held;  // the remote's bytes not yet passed on (steady pace)
    bool answered = false;
    bool stalled = false;
    bool remote_done = false;
    auto next_piece = Clock::now();
    for (;;) {
        int timeout = -1;
        if (!held.empty()) {
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next_piece - Clock::now()).count()));
        } else if (remote_done) {
            break;
        }
        pollfd fds[3] = {{client, POLLIN, 0},
                         {remote, static_cast<short>(remote_done ? 0 : POLLIN), 0},
                         {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) break;
        char buffer[16384];
        if (fds[0].revents != 0) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (answered && pace_.kind == RelayPace::Kind::StallAfterFirstAnswer) stalled = true;
            if (!send_all(remote, buffer, static_cast<std::size_t>(n))) break;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::recv(remote, buffer, sizeof buffer, 0);
            if (n <= 0) {
                remote_done = true;
            } else if (stalled) {
                // Read and dropped: the client waits on a connection that stays open.
            } else if (pace_.kind == RelayPace::Kind::Steady) {
                held.insert(held.end(), buffer, buffer + n);
            } else {
                answered = true;
                if (!send_all(client, buffer, static_cast<std::size_t>(n))) break;
                note_passed(static_cast<std::size_t>(n));
            }
            if (remote_done && stalled) {
                // Hold the client until the test ends it.
                remote_done = false;
                ::shutdown(remote, SHUT_RDWR);
                pollfd wait[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                while (::poll(wait, 2, -1) < 0 && errno == EINTR) {}
                break;
            }
        }
        if (!held.empty() && Clock::now() >= next_piece) {
            const std::size_t n = std::min(held.size(), std::max<std::size_t>(pace_.piece, 1));
            const std::string piece(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
            if (!send_all(client, piece.data(), n)) break;
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
            note_passed(n);
            next_piece = Clock::now() + pace_.every;
        }
    }
    ::close(client);
    ::close(remote);
    if (daemon > 0) {
        ::kill(daemon, SIGKILL);
        while (::waitpid(daemon, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

}  // namespace testkit::library
