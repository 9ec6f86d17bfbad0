// Derives the application directories; creates only the logs directory, and
// that (with the data directory above it) private to the user.
#include "commons/config/config.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "commons/posix/private_dirs.hpp"

namespace commons::config {

namespace fs = std::filesystem;

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// Relative or empty values are ignored, as the base-directory rules require;
// a relative HOME would make every path depend on the working directory.
std::optional<fs::path> absolute_var(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path p(*value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

std::optional<fs::path> project_data_dir(const EnvLookup& env) {
    if (auto xdg = absolute_var(env, "XDG_DATA_HOME")) return *xdg / kProjectDirName;
    if (auto home = absolute_var(env, "HOME")) return *home / ".local" / "share" / kProjectDirName;
    return std::nullopt;
}

error::Result<Config> Config::new_project_dir_from_repo(std::optional<std::string> repo_url) {
    return new_project_dir_from_repo(std::move(repo_url), process_env, std::cerr);
}

error::Result<Config> Config::new_project_dir_from_repo(std::optional<std::string> repo_url,
                                                        const EnvLookup& env) {
    return new_project_dir_from_repo(std::move(repo_url), env, std::cerr);
}

error::Result<Config> Config::new_project_dir_from_repo(std::optional<std::string> repo_url,
                                                        const EnvLookup& env, std::ostream& err) {
    auto data_dir = project_data_dir(env);
    if (!data_dir) return error::fail(std::string(kNoDataDirError));

    Config config;
    config.logs_dir_ = *data_dir / "logs";

    // Anything at the path (even a plain file) counts as present; the logging
    // setup reports it when it cannot open its file there.
    std::error_code ec;
    if (!fs::exists(config.logs_dir_, ec)) {
        ec = posix::create_private_directories(config.logs_dir_);
        if (ec) err << "Unable to create logs directory: " << ec.message() << "\n" << std::flush;
    }

    config.resources_dir_ = *data_dir / "resources";
    config.storage_dir_ = *data_dir;
    config.repo_url_ = std::move(repo_url);
    config.resources_tmp_dir_ = *data_dir / "resources_tmp";
    return config;
}

}  // namespace commons::config
