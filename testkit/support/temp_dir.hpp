// A fresh directory for one test, removed with everything below it when the
// object goes. Never shared between tests; never under the source tree.
#pragma once

#include <filesystem>
#include <string_view>

namespace testkit::support {

class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "qnly-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

    // Writes `content` to `relative` below the directory, making the folders
    // on the way, and gives the whole path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

  private:
    std::filesystem::path path_;
};

}  // namespace testkit::support
