/*
 * Copies each published event into a separate queue for every subscriber, so an emitter never
 * waits on a socket. The feed's mutex comes before a subscriber's, and a reader needs only its
 * own.
 */
#include "desktop/bridge/event_feed.hpp"

namespace qnly::bridge {

std::shared_ptr<EventFeed::Subscriber> EventFeed::subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    // A stream that arrives after close_all starts closed, so its reader leaves instead of
    // waiting.
    if (closed_) s->closed = true;
    subscribers_.push_back(s);
    return s;
}

void EventFeed::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, s);
}

void EventFeed::publish(std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) {
        {
            std::lock_guard inner(s->mutex);
            // A reader that stopped reading loses its stream, not our memory.
            if (s->queue.size() >= kMaxQueuedEvents)
                s->closed = true;
            else
                s->queue.emplace_back(std::string(event), payload);
        }
        // Notified once the inner lock is released, so the woken reader can take it.
        s->ready.notify_one();
    }
}

void EventFeed::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& s : subscribers_) {
        {
            std::lock_guard inner(s->mutex);
            s->closed = true;
        }
        s->ready.notify_one();
    }
}

}  // namespace qnly::bridge
