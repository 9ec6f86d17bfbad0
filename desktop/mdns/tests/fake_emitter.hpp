// Records what the listener emits, and lets a test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/mdns/listener.hpp"

namespace mdns_test {

class FakeEmitter {
  public:
    struct Event {
        std::string name;
        std::string payload;
        friend bool operator==(const Event&, const Event&) = default;
    };

    qnly::mdns::listener::Emitter emitter() {
        return [this](std::string_view name, std::string payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), std::move(payload)});
            changed_.notify_all();
        };
    }

    // True once at least n events arrived, false after the limit.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }

    // True once an event's payload holds `text`, false after the limit.
    bool wait_for_payload(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Event& e : events_)
                if (e.payload.find(text) != std::string::npos) return true;
            return false;
        });
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace mdns_test
