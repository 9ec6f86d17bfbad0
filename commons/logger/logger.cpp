// Builds logging configurations and installs one as the process-wide sink.
#include "commons/logger/logger.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include <unistd.h>

#include "commons/logger/appender.hpp"
#include "commons/logger/line_format.hpp"
#include "commons/logger/rolling_file.hpp"
#include "commons/text/utf8.hpp"

namespace commons::logger {

namespace fs = std::filesystem;

namespace detail {

// One built configuration. create_logger_config fills it in, and afterwards it is shared through
// pointers to const, so readers on several threads need no lock; a change means building another
// one.
struct ConfigState {
    std::shared_ptr<Appender> appender;  // registered as "appender"
    std::map<std::string, Level, std::less<>> loggers;
    Level root_level = Level::Info;  // the root has no appender

    // The most specific logger whose family holds the target decides;
    // a record is written once whatever the number of matching loggers.
    const Level* logger_level(std::string_view target) const {
        const Level* found = nullptr;
        std::size_t best = 0;
        for (const auto& [name, level] : loggers) {
            // A name covers itself and the paths below it: with `qnly`, the target
            // `qnly::settings` leaves `::settings` and matches, while `qnly_app` leaves `_app` and
            // does not.
            bool covers = target.starts_with(name) &&
                          (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
            // For `qnly::settings::env` both `qnly` (4 characters) and `qnly::settings` (14) cover
            // the target, and the longer name's level is used, whatever the map order.
            if (covers && (found == nullptr || name.size() > best)) {
                found = &level;
                best = name.size();
            }
        }
        return found;
    }

    bool enabled(Level level, std::string_view target) const {
        // Off is below Error in the order of levels, so without this line a record of level Off
        // would pass the comparison for a covered target.
        if (level == Level::Off) return false;
        const Level* logger = logger_level(target);
        return logger != nullptr && level <= *logger;
    }
};

}  // namespace detail

namespace {

class ConsoleAppender final : public Appender {
  public:
    // Decided once here: the level is highlighted when standard output is a terminal, and a pipe
    // or a file gets plain text.
    ConsoleAppender() : highlight_(::isatty(STDOUT_FILENO) == 1) {}

    void append(const Record& record) override {
        std::string line = format_console_line(record, local_now(), highlight_);
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

  private:
    const bool highlight_;
    std::mutex mutex_;  // keeps each line whole against the other loggers' records
};

// Names that could never match a module path are a configuration error.
bool valid_logger_name(std::string_view name) {
    return !name.empty() && !name.starts_with("::") && !name.ends_with("::");
}

}  // namespace

LoggerOptions LoggerOptions::with_logs_dir(fs::path dir) const {
    LoggerOptions copy = *this;
    copy.logs_dir = std::move(dir);
    return copy;
}

bool LoggerConfig::enabled(Level level, std::string_view target) const {
    return state_->enabled(level, target);
}

std::vector<std::string> LoggerConfig::logger_names() const {
    std::vector<std::string> names;
    for (const auto& entry : state_->loggers) names.push_back(entry.first);
    return names;
}

error::Result<LoggerConfig> create_logger_config(const LoggerOptions& options,
                                                 const std::vector<std::string>& targets) {
    auto state = std::make_shared<detail::ConfigState>();
    if (options.logs_dir) {
        fs::path pattern = *options.logs_dir / kRolledFileName;
        // Both paths are checked before anything is created, so a badly encoded directory name
        // leaves nothing on disk.
        if (!commons::text::is_valid_utf8(pattern.native()))
            return error::fail("unable to build a logger pattern");
        fs::path file = *options.logs_dir / kLogFileName;
        if (!commons::text::is_valid_utf8(file.native())) return error::fail("unable to build a log file");
        auto roller = QNLY_TRY(FixedWindowRoller::build(pattern.native(), 0, options.file_count));
        state->appender =
            QNLY_TRY(RollingFileAppender::open(file, options.file_size_limit, std::move(roller)));
    } else {
        state->appender = std::make_shared<ConsoleAppender>();
    }
    for (const auto& target : targets) {
        if (!valid_logger_name(target)) return error::fail(fmt::format("invalid logger name `{}`", target));
        // A repeated target finds its entry present and changes nothing.
        state->loggers.try_emplace(target, options.level);
    }
    state->root_level = options.level;
    return LoggerConfig(std::move(state));
}

struct LoggerHandle::State {
    // The atomic pointer lets a reader take its own reference, so a replaced configuration and its
    // appender live until the last record using them is written.
    std::atomic<std::shared_ptr<const detail::ConfigState>> current;
};

namespace {

// The installed sink reads the handle's current configuration per record.
class HandleSink final : public Sink {
  public:
    explicit HandleSink(std::shared_ptr<LoggerHandle::State> state) : state_(std::move(state)) {}

    bool enabled(Level level, std::string_view target) const override {
        return state_->current.load()->enabled(level, target);
    }
    void write(const Record& record) override {
        // One load serves both the check and the append, so the level and the appender belong to
        // the same configuration. The level is checked here too because a swap may have happened
        // since an earlier call to `enabled`.
        auto config = state_->current.load();
        if (config->enabled(record.level, record.target)) config->appender->append(record);
    }

  private:
    std::shared_ptr<LoggerHandle::State> state_;
};

std::mutex install_mutex;
bool installed = false;  // guarded by install_mutex

}  // namespace

void LoggerHandle::set_config(LoggerConfig config) { state_->current.store(std::move(config.state_)); }

error::Result<LoggerHandle> setup_with_options(const LoggerOptions& options,
                                               const std::vector<std::string>& targets) {
    // Building comes first, so a failure returns before the installed flag or the sink is touched.
    LoggerConfig config = QNLY_TRY(create_logger_config(options, targets));
    // Held from the check to the flag's update, so of two concurrent calls just one can install.
    std::lock_guard lock(install_mutex);
    if (installed) return error::fail(std::string(kAlreadyInstalledError));
    LoggerHandle handle(std::make_shared<LoggerHandle::State>());
    handle.set_config(std::move(config));  // set before the sink can see the state
    install_sink(std::make_shared<HandleSink>(handle.state_));
    installed = true;
    return handle;
}

// A handle kept from before the reset still owns its state, but the next setup makes a fresh one,
// so the old handle can't change it.
void reset_logger_for_tests() {
    std::lock_guard lock(install_mutex);
    install_sink(nullptr);
    installed = false;
}

}  // namespace commons::logger
