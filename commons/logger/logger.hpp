// Turns logging options into the process-wide configuration: one appender
// (a size-rolled file, or the console), one logger per target family, and a
// root that swallows every other target. The handle swaps whole
// configurations while other threads keep logging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logger/log.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logger {

inline constexpr std::string_view kFilePattern = "{d(%X %x)} [{h({l}):<5}] {m}{n}";
inline constexpr std::string_view kConsolePattern = "{d(%X %x)} [{h({l}):<5}][{t}] {m}{n}";
inline constexpr std::string_view kLogFileName = "quenoly.log";
inline constexpr std::string_view kRolledFileName = "quenoly-{}.log";
inline constexpr std::string_view kAppenderName = "appender";
inline constexpr std::string_view kAlreadyInstalledError = "a process-wide logger is already installed";

struct LoggerOptions {
    Level level = Level::Info;
    std::optional<std::filesystem::path> logs_dir;  // absent: console output
    std::uint64_t file_size_limit = 52'428'800;
    std::uint32_t file_count = 5;

    LoggerOptions with_logs_dir(std::filesystem::path dir) const;
};

namespace detail {
struct ConfigState;
}

// A built configuration; installs nothing by itself.
class LoggerConfig {
  public:
    // Whether a record of this level and target would be written.
    bool enabled(Level level, std::string_view target) const;
    // The target loggers, by name, each once.
    std::vector<std::string> logger_names() const;

  private:
    friend error::Result<LoggerConfig> create_logger_config(const LoggerOptions&,
                                                            const std::vector<std::string>&);
    friend class LoggerHandle;
    explicit LoggerConfig(std::shared_ptr<const detail::ConfigState> state) : state_(std::move(state)) {}

    std::shared_ptr<const detail::ConfigState> state_;
};

// Creates the log file and its directory when missing; nothing else.
error::Result<LoggerConfig> create_logger_config(const LoggerOptions& options,
                                                 const std::vector<std::string>& targets);

// The installed logging; copies share it.
class LoggerHandle {
  public:
    // Records logged after the call follow `config`.
    void set_config(LoggerConfig config);

    struct State;

  private:
    friend error::Result<LoggerHandle> setup_with_options(const LoggerOptions&,
                                                          const std::vector<std::string>&);
    explicit LoggerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

// Builds and installs; fails when building fails or a logger is installed already.
error::Result<LoggerHandle> setup_with_options(const LoggerOptions& options,
                                               const std::vector<std::string>& targets);

// Tests only: uninstalls the process-wide logger so that it can be set up again.
void reset_logger_for_tests();

}  // namespace commons::logger
