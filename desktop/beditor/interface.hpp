// The block editor's commands: check a descriptor, compile a script, save a
// block into the local blocks tree. Outside input never leaves that tree: every
// name that becomes a path level is checked before anything is written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/error/error.hpp"
#include "desktop/beditor/blocks_editor_service.hpp"
#include "desktop/settings/local_settings.hpp"

namespace qnly::beditor::interface {

using commons::error::UiResult;

inline constexpr std::string_view kLogTarget = "qnly::beditor::interface";
inline constexpr std::string_view kLocalesNotFound = "Locales not found";
inline constexpr std::string_view kBlocksDirNotFound = "Blocks directory not found";
inline constexpr std::string_view kInvalidProvider = "Invalid provider: it must be one directory name";
inline constexpr std::string_view kInvalidBlockName = "Invalid block name: it must give one directory name";
inline constexpr std::string_view kInvalidLanguage = "Invalid language code: it must give one file name";
inline constexpr std::string_view kOutsideBlocksDir =
    "Invalid block directory: it must lie inside the blocks directory";

// "min" and "max" that are empty texts become absent in terminals and config
// variables; state variables keep them.
commons::descriptors::block::LogicBlockDescriptor trim_block(
    commons::descriptors::block::LogicBlockDescriptor descriptor);

UiResult<void> check_block_descriptor(commons::descriptors::block::LogicBlockDescriptor descriptor);

UiResult<std::uint32_t> compile_code(std::string_view code);

UiResult<void> save_block(const qnly::settings::LocalSettings& settings, BlocksEditorService& service,
                          std::string_view provider, std::uint32_t version,
                          commons::descriptors::block::LogicBlockDescriptor descriptor,
                          std::string_view code);

// True when `name` is exactly one path level: not empty, not "." or "..", no
// "/", "\\" or NUL.
bool is_single_path_level(std::string_view name);

}  // namespace qnly::beditor::interface
