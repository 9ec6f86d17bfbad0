// Child processes for tests: a program run with an exact environment, its
// output captured, bounded by a time-out so that a hung child never hangs a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/result/internal_error.hpp"
#include "testkit/support/temp_dir.hpp"

namespace testkit::devinstall {

using Environment = std::map<std::string, std::string>;

// The test's own environment without the variables that point at a user's
// home, configuration or display; callers add what the child may see.
Environment clean_environment();

struct Finished {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs to the end (killed at the time-out).
commons::error::Result<Finished> run(const std::vector<std::string>& argv, const Environment& env,
                                     std::chrono::milliseconds timeout,
                                     const std::optional<std::filesystem::path>& cwd = std::nullopt);

// A child left running; killed when destroyed while still alive.
class Child {
  public:
    static commons::error::Result<Child> spawn(const std::vector<std::string>& argv, const Environment& env);
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Waits for the end, draining its output; kills it at the time-out.
    Finished wait(std::chrono::milliseconds timeout);
    // Reads its output for `span` (kept for wait()); true when it is still
    // running at the end. An ended child is left for wait() to collect.
    bool running_after(std::chrono::milliseconds span);

  private:
    Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;  // output read before wait()
    std::string err_;
};

// A desktop session's environment on `home`: ours cleaned, with the display,
// its authority and the session bus we run under, and a development
// installation made there by the checkout's scripts/dev-installation.
// Nothing when that script fails.
std::optional<Environment> development_session(const std::filesystem::path& home,
                                               const std::filesystem::path& source_dir);

void write_file(const std::filesystem::path& path, std::string_view content);
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace testkit::devinstall
