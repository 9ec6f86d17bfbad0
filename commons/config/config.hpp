// Where the application's files live: logs, the key-value store, the library
// clone and its temporary sibling, and the library repository URL. Built once
// before logging exists, so its only messages go to standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"

namespace commons::config {

inline constexpr std::string_view kNoDataDirError = "Unable to create application data directory";
// The per-user project directory name: the application name lower-cased.
inline constexpr std::string_view kProjectDirName = "quenolyapp";

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The per-user data directory of the project by the XDG base-directory rules:
// XDG_DATA_HOME when absolute, else HOME/.local/share (HOME must be absolute);
// nullopt when neither applies.
std::optional<std::filesystem::path> project_data_dir(const EnvLookup& env);

class Config {
  public:
    static error::Result<Config> new_project_dir_from_repo(std::optional<std::string> repo_url);
    // The same with an injected environment (and error stream), for tests.
    static error::Result<Config> new_project_dir_from_repo(std::optional<std::string> repo_url,
                                                           const EnvLookup& env);
    static error::Result<Config> new_project_dir_from_repo(std::optional<std::string> repo_url,
                                                           const EnvLookup& env, std::ostream& err);

    std::filesystem::path get_logs_dir() const { return logs_dir_; }
    std::filesystem::path get_storage_dir() const { return storage_dir_; }
    std::filesystem::path get_events_dir() const { return resources_dir_ / "events"; }

    const std::filesystem::path& resources_dir() const { return resources_dir_; }
    const std::optional<std::filesystem::path>& resources_tmp_dir() const { return resources_tmp_dir_; }
    // Absent: the library is never cloned nor synced.
    const std::optional<std::string>& repo_url() const { return repo_url_; }

  private:
    Config() = default;

    // All five are fixed at construction and never change.
    std::filesystem::path logs_dir_;
    std::filesystem::path resources_dir_;
    std::filesystem::path storage_dir_;
    std::optional<std::string> repo_url_;
    std::optional<std::filesystem::path> resources_tmp_dir_;
};

}  // namespace commons::config
