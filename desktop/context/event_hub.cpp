/*
 * Emitters append to a queue under the mutex and wake the main loop; drain() later moves the queue
 * into a batch, leaving out names without a listener, and batch_text() turns that batch into the
 * JSON array for the page. Listeners are checked at drain time, so an event emitted before its
 * listen() call still arrives if the drain follows both.
 */
#include "desktop/context/event_hub.hpp"

#include <algorithm>

#include "commons/json/text.hpp"

namespace qnly::context {

EventHub::EventHub(std::function<void()> wake) : wake_(std::move(wake)) {}

std::uint64_t EventHub::listen(std::string event) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    listeners_[std::move(event)].push_back(id);
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return false;
    auto& ids = it->second;
    auto pos = std::find(ids.begin(), ids.end(), id);
    if (pos == ids.end()) return false;
    ids.erase(pos);
    // drain() takes the mere presence of a key for a listener, so an empty id list must not stay
    // behind.
    if (ids.empty()) listeners_.erase(it);
    return true;
}

void EventHub::emit(std::string event, std::string payload) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        first = queue_.empty();
        queue_.push_back({std::move(event), std::move(payload)});
    }
    // One drain() takes the whole queue, so later events need no second wake. Called unlocked, so
    // that a wake running drain() directly cannot deadlock.
    if (first && wake_) wake_();
}

std::vector<EventHub::Pending> EventHub::drain() {
    std::lock_guard lock(mutex_);
    std::vector<Pending> out;
    out.reserve(queue_.size());
    for (auto& p : queue_)
        if (listeners_.contains(p.event)) out.push_back(std::move(p));
    queue_.clear();
    return out;
}

void EventHub::reset() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
    queue_.clear();
}

std::string EventHub::batch_text(const std::vector<Pending>& events) {
    // Built by hand so that each payload's text goes out as it was written.
    std::string out = "[";
    for (const auto& p : events) {
        if (out.size() > 1) out += ',';
        out += R"({"event":)";
        commons::json::append_quoted(out, p.event);
        out += R"(,"payload":)";
        out += p.payload.empty() ? "null" : p.payload;
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace qnly::context
