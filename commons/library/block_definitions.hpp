// Turns a blocks root (root/provider/version/name) into block definitions.
// Reads only: never writes, never follows a link that leads outside the root,
// and keeps nothing between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::block::repo {

inline constexpr std::string_view kLogTarget = "commons::descriptors::block::repo";
inline constexpr std::string_view kDefinitionFile = "definition.json";
inline constexpr std::string_view kCodeFile = "code.qnly";

// One loaded block: id and locale texts filled in from its directory.
struct LogicBlockDefinition {
    LogicBlockDescriptor descriptor;
    std::string code;
};

// Lists one directory level (names only, any order); an error ends the load.
using ListDirectory =
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& dir, std::error_code& ec)>;

std::vector<std::filesystem::path> list_directory(const std::filesystem::path& dir, std::error_code& ec);

// Blocks in walk order (entries of each directory in byte order of their
// names); an error only when a block directory cannot be listed.
commons::error::Result<std::vector<LogicBlockDefinition>> load_block_definitions(
    const std::filesystem::path& root);
// The same with the block-directory listing injected.
commons::error::Result<std::vector<LogicBlockDefinition>> load_block_definitions(
    const std::filesystem::path& root, const ListDirectory& list_block_dir);

}  // namespace commons::descriptors::block::repo
