// The file-system plugin's scope: empty at every start, grown only by the paths
// the user picks in a dialog. A folder admits what lies below it, also after
// symbolic links are resolved, so a link inside it cannot lead out of it.
#pragma once

#include "commons/result/internal_error.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qnly::context {

class FsScope {
  public:
    void allow_file(const std::filesystem::path& path);
    void allow_directory(const std::filesystem::path& path);

    // The normalised absolute path, or "forbidden path: <path>".
    commons::error::Result<std::filesystem::path> check(std::string_view path) const;

  private:
    struct Entry {
        std::filesystem::path lexical;
        std::filesystem::path canonical;
    };
    mutable std::mutex mutex_;  // guards files_ and directories_
    std::vector<Entry> files_;
    std::vector<Entry> directories_;
};

std::string forbidden_path_text(std::string_view path);

}  // namespace qnly::context
