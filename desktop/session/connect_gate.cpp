/*
 * Lets one connect or reconnect run at a time: a caller claims busy_ under the mutex, runs its
 * body without the lock and passes the outcome to finish(), which stores it, frees the gate and
 * wakes the waiters. A body that throws goes through finish() too, so the gate never stays
 * claimed.
 */
#include "desktop/session/connect_gate.hpp"

#include <algorithm>
#include <utility>

#include "commons/tls/https_client.hpp"

namespace qnly::session {

namespace {
const commons::error::Error& unexpected_error() {
    static const commons::error::Error error = commons::error::Error::other("unexpected error");
    return error;
}
}  // namespace

ConnectGate::ConnectResult ConnectGate::run_connect(const std::function<ConnectResult()>& body) {
    std::stop_token stop;
    {
        std::unique_lock lock(mutex_);
        if (busy_) running_.request_stop();
        done_.wait(lock, [this] { return !busy_; });
        busy_ = true;
        // A stop once requested cannot be taken back, so each run needs a fresh source.
        running_ = std::stop_source();
        stop = running_.get_token();
    }
    ConnectResult result;
    try {
        commons::tls::AbortScope scope(std::move(stop));
        result = body();
    } catch (...) {
        finish(std::unexpected(unexpected_error()), false);
        throw;
    }
    finish(result ? ReconnectAnswer(false) : ReconnectAnswer(std::unexpected(result.error())), false);
    return result;
}

ConnectGate::ReconnectAnswer ConnectGate::run_reconnect(const std::function<ReconnectAnswer()>& body) {
    std::stop_token stop;
    {
        std::unique_lock lock(mutex_);
        if (busy_) {
            // Waiting for !busy_ could miss the end of a run if another connect claims the gate
            // first; the counter cannot.
            const std::uint64_t seen = finished_;
            done_.wait(lock, [&] { return finished_ != seen; });
            return last_;
        }
        if (failed_ && now_() < retry_at_) return last_;
        busy_ = true;
        running_ = std::stop_source();
        stop = running_.get_token();
    }
    ReconnectAnswer answer;
    try {
        commons::tls::AbortScope scope(std::move(stop));
        answer = body();
    } catch (...) {
        finish(std::unexpected(unexpected_error()), true);
        throw;
    }
    finish(answer, true);
    return answer;
}

void ConnectGate::finish(ReconnectAnswer answer, bool from_reconnect) {
    std::lock_guard lock(mutex_);
    if (!answer && from_reconnect) {
        // With the defaults the waits are 1, 2, 4, 8 and 16 s, then 30 s, where min cuts 32. A
        // failed connect starts no back-off.
        delay_ = failed_ ? std::min(delay_ * 2, backoff_.max) : backoff_.first;
        failed_ = true;
        retry_at_ = now_() + delay_;
    } else {
        failed_ = false;
        delay_ = std::chrono::milliseconds{0};
    }
    last_ = std::move(answer);
    ++finished_;
    busy_ = false;
    done_.notify_all();
}

void ConnectGate::note_disconnect() {
    std::lock_guard lock(mutex_);
    ++disconnects_;
    if (busy_) running_.request_stop();
    failed_ = false;
    delay_ = std::chrono::milliseconds{0};
}

std::uint64_t ConnectGate::disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
}

bool ConnectGate::switch_hub(const std::string& hub_id) {
    std::lock_guard lock(mutex_);
    // False on the first call, when there is no earlier hub.
    const bool other = last_hub_ && *last_hub_ != hub_id;
    last_hub_ = hub_id;
    return other;
}

}  // namespace qnly::session
