// A development installation for a bridge started where none exists, so that
// a test needs nothing but a fresh HOME.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qnly::bridge {

// Runs `script` unless start-up would find an installation file; the error
// says what failed.
std::expected<void, std::string> ensure_installation(const std::filesystem::path& script);

}  // namespace qnly::bridge
