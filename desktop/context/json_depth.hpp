// How deep a command's JSON value nests, found without recursion: copying or
// printing a value recurses once per level, so a deep enough payload would
// overflow the stack before any command could refuse it.
#pragma once

#include <cstddef>

#include "commons/json/value.hpp"

namespace qnly::context {

// The record kit's parser and the command registry refuse deeper documents:
// one limit, the parser's own.
inline constexpr std::size_t kMaxJsonDepth = commons::json::Cursor::max_depth;

// True when arrays and objects nest more than `limit` levels.
bool nested_deeper_than(const commons::json::Value& value, std::size_t limit = kMaxJsonDepth);

}  // namespace qnly::context
