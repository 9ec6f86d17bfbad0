// Every open event stream of the bridge gets every event the backend emits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnly::bridge {

inline constexpr std::size_t kMaxQueuedEvents = 4096;

// Every open event stream gets every event, in emission order.
class EventFeed {
  public:
    struct Subscriber {
        std::mutex mutex;  // guards queue and closed
        std::condition_variable ready;
        std::deque<std::pair<std::string, std::string>> queue;  // event, payload text
        bool closed = false;
    };

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    void publish(std::string_view event, const std::string& payload);
    void close_all();

  private:
    std::mutex mutex_;  // guards subscribers_ and closed_; taken before a subscriber's
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace qnly::bridge
