/*
 * Starts the bridge as a child process and speaks HTTP to it over loopback sockets. Process forks
 * the child and reads its ready line from a pipe; the port and token found there feed the requests
 * that ipc_text() sends. send_request() opens a new connection for each call, while EventStream
 * keeps one open and gathers what arrives for event_data() to split. Waiting loops poll in short
 * steps against a steady clock deadline, so a silent child cannot hold a test for ever.
 */
#include "testkit/bridge/loopback_bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "testkit/devinstall/process.hpp"

namespace testkit::bridge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The caller owns the returned descriptor and must close it; -1 means there is no listener or no
// socket.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// A file that cannot be opened reads as empty text, which lets log_shows() simply try again.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

std::optional<Reply> send_request(std::uint16_t port, const std::string& raw) {
    int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    // A hang guard, not a bound: a command may rightly take its own 30 s
    // attempt bound and more on a loaded machine.
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string text;
    // MSG_NOSIGNAL turns a connection closed by the bridge into an error return; without it
    // SIGPIPE would end the test program. If the request did not go out whole, nothing is read and
    // the empty text gives nullopt below.
    if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto end = text.find("\r\n\r\n");
    // "HTTP/1.1 " fills positions 0 to 8, so in "HTTP/1.1 200 OK" the three characters from 9 are
    // the status. The body starts after the four characters of the blank line.
    if (!text.starts_with("HTTP/1.1 ") || end == std::string::npos) return std::nullopt;
    return Reply{std::stoi(text.substr(9, 3)), text.substr(0, end), text.substr(end + 4)};
}

std::string request(std::string_view method, std::string_view target, std::string_view headers,
                    std::string_view body) {
    // `headers` is empty or whole lines that each end in CRLF, as auth() gives them, because
    // Content-Length follows directly.
    return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: {}\r\n\r\n{}", method, target,
                       headers, body.size(), body);
}

Process::Process(const std::string& executable, const fs::path& home, std::vector<std::string> extra,
                 std::vector<std::pair<std::string, std::string>> added) {
    auto env = devinstall::clean_environment();
    env["HOME"] = home.string();
    // Applied after HOME, so an added entry can replace that too.
    for (auto& [name, value] : added) env[name] = std::move(value);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<std::string> args = {executable};
    args.insert(args.end(), extra.begin(), extra.end());

    int out[2];
    // Close-on-exec drops both ends in the child when it execs; the copy dup2 makes on its
    // standard output lacks the flag and stays open. If there is no pipe, port_ stays 0 and
    // ready() is false.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    // The counter gives each start in this test program its own file, so a restart on the same
    // HOME keeps the earlier output.
    err_path_ = home / fmt::format("bridge-stderr-{}.txt", ++starts_);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv, envp;
        // The arrays point into `args` and `env_text`, which must stay unchanged until execve; it
        // finds the end of each array by the null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, a child that dies early shows up as end of file in
    // read_ready_line() instead of a full timeout.
    out_ = out[0];
    if (pid_ > 0) read_ready_line();
}

Process::~Process() {
    // Once wait_exit() has reaped the child, its pid may belong to another process, so no signal
    // may be sent.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
}

std::optional<Reply> Process::ipc_text(std::string_view message) const {
    return send_request(port_, request("POST", "/ipc", auth(), message));
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        // WNOHANG gives 0 while the child still runs. The status can be fetched once only: a later
        // call finds no child and gives nullopt after its timeout.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            // A death by signal is told apart as a shell does it: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

void Process::read_ready_line() {
    const auto deadline = Clock::now() + kStartTimeout;
    // The line may come in pieces, so reading goes on to the newline; the 100 ms poll lets the
    // deadline be checked in between.
    while (line_.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c[256];
        ssize_t n = ::read(out_, c, sizeof c);
        if (n <= 0) break;
        line_.append(c, static_cast<std::size_t>(n));
    }
    unsigned port = 0;
    char token[129] = {};
    if (std::sscanf(line_.c_str(), "http://127.0.0.1:%u/ %128s", &port, token) == 2) {
        port_ = static_cast<std::uint16_t>(port);
        token_ = token;
    }
}

std::optional<fs::path> log_file(const fs::path& home) {
    std::error_code ec;
    // A HOME that does not exist sets `ec` and yields the end iterator, so the result is nullopt.
    for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == "quenoly.log") return it->path();
    return std::nullopt;
}

bool log_shows(const fs::path& home, std::string_view text) {
    const auto deadline = Clock::now() + 10s;
    do {
        // Looks the path up on each round, since the log may not exist at first.
        if (auto path = log_file(home); path && read_text(*path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
}

EventStream::EventStream(std::uint16_t port, const std::string& raw) {
    fd_ = connect_loopback(port);
    // The answer is left for the wait calls to read. After a failed connect fd_ is -1 and both
    // waits return false at once.
    if (fd_ >= 0) ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
}

EventStream::~EventStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool EventStream::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Searches everything received so far, so text that came before the call counts, and waiting
    // twice for the same text returns at once.
    while (fd_ >= 0 && received_.find(text) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received_.append(chunk, static_cast<std::size_t>(n));
    }
    return received_.find(text) != std::string::npos;
}

bool EventStream::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fd_ >= 0 && Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // An error such as a reset counts as closed, like an orderly end. Data that came first is
        // kept in received_.
        if (n <= 0) return true;
        received_.append(chunk, static_cast<std::size_t>(n));
    }
    return false;
}

std::vector<std::string> event_data(const std::string& stream, std::string_view name) {
    // The data line must follow the event line directly: for the name "log", "event: log\ndata:
    // {}\n\n" gives "{}".
    const std::string opening = fmt::format("event: {}\ndata: ", name);
    std::vector<std::string> out;
    for (std::size_t at = stream.find(opening); at != std::string::npos; at = stream.find(opening, at)) {
        at += opening.size();
        const std::size_t end = stream.find("\n\n", at);
        if (end == std::string::npos) break;  // not complete yet
        out.push_back(stream.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace testkit::bridge
