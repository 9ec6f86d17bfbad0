// The logging front: records carry their module path as the target
// ("qnly::settings", "commons::storage::sqlite"). Writing a record never
// blocks on anything but the installed appender's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace commons::logger {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The level name as written in log lines ("ERROR", "WARN", "INFO", "DEBUG", "TRACE").
std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// What a logging configuration installs: decides per target and writes records.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
};

// Replaces the process-wide sink (nullptr: nothing is written).
void install_sink(std::shared_ptr<Sink> sink);
bool has_sink();

bool enabled(Level level, std::string_view target);
void log(Level level, std::string_view target, std::string_view message);

// Sees every record of the given level or more severe while it lives, whatever
// the installed configuration says. For tests.
class Capture {
  public:
    struct Entry {
        Level level;
        std::string target;
        std::string message;
    };
    explicit Capture(Level max_level = Level::Trace);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Entry> entries() const;
    // Messages only, in order; optionally only those of one target family.
    std::vector<std::string> messages(std::string_view target_prefix = {}) const;
    bool contains(std::string_view message) const;
    void clear();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace commons::logger

#define QLOG(level, target, ...)                                                   \
    do {                                                                           \
        if (::commons::logger::enabled((level), (target)))                         \
            ::commons::logger::log((level), (target), ::fmt::format(__VA_ARGS__)); \
    } while (0)

#define QLOG_ERROR(target, ...) QLOG(::commons::logger::Level::Error, target, __VA_ARGS__)
#define QLOG_WARN(target, ...) QLOG(::commons::logger::Level::Warn, target, __VA_ARGS__)
#define QLOG_INFO(target, ...) QLOG(::commons::logger::Level::Info, target, __VA_ARGS__)
#define QLOG_DEBUG(target, ...) QLOG(::commons::logger::Level::Debug, target, __VA_ARGS__)
#define QLOG_TRACE(target, ...) QLOG(::commons::logger::Level::Trace, target, __VA_ARGS__)
