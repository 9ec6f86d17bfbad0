// The library repository on disk: its clone, the first clone at start-up and
// the re-clone on request. A re-clone swaps the new tree in only once it is
// complete, so a failed one never leaves the application without a library.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commons/config/config.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::config {

inline constexpr std::string_view kLibraryBranch = "develop";
inline constexpr std::string_view kRepoLogTarget = "commons::config";

// A single-branch clone of "develop", without tags and with line-ending
// conversion off in the new repository only; the git library's message on failure.
commons::error::Result<void> clone_repo(const std::filesystem::path& destination, std::string_view url);

// The first clone. The caller holds the configuration's write lock.
commons::error::Result<void> init_remote_repo(const Config& config);

// Replaces the library by a fresh clone. The caller holds the configuration's
// write lock.
commons::error::Result<void> sync_remote_repo(const Config& config);

}  // namespace commons::config
