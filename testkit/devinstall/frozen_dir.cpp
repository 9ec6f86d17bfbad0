#include "testkit/devinstall/frozen_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "commons/posix/unique_fd.hpp"

namespace testkit::devinstall {

namespace {

bool set_immutable(const std::filesystem::path& dir, bool on) {
    commons::posix::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace

std::optional<FrozenDir> FrozenDir::freeze(const std::filesystem::path& dir) {
    if (::geteuid() != 0) {
        if (::chmod(dir.c_str(), 0500) != 0) return std::nullopt;
        return FrozenDir(dir, false);
    }
    if (!set_immutable(dir, true)) return std::nullopt;
    return FrozenDir(dir, true);
}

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
