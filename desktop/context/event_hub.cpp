#include "desktop/context/event_hub.hpp"

#include <algorithm>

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
    if (ids.empty()) listeners_.erase(it);
    return true;
}

void EventHub::emit(std::string event, nlohmann::json payload) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        first = queue_.empty();
        queue_.push_back({std::move(event), std::move(payload)});
    }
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
    nlohmann::json batch = nlohmann::json::array();
    for (const auto& p : events) batch.push_back({{"event", p.event}, {"payload", p.payload}});
    return batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qnly::context
