// Typed access to the store's "settings." keys, the saved hub environments and
// the live log level. Holds no state of its own besides what it was built with.
// Tokens of saved environments reach the store only in protected form.
//
// Lock order: the environment lock (one per process, held over read, change and
// write back of "settings.envs"), then the token sealer's lock, then the
// store's own mutex; none is taken while a later one is held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logger/logger.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/storage/storage.hpp"
#include "desktop/settings/env_info.hpp"

namespace commons::secrets {
class TokenSealer;
}

namespace qnly::settings {

using commons::error::Result;
using commons::storage::Storage;

inline constexpr std::string_view kLangKey = "settings.lang";
inline constexpr std::string_view kModeKey = "settings.mode";
inline constexpr std::string_view kEnvsKey = "settings.envs";
inline constexpr std::string_view kFontSizeKey = "settings.font.size";
inline constexpr std::string_view kBlocksDirKey = "settings.dir.blocks";
inline constexpr std::string_view kLogVerboseKey = "settings.log.verbose";
inline constexpr std::string_view kDefaultFontSize = "14px";
// An import whose "settings.envs" cannot be read, with the reader's message.
inline constexpr std::string_view kImportEnvsError =
    "the imported `settings.envs` is not a list of saved environments: {}";

class LocalSettings {
  public:
    // Without a sealer, one whose key lives in the Secret Service is built on
    // first use, never here: start-up must not wait on the Secret Service.
    LocalSettings(commons::logger::LoggerOptions options, std::shared_ptr<Storage> store,
                  commons::logger::LoggerHandle logger,
                  std::shared_ptr<commons::secrets::TokenSealer> sealer = nullptr);
    ~LocalSettings();
    LocalSettings(const LocalSettings&) = delete;
    LocalSettings& operator=(const LocalSettings&) = delete;

    const std::shared_ptr<Storage>& store() const { return store_; }

    Appearance get_mode() const;
    Result<void> update_mode(Appearance mode);
    Result<void> update_lang(std::string_view lang);
    std::string get_font_size() const;
    Result<void> update_font_size(std::string_view size);
    std::optional<std::string> get_blocks_dir() const;
    Result<void> update_blocks_dir(std::string_view dir);

    // Applies the saved verbosity; used once at start-up.
    void update_logger();
    // A configuration that cannot be built leaves the current one in force.
    void update_logger_level(commons::logger::Level level);
    Result<void> update_logger_verbose(bool verbose);

    // None when "settings.envs" is missing or unreadable.
    std::optional<std::vector<EnvInfo>> get_environments() const;
    // Renames the first environment with the server's id and user.
    Result<void> update_qhub_server(const HubServerInfo& server);
    // Removes every environment with the server's id and user.
    Result<void> delete_qhub_server(const HubServerInfo& server);

    // Every row of the store as a compact JSON array of {"key", "value"}; a
    // store that cannot be read is its error, never an empty export.
    Result<std::string> export_storage() const;
    // All or nothing: a text that is not an export, a "settings.envs" that is
    // not a list of environments (its tokens could not be protected), or a
    // failed write, leaves the store as it was.
    Result<void> import_to_storage(std::string_view text);

    // The session's operations.
    Result<std::optional<EnvInfo>> get_auth_info(std::string_view qhub_id, std::string_view username) const;
    // Keeps the alias of a saved environment with the same identity.
    Result<void> update_auth_info(const EnvInfo& env);
    Result<void> update_auth_tokens(std::string_view qhub_id, std::string_view username,
                                    std::string_view refresh_token,
                                    std::optional<std::string_view> access_token);
    Result<void> clear_access_token(std::string_view qhub_id, std::string_view username);

    // The protector of saved tokens, built on first use when none was given.
    std::shared_ptr<commons::secrets::TokenSealer> token_sealer() const;

  private:
    commons::logger::LoggerOptions options_;  // the template for level changes; never changed
    std::shared_ptr<Storage> store_;
    commons::logger::LoggerHandle logger_;
    // Serializes every read-change-write of "settings.envs".
    mutable std::mutex env_lock_;
    mutable std::mutex sealer_mutex_;
    mutable std::shared_ptr<commons::secrets::TokenSealer> sealer_;  // guarded by sealer_mutex_
};

}  // namespace qnly::settings
