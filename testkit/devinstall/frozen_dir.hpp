// A directory whose entries can be neither added, removed nor renamed, even by
// root (the immutable flag there, mode 0500 for anyone else), for tests of what
// a program does when it cannot move a file aside. Thawed when dropped.
#pragma once

#include <filesystem>

#include "commons/result/result.hpp"

namespace testkit::devinstall {

class FrozenDir {
  public:
    // Why not where the system allows neither way: as root of a user
    // namespace, the immutable flag is refused and modes hold nobody back.
    static commons::error::TextResult<FrozenDir> freeze(const std::filesystem::path& dir);
    FrozenDir(FrozenDir&& other) noexcept;
    FrozenDir& operator=(FrozenDir&&) = delete;
    ~FrozenDir();

  private:
    FrozenDir(std::filesystem::path dir, bool immutable) : dir_(std::move(dir)), immutable_(immutable) {}
    std::filesystem::path dir_;  // empty once moved from
    bool immutable_;
};

}  // namespace testkit::devinstall
