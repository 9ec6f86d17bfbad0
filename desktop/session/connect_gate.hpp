// Keeps the connect commands one at a time; the session holds the one gate.
// The latest connect or a disconnect wins: it stops the one running (whose
// hub exchanges watch that stop through their abort scope) instead of
// queueing behind it. A reconnect that finds a connect
// running waits for it and answers with its result (false for a success), so
// that the UI's once-a-second retries never stack attempts on a slow hub;
// after a failed reconnect the next attempts wait 1 s, doubling to 30 s, and
// meanwhile answer the last error at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "commons/error/error.hpp"

namespace qnly::session {

using commons::error::UiResult;

struct ConnectBackoff {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds max{30000};
};

class ConnectGate {
  public:
    using Clock = std::chrono::steady_clock;
    // A connect's result: nothing, or the error the page shows.
    using ConnectResult = UiResult<void>;
    // A reconnect's answer: true when it did nothing, false when it connected.
    using ReconnectAnswer = UiResult<bool>;
    using Backoff = ConnectBackoff;

    explicit ConnectGate(Backoff backoff = {}, std::function<Clock::time_point()> now = &Clock::now)
        : backoff_(backoff), now_(std::move(now)) {}

    // Stops any running connect and waits for it to end, then runs `body`
    // alone under an abort scope of its own; ends any back-off.
    ConnectResult run_connect(const std::function<ConnectResult()>& body);
    // Joins a running connect, answers the last error while backing off, or runs `body` alone.
    ReconnectAnswer run_reconnect(const std::function<ReconnectAnswer()>& body);

    // A requested disconnect: counted, so that a connect running across it
    // can tell, and that connect is stopped; it also ends any back-off.
    void note_disconnect();
    std::uint64_t disconnects() const;

    // Remembers the hub a connect is for; true when the connect before was
    // for another one, whose modules and lists must then be forgotten.
    bool switch_hub(const std::string& hub_id);

  private:
    void finish(ReconnectAnswer answer, bool from_reconnect);

    const Backoff backoff_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable done_;
    bool busy_ = false;
    std::stop_source running_;  // of the connect or reconnect under way
    std::uint64_t finished_ = 0;
    ReconnectAnswer last_{true};
    bool failed_ = false;
    std::chrono::milliseconds delay_{0};
    Clock::time_point retry_at_{};
    std::uint64_t disconnects_ = 0;
    std::optional<std::string> last_hub_;
};

}  // namespace qnly::session
