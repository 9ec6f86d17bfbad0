// Events from the backend to the page: queued from any thread, handed to the
// main thread in emission order, and kept only for names the page listens to.
// emit() only queues and wakes; it never waits for the page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qnly::context {

class EventHub {
  public:
    struct Pending {
        std::string event;
        std::string payload;  // JSON text, as the emitter wrote it
    };

    // wake is called (from the emitting thread) when the queue turns non-empty;
    // it must schedule drain() on the main thread.
    explicit EventHub(std::function<void()> wake);

    std::uint64_t listen(std::string event);
    bool unlisten(std::string_view event, std::uint64_t id);
    // `payload` is JSON text; it reaches the page unchanged.
    void emit(std::string event, std::string payload);

    // Main thread: every queued event that has a listener, oldest first.
    std::vector<Pending> drain();
    // The page was loaded afresh: its listeners are gone.
    void reset();

    // The page's delivery call: one JSON array of {"event", "payload"}.
    static std::string batch_text(const std::vector<Pending>& events);

  private:
    std::function<void()> wake_;
    std::mutex mutex_;  // guards everything below
    std::vector<Pending> queue_;
    std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace qnly::context
