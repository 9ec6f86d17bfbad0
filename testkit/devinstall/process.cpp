/*
 * Starts programs with an exact environment, collects both output streams through pipes and bounds
 * the wait for their end. Spawning yields a child that owns its pid and the read ends of the
 * pipes. Watching it for a span keeps what it printed in the object; waiting takes that output
 * over, reads the rest, reaps the process and gives up the descriptors. The blocking run is a
 * spawn followed by such a wait, and the desktop session set-up is built on it.
 */
#include "testkit/devinstall/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

extern char** environ;

namespace testkit::devinstall {

namespace fs = std::filesystem;
using commons::error::fail;

Environment clean_environment() {
    Environment env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        // Only the first '=' separates, so "A=b=c" gives A the value "b=c". Of a name that occurs
        // twice, emplace keeps the first entry.
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                             "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "WEBKIT_INSPECTOR_SERVER", "GIT_DIR", "GIT_CONFIG_GLOBAL"})
        env.erase(name);
    return env;
}

namespace {

std::vector<std::string> env_strings(const Environment& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Reads whatever both pipes hold until both close or the deadline passes.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline) {
    // Both pipes are polled together, since a child blocked on a full stderr would never get to
    // close stdout. poll ignores an entry whose fd is -1, which is how an absent or finished
    // stream leaves the set, while open counts those left.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = (out_fd >= 0) + (err_fd >= 0);
    if (out_fd < 0) fds[0].fd = -1;
    if (err_fd < 0) fds[1].fd = -1;
    char buf[4096];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int rc = ::poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            // Anything in revents leads to a read, not just POLLIN: a closed pipe without data
            // reports POLLHUP, and it is the read returning 0 that marks the stream as finished.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

void fill_status(Finished& f, int status) {
    // Only one of the two applies: an exit with 3 gives exit_status 3 and signal 0, while an end
    // by SIGKILL gives signal 9 and leaves exit_status at -1.
    if (WIFEXITED(status)) f.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
}

}  // namespace

commons::error::Result<Child> Child::spawn(const std::vector<std::string>& argv, const Environment& env) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the spawned program; the copies that the
    // dup2 actions below make as 1 and 2 survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The argument array needs writable char pointers, so args points into this copy, as envp does
    // into envs. Both must outlive the spawn call.
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    auto envs = env_strings(env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent's write ends are closed next, whether or not the spawn worked: while they were
    // open, the read ends would never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail(fmt::format("cannot start {}: {}", argv.at(0), std::strerror(rc)));
    }
    return Child(pid, out_pipe[0], err_pipe[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
    // Without this the source's destructor would kill the child that now belongs to the new
    // object.
    other.pid_ = -1;
    other.out_fd_ = other.err_fd_ = -1;
}

Child::~Child() {
    // A positive pid means a child not yet reaped. wait() and a move reset it to -1, so a number
    // the system may have given to another process is not signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

bool Child::running_after(std::chrono::milliseconds span) {
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + span;
    // WNOWAIT leaves an ended child collectable for wait(). With WNOHANG, waitid also returns 0
    // when nothing has ended; si_pid then stays 0 from the zeroed info, and comparing it with pid_
    // tells the two cases apart.
    auto ended = [this] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    };
    // Output that closed early (or a child that closed it) leaves only the exit to watch.
    if (drain(out_fd_, err_fd_, out_, err_, deadline)) {
        while (!ended() && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
    }
    return !ended();
}

Finished Child::wait(std::chrono::milliseconds timeout) {
    Finished f;
    if (pid_ <= 0) return f;
    // What running_after() has already read comes first, and the drain appends to it.
    f.out = std::move(out_);
    f.err = std::move(err_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool drained = drain(out_fd_, err_fd_, f.out, f.err, deadline);
    int status = 0;
    if (!drained) {
        // Output still open past the deadline: the child (or one it left behind) hangs.
        f.timed_out = true;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    } else {
        // Closed streams do not prove that the process has ended, so its exit is polled for under
        // the same deadline.
        while (true) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                f.timed_out = true;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(2000);
        }
    }
    fill_status(f, status);
    pid_ = -1;
    ::close(out_fd_);
    ::close(err_fd_);
    out_fd_ = err_fd_ = -1;
    return f;
}

commons::error::Result<Finished> run(const std::vector<std::string>& argv, const Environment& env,
                                     std::chrono::milliseconds timeout, const std::optional<fs::path>& cwd) {
    if (cwd) {
        // posix_spawn has no portable chdir action in glibc 2.36: go through the shell.
        std::vector<std::string> wrapped = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd->string()};
        // After the script, sh takes the next word as $0 and the rest as "$@", so the directory is
        // passed as an argument and needs no quoting. exec replaces the shell, so pid and status
        // are the program's own; a program that cannot be found shows as the shell's exit status,
        // not as a failed spawn.
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        auto child = QNLY_TRY(Child::spawn(wrapped, env));
        return child.wait(timeout);
    }
    auto child = QNLY_TRY(Child::spawn(argv, env));
    return child.wait(timeout);
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<Environment> development_session(const std::filesystem::path& home,
                                               const std::filesystem::path& source_dir) {
    auto env = clean_environment();
    env["HOME"] = home.string();
    // Of the names clean_environment() removes, these three come back when this process has them.
    // WAYLAND_DISPLAY does not, so only the X display is passed on.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
        if (const char* value = std::getenv(name)) env[name] = value;
    auto script = run({(source_dir / "scripts/dev-installation").string()}, env, std::chrono::seconds(60));
    if (!script || script->exit_status != 0) return std::nullopt;
    return env;
}

}  // namespace testkit::devinstall
