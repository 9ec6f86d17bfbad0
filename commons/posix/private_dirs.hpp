// The user's data directories and files are private to the user, whatever the
// process's file-creation mask allows: they hold hub ids, users and addresses.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace commons::posix {

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` and every missing parent with mode 0700; directories that
// exist already are left as they are. A non-directory in the way is an error.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace commons::posix
