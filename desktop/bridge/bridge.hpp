// The loopback bridge: the real backend (start-up steps, setup hook and
// command registry) without a window, its commands over HTTP on 127.0.0.1
// and its events as server-sent events. Built for tests only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "commons/result/result.hpp"

namespace qnly::bridge {

using commons::error::TextResult;

// A restart request ends the process with this status, so that the test
// that asked for it starts the bridge again.
inline constexpr int kRestartStatus = 75;
inline constexpr int kUsageStatus = 2;

struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port
};

TextResult<Options> parse_args(std::span<char* const> args);

// Runs the whole life of the bridge process and gives its exit status.
// `dev_installation` is the script that creates a development installation.
int run(const Options& options, const std::filesystem::path& dev_installation);

}  // namespace qnly::bridge
