/*
 * Runs a clone in a child process and enforces its time bounds from outside, by killing it.
 * clone_in_child puts the URL into a pipe, forks and executes this same program, then polls a
 * second pipe and moves its deadline as one-byte reports arrive. In the child, serve_clone_job
 * recognises its job by two environment variables, runs the given steps with callbacks that write
 * those reports, and exits. A failure's text travels through the same pipe, behind its marker
 * byte. The URL helpers choose which remotes go this way and strip or mask what must not be shown
 * or saved.
 */
#include "commons/library/clone_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <git2.h>

#include "commons/tls/https_client.hpp"

extern char** environ;

namespace commons::config {

namespace {

namespace fs = std::filesystem;
using commons::error::Result;
using Clock = std::chrono::steady_clock;

// The presence of both variables is what makes a process a clone child, so they belong in the
// child's environment alone.
constexpr const char* kReportFd = "QNLY_LIBRARY_CLONE_REPORT_FD";
constexpr const char* kDestination = "QNLY_LIBRARY_CLONE_DESTINATION";

// The child's reports, one byte each; a failure's text follows its byte.
// "Started" comes just before it connects, so that the connect bound counts
// from there, name lookup included, and never the child's own start-up.
constexpr char kStarted = 'S';
constexpr char kConnected = 'C';
constexpr char kReceived = 'R';
constexpr char kFailed = 'F';

// At most one "received" report per this span: a report is a sign of life, not a count.
constexpr std::chrono::milliseconds kReportEvery{50};

// Does not own `fd`. `last` starts at the clock's epoch, so the first bytes are normally reported
// at once.
struct Reporter {
    int fd;
    Clock::time_point last{};
    void say(char what) const { [[maybe_unused]] auto n = ::write(fd, &what, 1); }
};

int on_remote_ready(git_remote*, int, void* payload) {
    static_cast<Reporter*>(payload)->say(kStarted);
    return 0;
}

int on_certificate(git_cert*, int, const char*, void* payload) {
    // Called once the SSH handshake is done; the check itself stays libgit2's.
    static_cast<Reporter*>(payload)->say(kConnected);
    return GIT_PASSTHROUGH;
}

// Bytes at 0, 20 and 60 ms give reports at 0 and 60. A skipped report is not made up for later, so
// the parent's view of the last byte can lag by nearly the span.
void received(void* payload) {
    auto* reporter = static_cast<Reporter*>(payload);
    const auto now = Clock::now();
    if (now - reporter->last < kReportEvery) return;
    reporter->last = now;
    reporter->say(kReceived);
}

int on_transfer(const git_indexer_progress*, void* payload) {
    received(payload);
    return 0;
}

int on_sideband(const char*, int, void* payload) {
    received(payload);
    return 0;
}

// Waiting for the child also reaps it, so no zombie stays. Call it once per child: after that the
// pid may belong to another process.
void end_child(pid_t pid, bool kill) {
    if (kill) ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

std::string start_cut_text(std::string_view host) {
    return fmt::format("the library clone from {} did not start within {}", host,
                       commons::tls::bound_text(kCloneStartBound));
}

// The URL the job's standard input holds, up to its end or a NUL.
std::optional<std::string> read_job_url() {
    std::string url;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        url.append(buffer, static_cast<std::size_t>(n));
        // The search covers all the text read so far, and whatever follows the NUL is dropped. An
        // empty URL counts as no job.
        if (const auto end = url.find('\0'); end != std::string::npos) {
            url.resize(end);
            break;
        }
    }
    if (url.empty()) return std::nullopt;
    return url;
}

}  // namespace

bool runs_in_child(std::string_view url) {
    if (url.starts_with("ssh://") || url.starts_with("ssh+git://") || url.starts_with("git+ssh://"))
        return true;
    for (std::string_view other : {"http://", "https://", "git://", "file://"})
        if (url.starts_with(other)) return false;
    return url.find(':') != std::string_view::npos;
}

std::string remote_host(std::string_view url) {
    std::string_view authority;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        authority = url.substr(scheme + 3);
        authority = authority.substr(0, authority.find('/'));
    } else {
        authority = url.substr(0, url.find(':'));  // user@host:path
    }
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // An IPv6 address keeps its colons but loses its brackets: for [::1]:22 the bracket closes at
    // index 4, so 3 characters from index 1 give ::1.
    if (authority.starts_with('[')) return std::string(authority.substr(1, authority.find(']') - 1));
    return std::string(authority.substr(0, authority.find(':')));
}

std::string url_without_credentials(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::size_t start = scheme + 3;
        // Without a slash, find gives npos and the minimum falls back to the URL's length. The '@'
        // is sought only up to here, so one in the path is not taken for credentials.
        const std::size_t end = std::min(url.find('/', start), url.size());
        const auto at = url.substr(start, end - start).rfind('@');
        if (at == std::string_view::npos) return std::string(url);
        return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
    }
    // user@host:path; a slash before the colon makes it a local path, as for git.
    const std::string_view head = url.substr(0, url.find(':'));
    // Here ./a@b:c is returned whole, because its head ./a@b holds a slash.
    if (!runs_in_child(url) || head.find('/') != std::string_view::npos) return std::string(url);
    const auto at = head.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(at + 1));
}

std::string url_for_log(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);  // user@host:path carries no password
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find('/', start), url.size());
    const auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const auto colon = url.substr(start, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string shown(url.substr(0, start + colon + 1));
    shown += "***";
    shown += url.substr(start + at);
    return shown;
}

Result<void> clone_in_child(const fs::path& destination, std::string_view url, CloneBounds bounds,
                            std::stop_token stop) {
    const std::string host = remote_host(url);
    if (stop.stop_requested()) return commons::error::fail(stopped_text(host));

    // The URL goes to the child's standard input, written whole before the
    // fork: an environment or argument list can be read by any process of the
    // user, and the URL may hold a password.
    int job[2];
    if (::pipe2(job, O_CLOEXEC) != 0) return commons::error::fail(std::strerror(errno));
    // Each descriptor becomes -1 as it is closed, so this can run on any path, also after the
    // write end alone has been closed.
    const auto close_job = [&job] {
        for (int& fd : job)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    };
    std::string job_text(url);
    job_text.push_back('\0');
    ::fcntl(job[1], F_SETFL, O_NONBLOCK);  // a URL beyond the pipe's room fails instead of blocking
    // This process still holds the read end, so a full pipe shows as an error from write and not
    // as SIGPIPE.
    for (std::size_t done = 0; done < job_text.size();) {
        const ssize_t n = ::write(job[1], job_text.data() + done, job_text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            close_job();
            return commons::error::fail(std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(std::exchange(job[1], -1));

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close_job();
        return commons::error::fail(std::strerror(error));
    }
    // Everything the child needs is made before the fork: after it, only calls
    // that are safe in a copy of a process with many threads.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        // Job variables inherited from this process are left out; otherwise getenv in the child
        // might find an old value before the new one.
        if (!entry.starts_with("QNLY_LIBRARY_CLONE_")) env_text.emplace_back(entry);
    }
    env_text.push_back(fmt::format("{}={}", kReportFd, report[1]));
    env_text.push_back(fmt::format("{}={}", kDestination, destination.string()));
    std::vector<char*> envp;
    // These pointers lead into the strings of `env_text`, which must not grow or change from here
    // until the exec.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "qnly-library-clone";
    char* argv[] = {name, nullptr};
    // Taken before the fork, so that the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        close_job();
        return commons::error::fail(std::strerror(error));
    }
    if (pid == 0) {
        // The clone must not outlive the process that waits for it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may die between the fork and the prctl, in which case no signal ever comes; a
        // changed parent pid reveals that.
        if (::getppid() != parent) ::_exit(1);
        ::fcntl(report[1], F_SETFD, 0);
        // The copy made by dup2 lacks the close-on-exec flag, so standard input survives the exec
        // while the pipe's own descriptor does not.
        if (::dup2(job[0], STDIN_FILENO) < 0) ::_exit(127);
        if (int null = ::open("/dev/null", O_RDWR); null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(report[1]);
    close_job();

    StopWake wake(stop);
    // The early returns below go through this, so that none of them leaves a running child, a
    // zombie or the open report pipe.
    const auto ended = [&](bool kill) {
        end_child(pid, kill);
        ::close(report[0]);
    };

    // Until its first report the child is starting, which is not the
    // remote's time; then connecting, then on the remote's silence bound.
    enum class Phase { Starting, Connecting, Connected } phase = Phase::Starting;
    bool failed = false;
    std::string failure;
    auto deadline = Clock::now() + kCloneStartBound;
    for (;;) {
        if (stop.stop_requested()) {
            ended(true);
            return commons::error::fail(stopped_text(host));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ended(true);
            if (phase == Phase::Starting) return commons::error::fail(start_cut_text(host));
            return commons::error::fail(phase == Phase::Connecting ? connect_cut_text(host, bounds)
                                                                   : silence_cut_text(host, bounds));
        }
        pollfd fds[2] = {{report[0], POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        const int n =
            ::poll(fds, wake.fd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (n < 0 && errno != EINTR) {
            const int error = errno;
            ended(true);
            return commons::error::fail(std::strerror(error));
        }
        // A time-out, an interruption or the stop descriptor alone leads back to the top, where
        // the stop and the deadline are judged.
        if (n <= 0 || fds[0].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The end of the pipe means the child has gone. It can be seen only because the parent
        // closed its own copy of the write end after the fork.
        if (got <= 0) break;
        const auto now = Clock::now();
        // One read may hold several reports: "SCR" passes from Starting to Connected in one go.
        // After 'F' every byte is message text, also in later reads, so an 'S' or 'C' in it
        // changes no phase.
        for (ssize_t i = 0; i < got; ++i) {
            if (failed) {
                failure.push_back(buffer[i]);
            } else if (buffer[i] == kFailed) {
                failed = true;
            } else if (buffer[i] == kStarted && phase == Phase::Starting) {
                phase = Phase::Connecting;
                // Set once, on the first 'S' only; other reports before 'C' do not extend the
                // connect bound.
                deadline = now + bounds.connect;
            } else if (buffer[i] == kConnected) {
                phase = Phase::Connected;
            }
        }
        // Once connected, each batch read renews the silence bound: with 60 s, bytes read at
        // second 100 move the deadline to second 160.
        if (phase == Phase::Connected) deadline = now + bounds.silence;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    ::close(report[0]);
    // Both signs are needed: a child killed by a signal, or one that exits early without a job,
    // sends no 'F' and must still count as failed.
    if (!failed && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // A Ctrl-C reaches the child too, which may end before the stop is seen.
    if (stop.stop_requested()) return commons::error::fail(stopped_text(host));
    if (failed) return commons::error::fail(failure);
    return commons::error::fail(fmt::format("the library clone from {} ended without a result", host));
}

void serve_clone_job(CloneSteps steps) {
    const char* fd_text = std::getenv(kReportFd);
    const char* destination = std::getenv(kDestination);
    // An ordinary start of the program leaves here and goes on to main.
    if (fd_text == nullptr || destination == nullptr) return;
    Reporter reporter{std::atoi(fd_text)};
    const auto url = read_job_url();
    // No 'F' is sent, so the parent reports that the clone ended without a result.
    if (!url) ::_exit(1);
    git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
    callbacks.remote_ready = on_remote_ready;
    callbacks.certificate_check = on_certificate;
    callbacks.transfer_progress = on_transfer;
    callbacks.sideband_progress = on_sideband;
    // `reporter` lives on this stack frame, which lasts as long as the callbacks can run, since
    // the process ends in this function.
    callbacks.payload = &reporter;
    git_libgit2_init();
    const int rc = steps(destination, *url, callbacks);
    if (rc < 0) {
        // Read straight after the steps, before another libgit2 call could replace the message.
        const git_error* e = git_error_last();
        std::string text(1, kFailed);
        text += e != nullptr && e->message != nullptr ? e->message : "unknown git error";
        // A pipe may take the text in parts, so the rest is sent again from `done`; if a write
        // fails, the parent keeps the part it has.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(reporter.fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::_exit(rc < 0 ? 1 : 0);
}

}  // namespace commons::config
