#include "testkit/support/temp_dir.hpp"

#include <fstream>
#include <random>

#include <fmt/format.h>

namespace testkit::support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / fmt::format("{}-{:08x}{:08x}", prefix, rd(), rd());
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    path_ = fs::temp_directory_path() / std::string(prefix);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view content) const {
    const fs::path full = path_ / relative;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    return full;
}

}  // namespace testkit::support
