// Git repositories for tests, made with the git command independent of the
// user's git configuration: a bare repository, branches, commits.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace testkit::devinstall {

using Files = std::vector<std::pair<std::string, std::string>>;  // relative path, content

// Commits the files on `branch` of the bare repository (created when missing;
// a new branch starts empty) and pushes it. Answers the new commit's id.
commons::error::Result<std::string> commit_files(const std::filesystem::path& bare, const std::string& branch,
                                                 const Files& files);

// A bare repository whose "develop" branch holds the files.
inline commons::error::Result<std::string> make_library_repo(const std::filesystem::path& bare, const Files& files) {
    return commit_files(bare, "develop", files);
}

// Runs git with the fixed test identity; fails on a non-zero status.
commons::error::Result<std::string> git(const std::vector<std::string>& args);

}  // namespace testkit::devinstall
