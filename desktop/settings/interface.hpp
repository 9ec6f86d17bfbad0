// The settings commands: thin wrappers over the local settings that log their
// entry and turn a failure into the plain text the page shows. They never log a
// token, and only clear and import ask the application to restart.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/error/error.hpp"
#include "desktop/settings/env_info.hpp"
#include "desktop/settings/local_settings.hpp"

namespace qnly::context {
class AppHandle;
}

namespace qnly::settings::interface {

using commons::error::TextResult;
using commons::error::UiResult;

std::optional<std::string> settings_get_lang(const LocalSettings& state);
TextResult<void> settings_update_lang(LocalSettings& state, std::string lang);
Appearance settings_get_mode(const LocalSettings& state);
TextResult<void> settings_update_mode(LocalSettings& state, Appearance mode);
std::vector<HubServerInfo> settings_get_qhubs(const LocalSettings& state);
TextResult<void> settings_update_qhub(LocalSettings& state, HubServerInfo qhub);
TextResult<void> settings_delete_qhub(LocalSettings& state, HubServerInfo qhub);
std::string settings_get_font_size(const LocalSettings& state);
TextResult<void> settings_update_font_size(LocalSettings& state, std::string size);
// The session's storage directory, the one that holds "storage.db".
std::string settings_get_data_dir(const std::filesystem::path& storage_dir);
std::optional<std::string> settings_get_blocks_dir(const LocalSettings& state);
inline constexpr std::string_view kBlocksDirNotAbsolute = "The blocks directory must be an absolute path";
// Creates `dir`/blocks when missing, then stores `dir` itself; a `dir` that
// is not an absolute path is refused before anything is made or stored.
TextResult<void> settings_update_blocks_dir(LocalSettings& state, std::string dir);
bool settings_get_logger_verbose(const LocalSettings& state);
// The one settings command that fails with the error object ("logger error: ...").
UiResult<void> settings_update_logger_verbose(LocalSettings& state, bool verbose);
TextResult<std::string> settings_export_storage(const LocalSettings& state);
// Both restart the application on success; a failure restarts nothing.
TextResult<void> settings_import_storage(context::AppHandle& app_handle, LocalSettings& state,
                                         std::string data);
TextResult<void> settings_clear_storage(context::AppHandle& app_handle, LocalSettings& state);

}  // namespace qnly::settings::interface
