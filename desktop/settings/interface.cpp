/*
 * Answers the page's settings requests by passing each one to LocalSettings, or for the language,
 * the verbose flag and clearing straight to its store. Getters have no error channel, so an unset
 * or unreadable value comes back as an empty optional, an empty list or a default. Updates return
 * the failure's message as text, except for the logger switch, which returns an error object. The
 * functions keep no state of their own: the settings, the storage path and the application handle
 * are passed in by the caller.
 */
#include "desktop/settings/interface.hpp"

#include <system_error>
#include <utility>

#include "commons/logger/log.hpp"
#include "commons/text/utf8.hpp"
#include "desktop/context/app_handle.hpp"

namespace qnly::settings::interface {
namespace {

constexpr std::string_view kTarget = "qnly::settings::interface";

// Keeps only the message of the error; whatever else the error object carries is lost to the
// caller.
TextResult<void> as_text(Result<void> result) {
    if (!result) return std::unexpected(result.error().message());
    return {};
}

}  // namespace

std::optional<std::string> settings_get_lang(const LocalSettings& state) {
    QLOG_DEBUG(kTarget, "settings_get_lang");
    return state.store()->get(kLangKey);
}

TextResult<void> settings_update_lang(LocalSettings& state, std::string lang) {
    QLOG_DEBUG(kTarget, "settings_update_lang");
    return as_text(state.update_lang(lang));
}

Appearance settings_get_mode(const LocalSettings& state) {
    QLOG_DEBUG(kTarget, "settings_get_mode");
    return state.get_mode();
}

TextResult<void> settings_update_mode(LocalSettings& state, Appearance mode) {
    QLOG_DEBUG(kTarget, "settings_update_mode");
    return as_text(state.update_mode(mode));
}

std::vector<HubServerInfo> settings_get_qhubs(const LocalSettings& state) {
    QLOG_DEBUG(kTarget, "settings_get_qhubs");
    std::vector<HubServerInfo> servers;
    // An environment list that cannot be read gives the page an empty list, the same as having no
    // environments.
    if (auto envs = state.get_environments()) {
        servers.reserve(envs->size());
        // The conversion drops the tokens, so both the log line below and the returned list are
        // built from records that have no token member.
        for (const EnvInfo& env : *envs) servers.push_back(HubServerInfo::from(env));
    }
    QLOG_INFO(kTarget, "settings_get_qhubs {}", debug_text(servers));
    return servers;
}

TextResult<void> settings_update_qhub(LocalSettings& state, HubServerInfo qhub) {
    QLOG_DEBUG(kTarget, "settings_update_qhub {}", debug_text(qhub));
    // Only the alias of the matching environment changes. A server whose id and user match nothing
    // is not added, and the call still succeeds.
    return as_text(state.update_qhub_server(qhub));
}

TextResult<void> settings_delete_qhub(LocalSettings& state, HubServerInfo qhub) {
    QLOG_DEBUG(kTarget, "settings_delete_qhub");
    // Matching uses id and user; the alias and address sent by the page play no part. Deleting an
    // unknown server succeeds.
    return as_text(state.delete_qhub_server(qhub));
}

std::string settings_get_font_size(const LocalSettings& state) {
    QLOG_DEBUG(kTarget, "settings_get_font_size");
    return state.get_font_size();
}

TextResult<void> settings_update_font_size(LocalSettings& state, std::string size) {
    QLOG_DEBUG(kTarget, "settings_update_font_size");
    return as_text(state.update_font_size(size));
}

std::string settings_get_data_dir(const std::filesystem::path& storage_dir) {
    QLOG_DEBUG(kTarget, "settings_get_data_dir");
    // A native path need not be valid UTF-8, so this text is meant for display and may not lead
    // back to the same directory.
    return commons::text::lossy_utf8(storage_dir.native());
}

std::optional<std::string> settings_get_blocks_dir(const LocalSettings& state) {
    QLOG_DEBUG(kTarget, "settings_get_blocks_dir");
    return state.get_blocks_dir();
}

TextResult<void> settings_update_blocks_dir(LocalSettings& state, std::string dir) {
    QLOG_DEBUG(kTarget, "settings_update_blocks_dir");
    // A relative path would be taken from wherever the process was started.
    if (!std::filesystem::path(dir).is_absolute()) return std::unexpected(std::string(kBlocksDirNotAbsolute));
    // For a `dir` of "/data" the directory made is "/data/blocks", while the value stored is
    // "/data".
    const std::filesystem::path blocks = std::filesystem::path(dir) / "blocks";
    std::error_code ec;
    // The error_code overloads report through `ec` instead of throwing. Status follows symbolic
    // links, so a link to an existing directory is accepted.
    const auto status = std::filesystem::status(blocks, ec);
    if (ec || !std::filesystem::exists(status)) {
        // Reached both for a missing entry and for a failed status query. The call makes missing
        // parents too and overwrites `ec`, so the check below sees only its own outcome.
        std::filesystem::create_directories(blocks, ec);
        if (ec) return std::unexpected(ec.message());
    } else if (!std::filesystem::is_directory(status)) {
        // A file in its place would make every later load of the local blocks fail.
        return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
    }
    // Stored last, so a directory that could not be made leaves the previous setting in place.
    return as_text(state.update_blocks_dir(dir));
}

bool settings_get_logger_verbose(const LocalSettings& state) {
    QLOG_DEBUG(kTarget, "settings_get_logger_verbose");
    // Only the exact text "true" counts; an unset key or any other text reads as false.
    return state.store()->get(kLogVerboseKey) == "true";
}

UiResult<void> settings_update_logger_verbose(LocalSettings& state, bool verbose) {
    QLOG_INFO(kTarget, "settings_update_logger_verbose: {}", verbose);
    if (auto done = state.update_logger_verbose(verbose); !done)
        return std::unexpected(commons::error::Error::other("logger error: " + done.error().message()));
    return {};
}

TextResult<std::string> settings_export_storage(const LocalSettings& state) {
    auto exported = state.export_storage();
    if (!exported) return std::unexpected(exported.error().message());
    return std::move(*exported);
}

TextResult<void> settings_import_storage(context::AppHandle& app_handle, LocalSettings& state,
                                         std::string data) {
    // The restart is requested only once the new contents are in the store.
    if (auto done = state.import_to_storage(data); !done) return std::unexpected(done.error().message());
    app_handle.request_restart();
    return {};
}

TextResult<void> settings_clear_storage(context::AppHandle& app_handle, LocalSettings& state) {
    if (auto done = state.store()->clear(); !done) return std::unexpected(done.error().message());
    app_handle.request_restart();
    return {};
}

}  // namespace qnly::settings::interface
