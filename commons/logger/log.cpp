// Process-wide dispatch of log records to the installed sink and to live
// captures. The sink pointer is swapped atomically so that reconfiguration
// and logging may happen at the same time.
#include "commons/logger/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace commons::logger {

struct Capture::State {
    Level max_level;
    mutable std::mutex mutex;  // guards entries
    std::vector<Entry> entries;
};

namespace {

std::atomic<std::shared_ptr<Sink>>& sink_slot() {
    static std::atomic<std::shared_ptr<Sink>> slot;
    return slot;
}

// Lock order: captures_mutex before any Capture::State::mutex.
std::mutex captures_mutex;
std::vector<std::shared_ptr<Capture::State>> captures;  // guarded by captures_mutex
std::atomic<int> capture_count{0};

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

void install_sink(std::shared_ptr<Sink> sink) { sink_slot().store(std::move(sink)); }

bool has_sink() { return sink_slot().load() != nullptr; }

bool enabled(Level level, std::string_view target) {
    if (level == Level::Off) return false;
    if (capture_count.load(std::memory_order_relaxed) > 0) return true;
    auto sink = sink_slot().load();
    return sink && sink->enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Off) return;
    Record record{level, target, message};
    if (auto sink = sink_slot().load(); sink && sink->enabled(level, target)) sink->write(record);
    if (capture_count.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard lock(captures_mutex);
    for (auto& c : captures) {
        if (level > c->max_level) continue;
        std::lock_guard entries_lock(c->mutex);
        c->entries.push_back({level, std::string(target), std::string(message)});
    }
}

Capture::Capture(Level max_level) : state_(std::make_shared<State>()) {
    state_->max_level = max_level;
    std::lock_guard lock(captures_mutex);
    captures.push_back(state_);
    capture_count.fetch_add(1);
}

Capture::~Capture() {
    std::lock_guard lock(captures_mutex);
    std::erase(captures, state_);
    capture_count.fetch_sub(1);
}

std::vector<Capture::Entry> Capture::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries;
}

std::vector<std::string> Capture::messages(std::string_view target_prefix) const {
    std::vector<std::string> out;
    std::lock_guard lock(state_->mutex);
    for (const auto& e : state_->entries) {
        if (target_prefix.empty() || e.target.starts_with(target_prefix)) out.push_back(e.message);
    }
    return out;
}

bool Capture::contains(std::string_view message) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->entries.begin(), state_->entries.end(),
                       [&](const Entry& e) { return e.message == message; });
}

void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
}

}  // namespace commons::logger
