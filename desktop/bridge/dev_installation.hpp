// A development installation for a bridge started where none exists, so that
// a test needs nothing but a fresh HOME.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "commons/result/result.hpp"

namespace qnly::bridge {

using commons::error::TextResult;

// Runs `script` unless start-up would find an installation file; the error
// says what failed.
TextResult<void> ensure_installation(const std::filesystem::path& script);

}  // namespace qnly::bridge
