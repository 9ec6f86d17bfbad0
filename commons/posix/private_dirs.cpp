/*
 * Walks the path from its root down, making one directory per step, and stops at the first error;
 * parents made before it remain.
 */
#include "commons/posix/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace commons::posix {

std::error_code create_private_directories(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    for (const auto& part : dir.lexically_normal()) {
        // A trailing slash leaves an empty last part, which names no directory.
        if (part.empty()) continue;
        prefix /= part;
        if (::mkdir(prefix.c_str(), kPrivateDirMode) == 0) continue;
        const int err = errno;
        if (err != EEXIST) return {err, std::generic_category()};
        struct stat st {};
        // stat follows symbolic links, so a link to a directory is accepted.
        if (::stat(prefix.c_str(), &st) != 0) return {errno, std::generic_category()};
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

}  // namespace commons::posix
