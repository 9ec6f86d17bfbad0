// Test-time git repositories: a bare repository whose branches are built from
// in-memory files, to be cloned over file://. Nothing here touches the user's
// git configuration or any repository outside the given directory.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"

struct git_repository;

namespace testkit::library {

// Relative path ("blocks/acme/1/x/code.qnly") to the file's bytes.
using FileTree = std::map<std::string, std::string>;

// The sample block library: blocks/ and events/ as the library repository holds them.
std::filesystem::path sample_library();

// Every regular file below `dir`, by relative path with "/" separators.
FileTree snapshot(const std::filesystem::path& dir);

class BareRepo {
  public:
    static commons::error::Result<BareRepo> create(const std::filesystem::path& dir);
    BareRepo(BareRepo&&) noexcept;
    BareRepo& operator=(BareRepo&&) noexcept;
    ~BareRepo();

    // A new commit with exactly `files` on top of `branch` (created when new).
    commons::error::Result<void> commit(std::string_view branch, const FileTree& files,
                                        std::string_view message);
    commons::error::Result<void> tag(std::string_view name, std::string_view branch);
    // Where HEAD of the bare repository points (the default branch of a clone).
    commons::error::Result<void> set_head(std::string_view branch);

    std::string url() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    struct Impl;
    explicit BareRepo(std::unique_ptr<Impl> impl, std::filesystem::path path);
    std::unique_ptr<Impl> impl_;
    std::filesystem::path path_;
};

}  // namespace testkit::library
