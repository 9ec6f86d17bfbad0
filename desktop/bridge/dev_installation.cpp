#include "desktop/bridge/dev_installation.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "commons/installation/installation.hpp"

namespace qnly::bridge {

namespace {

namespace fs = std::filesystem;

// Runs the script without a shell, its chatter on standard error so that
// standard output keeps only the ready line.
bool create_dev_installation(const fs::path& script) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const std::string path = script.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TextResult<void> ensure_installation(const fs::path& script) {
    // The same lookup start-up makes, so the two never disagree.
    auto found = commons::installation::locate();
    if (!found) return std::unexpected(found.error().message());
    if (*found) return {};
    if (!create_dev_installation(script)) return std::unexpected(fmt::format("{} failed", script.string()));
    return {};
}

}  // namespace qnly::bridge
