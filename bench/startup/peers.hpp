// What the start-up and memory benchmarks share: the application and its peers
// start on one development installation, and each figure is a median.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "testkit/devinstall/process.hpp"

namespace bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The environment of every start, a development installation under `home`;
// nothing, having said why, without a display or when it cannot be made.
inline std::optional<testkit::devinstall::Environment> display_session(
    const std::filesystem::path& home, const std::filesystem::path& source_dir) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return std::nullopt;
    }
    auto session = testkit::devinstall::development_session(home, source_dir);
    if (!session) std::fprintf(stderr, "dev-installation failed\n");
    return session;
}

}  // namespace bench
