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
#include <optional>
#include <string_view>

namespace testkit::library {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tries the PATH entries in order and returns the first executable git, or an empty string if
// there is none. An unset PATH falls back to the two usual directories.
std::string find_git() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        // Without a colon the count is npos, which takes the rest of the string as the last entry.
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
    // The environment is replaced, not extended: with HOME at the base directory and the system
    // file switched off, the developer's own git settings can't affect a test.
    std::vector<const char*> envp = {home.c_str(), "GIT_CONFIG_NOSYSTEM=1", "PATH=/usr/bin:/bin", nullptr};
    // The strings and arrays are built before the fork because other threads may hold the
    // allocator's lock at that moment, and the child must then keep to async-signal-safe calls.
    // The copies dup2 makes on stdin and stdout survive the exec, while the close-on-exec
    // originals vanish.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::dup2(end, STDIN_FILENO);
    ::dup2(end, STDOUT_FILENO);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
    ::execve(git.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
    ::_exit(127);
}

// send may take just part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would kill the test.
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

// git's packet lines: four hex digits of length, the length counting
// them; "0000" is the flush packet that ends a list.
std::optional<std::size_t> packet_length(std::string_view data) {
    if (data.size() < 4) return std::nullopt;
    std::size_t length = 0;
    for (char c : data.substr(0, 4)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        length = length * 16 + static_cast<std::size_t>(digit);
    }
    return length;
}

// Reads from `fd` into `data` until `done(data)`; false at the end of the
// stream or after a minute without it.
template <class Done>
bool read_until(int fd, int wake, std::string& data, Done done) {
    // The deadline is fixed once, so a peer that trickles bytes can't extend it.
    const auto guard = Clock::now() + std::chrono::minutes(1);
    while (!done(data)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(guard - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // A negative wake means there is no pipe to watch, and poll is given the first entry
        // alone.
        const int n = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (wake >= 0 && fds[1].revents != 0)) return false;
        // A timeout goes back to the top, where the deadline decides.
        if (n == 0) continue;
        char buffer[16384];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Whether `data` holds a whole list of packets up to its flush packet.
bool holds_flushed_list(std::string_view data) {
    // "0008abcd0000" steps from 0 to 8 and finds the flush there. The size test keeps at within
    // data, so substr can't throw, and a length below 4 is refused because it could not lead past
    // its own prefix.
    for (std::size_t at = 0;;) {
        const auto length = packet_length(data.substr(at));
        if (!length) return false;
        if (*length == 0) return true;
        if (*length < 4 || data.size() < at + *length) return false;
        at += *length;
    }
}

// The first request of a git:// client: "git-upload-pack /name\0host=…\0".
std::string requested_repository(std::string_view request) {
    // For "git-upload-pack /demo" followed by a zero byte and the host, the result is "demo", the
    // form of the names record_first_answers stores. Malformed input gives an empty string.
    const auto length = packet_length(request);
    if (!length || *length < 4 || request.size() < *length) return {};
    std::string_view body = request.substr(4, *length - 4);
    const auto space = body.find(' ');
    if (space == std::string_view::npos) return {};
    body = body.substr(space + 1);
    body = body.substr(0, body.find('\0'));
    while (body.starts_with('/')) body.remove_prefix(1);
    return std::string(body);
}

}  // namespace

commons::error::Result<std::unique_ptr<GitRelay>> GitRelay::start(const fs::path& base, RelayPace pace) {
    // Checked up front so that a missing git is reported here and not as connections that close
    // without an answer.
    if (find_git().empty()) return commons::error::fail("git is not installed");
    std::unique_ptr<GitRelay> relay(new GitRelay(base, pace));
    relay->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (relay->listener_ < 0) return commons::error::fail(std::strerror(errno));
    // The port is left at 0, so the kernel picks a free one; getsockname then writes the choice
    // back into address.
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
    // Must come before the accept thread starts: the connection threads read first_answers_
    // without a lock, relying on it being complete by then.
    if (pace.kind == RelayPace::Kind::StallAfterFirstAnswer) QNLY_TRY(relay->record_first_answers());
    // The raw pointer stays good when the unique_ptr is handed to the caller, as the object itself
    // doesn't move; the destructor joins the thread.
    relay->acceptor_ = std::thread([r = relay.get()] { r->accept_loop(); });
    return relay;
}

commons::error::Result<void> GitRelay::record_first_answers() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base_, ec)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return commons::error::fail(std::strerror(errno));
        // Our copy of the daemon's end is closed right after this, otherwise the daemon's exit
        // would not show up as the end of the stream.
        const pid_t daemon = spawn_daemon(find_git(), base_, pair[1]);
        ::close(pair[1]);
        std::string request = "git-upload-pack /" + name;
        // The zero bytes are pushed one at a time because appending a string literal would stop at
        // them.
        request.push_back('\0');
        request += "host=127.0.0.1";
        request.push_back('\0');
        // The length counts its own four digits: for "demo" the body has 37 bytes, so the prefix
        // is 41, written "0029".
        request = fmt::format("{:04x}", request.size() + 4) + request;
        std::string answer;
        const bool answered = send_all(pair[0], request.data(), request.size()) &&
                              read_until(pair[0], -1, answer, holds_flushed_list);
        ::close(pair[0]);
        // After a failed fork the pid is -1, and kill with -1 would signal every process it may
        // reach. The wait reaps the daemon so that no zombie stays behind.
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            while (::waitpid(daemon, nullptr, 0) < 0 && errno == EINTR) {}
        }
        if (!answered) return commons::error::fail("git daemon gave no answer for " + name);
        first_answers_.emplace(name, std::move(answer));
    }
    if (ec) return commons::error::fail(ec.message());
    return {};
}

void GitRelay::serve_recorded(int client) {
    std::string request;
    // The request is whole when its first packet is; the wake pipe cuts the wait short if the
    // relay is being destroyed.
    const bool whole = read_until(client, wake_[0], request, [](std::string_view data) {
        const auto length = packet_length(data);
        return length && data.size() >= *length;
    });
    const auto answer = whole ? first_answers_.find(requested_repository(request)) : first_answers_.end();
    if (answer == first_answers_.end()) return;  // hung up, as the daemon does
    if (!send_all(client, answer->second.data(), answer->second.size())) return;
    note_passed(answer->second.size());
    // Silence, with the connection held until the client or the test ends it.
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        char buffer[16384];
        // Whatever the client sends now is read and dropped; reading is how its hangup gets
        // noticed.
        if (::recv(client, buffer, sizeof buffer, 0) <= 0) return;
    }
}

// The order matters: closing the write end wakes the threads, joining the acceptor first means
// connections_ can't grow during the loop, and the pipe's read end stays open until no thread
// polls it.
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
    // Runs from the first note to the last, so it is zero after a single piece.
    return last_ - first_;
}

void GitRelay::note_passed(std::size_t n) {
    passed_ += n;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // The default time point stands for "nothing passed yet", so first_ is set once while last_
    // follows each piece.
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
        // A client may give up between poll and accept, so a failure here goes back to waiting.
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

void GitRelay::serve(int client) {
    if (pace_.kind == RelayPace::Kind::StallAfterFirstAnswer) {
        serve_recorded(client);
        ::close(client);
        return;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(client);
        return;
    }
    const pid_t daemon = spawn_daemon(find_git(), base_, pair[1]);
    ::close(pair[1]);
    const int remote = pair[0];

    std::deque<char> held;  // the remote's bytes not yet passed on (steady pace)
    bool remote_done = false;
    // Already due, so the first piece leaves without delay.
    auto next_piece = Clock::now();
    for (;;) {
        int timeout = -1;
        if (!held.empty()) {
            // Rounded up so that poll doesn't return just before the piece is due, and held at 0
            // or more because a negative timeout would wait forever.
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next_piece - Clock::now()).count()));
        } else if (remote_done) {
            // Ends once the daemon has closed and all held bytes are out; with bytes still held,
            // the branch above keeps sending at the set pace.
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
            if (!send_all(remote, buffer, static_cast<std::size_t>(n))) break;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::recv(remote, buffer, sizeof buffer, 0);
            if (n <= 0) {
                remote_done = true;
            } else if (pace_.kind == RelayPace::Kind::Steady) {
                // The daemon is read at full speed whatever the pace, so held can grow to the size
                // of its whole answer.
                held.insert(held.end(), buffer, buffer + n);
            } else {
                if (!send_all(client, buffer, static_cast<std::size_t>(n))) break;
                note_passed(static_cast<std::size_t>(n));
            }
        }
        if (!held.empty() && Clock::now() >= next_piece) {
            // At least one byte goes out even for a piece size of 0, which would otherwise never
            // empty the queue. With pieces of 1000, 2500 held bytes leave as 1000, 1000 and 500.
            const std::size_t n = std::min(held.size(), std::max<std::size_t>(pace_.piece, 1));
            // A deque isn't contiguous, so the piece is copied into a string before it is sent.
            const std::string piece(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
            if (!send_all(client, piece.data(), n)) break;
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
            note_passed(n);
            // Counted from the end of the send, so a slow client delays later pieces and no burst
            // follows to catch up.
            next_piece = Clock::now() + pace_.every;
        }
    }
    ::close(client);
    ::close(remote);
    // Reached however the loop ended, perhaps with the daemon in mid-answer, so it is killed
    // instead of waited for.
    if (daemon > 0) {
        ::kill(daemon, SIGKILL);
        while (::waitpid(daemon, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

}  // namespace testkit::library
