/*
 * Takes write access to a directory away for as long as an object lives. The effective user
 * decides the means: mode 0500 for an ordinary user, the inode's immutable flag for root, whom
 * mode bits do not stop. The object remembers which was used, and its destructor undoes that one.
 */
#include "testkit/devinstall/frozen_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "commons/posix/unique_fd.hpp"

namespace testkit::devinstall {

namespace {

// 0 or the errno of the failed step.
int set_immutable(const std::filesystem::path& dir, bool on) {
    commons::posix::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return errno;
    // The set call replaces the whole flag word, so the directory's other flags are read first and
    // carried over.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
}

}  // namespace

commons::error::TextResult<FrozenDir> FrozenDir::freeze(const std::filesystem::path& dir) {
    if (::geteuid() != 0) {
        if (::chmod(dir.c_str(), 0500) != 0)
            return std::unexpected(
                fmt::format("cannot freeze {}: chmod 0500: {}", dir.string(), std::strerror(errno)));
        return FrozenDir(dir, false);
    }
    if (const int error = set_immutable(dir, true); error != 0)
        return std::unexpected(fmt::format(
            "cannot freeze {}: the immutable flag, root's only way, was refused: {} (it needs the machine's "
            "root, not root of a user namespace, on a file system that has the flag)",
            dir.string(), std::strerror(error)));
    return FrozenDir(dir, true);
}

// Emptying the source's path keeps its destructor from thawing the directory while the new object
// still holds it.
FrozenDir::FrozenDir(FrozenDir&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), immutable_(other.immutable_) {}

FrozenDir::~FrozenDir() {
    if (dir_.empty()) return;
    if (immutable_)
        set_immutable(dir_, false);
    else
        ::chmod(dir_.c_str(), 0700);
}

}  // namespace testkit::devinstall
