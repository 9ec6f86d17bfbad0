/*
 * Forks test bodies into network namespaces of their own and brings exit statuses, skip reasons
 * and framed bytes back over pipes. run_in_new_namespace() gives a whole test such a child;
 * Peer::start(), called from within it, forks a second one whose body is held back until go().
 * Both children leave through _exit(), so the body's result becomes the status that wait_child()
 * collects. Frames and the ready byte go through write_all() and read_all(), which turn partial
 * transfers into success or failure of the whole.
 */
#include "testkit/netns/netns.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace testkit::netns {

namespace {

using commons::posix::UniqueFd;

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Closed before the state is tested, so that an error on the final flush counts as a failure
    // too.
    out.close();
    return static_cast<bool>(out);
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Takes a point in time, not a duration, so that several reads, such as a frame's length and its
// body, share one limit.
bool read_all(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point until) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from poll(), which would wait without end.
        if (left.count() <= 0) return false;
        pollfd pf{fd, POLLIN, 0};
        const int ready = ::poll(&pf, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the pipe; a part already read then counts as failure.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for a child with a time limit; kills it after the limit.
int wait_child(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A signal is reported as a shell does it: SIGKILL (9) gives 137.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
}

}  // namespace

bool enter_new_network_namespace(std::string& why) {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) == 0) return true;
        why = fmt::format("unshare(CLONE_NEWNET): {}", std::strerror(errno));
        return false;
    }
    // Read before unshare(): in the new user namespace, with no map written yet, both calls would
    // give the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = fmt::format("unshare(CLONE_NEWUSER | CLONE_NEWNET): {}", std::strerror(errno));
        return false;
    }
    // The order matters: the kernel refuses an unprivileged gid_map until setgroups is denied.
    // User 1000 writes "0 1000 1", which makes that one user root inside.
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
        !write_file("/proc/self/gid_map", fmt::format("0 {} 1", gid))) {
        why = "cannot map the user namespace to root";
        return false;
    }
    return true;
}

bool sh(const std::string& command) {
    // This is a wait status, not the plain exit code, so a command that exits with 1 is printed as
    // 256.
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "netns: '%s' failed (%d)\n", command.c_str(), status);
    return status == 0;
}

long udp_datagrams_sent() {
    std::ifstream in("/proc/net/snmp");
    std::string line, header;
    while (std::getline(in, line)) {
        if (!line.starts_with("Udp:")) continue;
        // The file has two "Udp:" lines, first the column names, then the values; they are paired
        // by position below.
        if (header.empty()) {
            header = line;
            continue;
        }
        std::istringstream names(header), values(line);
        std::string name, value;
        while (names >> name && values >> value)
            if (name == "OutDatagrams") return std::stol(value);
    }
    return -1;
}

ChildOutcome run_in_new_namespace(const std::function<int()>& body, std::chrono::seconds limit) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {false, "pipe failed", -1};
    // Empties the stdio buffers before the fork, or both processes would print what was still
    // pending.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {false, "fork failed", -1};
    if (pid == 0) {
        ::close(report[0]);
        std::string why;
        if (!enter_new_network_namespace(why)) {
            (void)write_all(report[1], why.data(), why.size());
            std::fflush(nullptr);
            ::_exit(kSkipStatus);
        }
        const int status = body();
        // _exit() does not flush stdio, so without this the body's last output would be lost.
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(report[1]);
    UniqueFd reader(report[0]);
    ChildOutcome out;
    // Waiting before reading works because the reason is short enough to rest in the pipe's
    // buffer.
    out.status = wait_child(pid, limit);
    char text[512] = {};
    const ssize_t n = ::read(reader.get(), text, sizeof text - 1);
    if (n > 0) out.reason.assign(text, static_cast<std::size_t>(n));
    // A body that itself returns kSkipStatus also counts as skipped.
    out.skipped = out.status == kSkipStatus;
    if (out.status == -1) out.reason = "the child did not finish in time";
    return out;
}

bool write_frame(int fd, const std::vector<std::uint8_t>& bytes) {
    // The length goes in host byte order, as both ends are on one machine; the frame {'R'} takes 5
    // bytes.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    return write_all(fd, &size, sizeof size) && write_all(fd, bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> read_frame(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint32_t size = 0;
    // The cap of 1 MiB keeps a garbled length from causing a huge allocation. A frame of length 0
    // passes and gives an empty vector, not nullopt.
    if (!read_all(fd, &size, sizeof size, until) || size > (1u << 20)) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!read_all(fd, bytes.data(), size, until)) return std::nullopt;
    return bytes;
}

std::unique_ptr<Peer> Peer::start(std::function<int(int requests, int replies)> body) {
    int to[2], from[2], go[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
        return nullptr;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    // The child drops the parent's ends first: while it held go[1] itself, its read of go[0] could
    // not see the parent close the pipe.
    if (pid == 0) {
        ::close(to[1]);
        ::close(from[0]);
        ::close(go[1]);
        // Already root of the test's namespaces, so a further one needs no user namespace.
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(kSkipStatus);
        char byte = 0;
        std::uint8_t ready = 1;
        (void)write_all(from[1], &ready, 1);
        // Blocks until go(); if the parent closes its end without it, the read gives 0 and the
        // body never runs.
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        const int status = body(to[0], from[1]);
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(to[0]);
    ::close(from[1]);
    ::close(go[0]);
    auto peer = std::make_unique<Peer>();
    peer->pid_ = pid;
    peer->to_.reset(to[1]);
    peer->from_.reset(from[0]);
    peer->go_.reset(go[1]);
    // The peer is in its own namespace once it says so.
    std::uint8_t ready = 0;
    // A refused unshare() closes the pipe, so this fails at once instead of after 5 seconds.
    // Returning then destroys peer, which kills and reaps the child.
    if (!read_all(peer->from_.get(), &ready, 1, std::chrono::steady_clock::now() + std::chrono::seconds(5)))
        return nullptr;
    return peer;
}

void Peer::go() {
    const char byte = 'g';
    (void)write_all(go_.get(), &byte, 1);
    go_.reset();
}

int Peer::wait(std::chrono::seconds limit) {
    if (pid_ < 0) return -1;
    const int status = wait_child(pid_, limit);
    // Forgotten once reaped, so that the destructor cannot signal an unrelated process that was
    // given the same pid.
    pid_ = -1;
    return status;
}

Peer::~Peer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace testkit::netns
