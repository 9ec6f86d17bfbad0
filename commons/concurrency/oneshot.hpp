// A one-shot reply: one value from one sender to one waiting receiver. A
// sender destroyed without sending is reported to the receiver, so a waiting
// requester never hangs on a peer that went away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace commons::concurrency {

// SenderDropped also covers a value already taken and a receiver that was moved from: in each case
// no value can come.
enum class OneshotError { SenderDropped, Timeout };

namespace detail {

// Shared by the two ends, so a value sent before the receiver asks is kept even when the sender is
// already gone.
template <class T>
struct OneshotState {
    std::mutex mutex;  // guards everything below
    std::condition_variable ready;
    std::optional<T> value;
    // The receiver waits on this flag and not on value, so it wakes in both cases and then looks
    // at value to tell them apart.
    bool sender_done = false;  // sent or dropped
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <class T>
class OneshotSender {
  public:
    // The source is left null, so its destructor doesn't report a dropped sender for an exchange
    // that goes on elsewhere.
    OneshotSender(OneshotSender&& other) noexcept : state_(std::move(other.state_)) {}
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            // Ends the old exchange first, so its receiver is told that nothing will come.
            finish();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { finish(); }

    // Sends once; the value comes back when it was sent already or the
    // receiver is gone.
    std::expected<void, T> send(T value) {
        if (!state_) return std::unexpected(std::move(value));
        // Emptying the member makes a second send hand its value back and leaves the destructor
        // nothing to finish. The local copy keeps the state alive through the notify.
        auto state = std::move(state_);  // a sender sends once
        {
            std::lock_guard lock(state->mutex);
            state->sender_done = true;
            if (!state->receiver_alive) return std::unexpected(std::move(value));
            // Stored under the same lock that set sender_done, so a receiver can't see the flag
            // without the value after a successful send.
            state->value.emplace(std::move(value));
        }
        state->ready.notify_all();
        return {};
    }

    // Also true once this sender has sent, as it then holds no state. While the receiver lives,
    // false is only a snapshot.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

  private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

    // Reached with a live state only when nothing was sent. It sets the flag but leaves value
    // empty, which the receiver reads as SenderDropped.
    void finish() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_done = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
  public:
    OneshotReceiver(OneshotReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { release(); }

    // Waits for the value, or for the sender to go away without one.
    std::expected<T, OneshotError> recv() {
        // A moved-from receiver has no state to wait on, so it reports the same error as a
        // vanished sender.
        if (!state_) return std::unexpected(OneshotError::SenderDropped);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->sender_done; });
        return take_locked();
    }

    template <class Clock, class Duration>
    std::expected<T, OneshotError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(OneshotError::SenderDropped);
        std::unique_lock lock(state_->mutex);
        // A timeout changes nothing in the shared state, so the caller can wait again and still
        // get a value that arrives later.
        if (!state_->ready.wait_until(lock, deadline, [&] { return state_->sender_done; }))
            return std::unexpected(OneshotError::Timeout);
        return take_locked();
    }

    template <class Rep, class Period>
    std::expected<T, OneshotError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        // Measured on the steady clock, so setting the system time neither shortens nor stretches
        // the wait.
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

  private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

    // The value is taken once; a second receive sees none.
    std::expected<T, OneshotError> take_locked() {
        // Call with the mutex held and sender_done set; otherwise an empty value would not yet
        // mean that the sender is gone.
        if (!state_->value) return std::unexpected(OneshotError::SenderDropped);
        T value = std::move(*state_->value);
        // A moved-from optional still counts as filled, so without the reset a second receive
        // would return the emptied value as if it were new.
        state_->value.reset();
        return value;
    }

    // No notify is needed, as a sender never waits. A later send sees the flag and hands its value
    // back; a value sent but not taken is destroyed with the state.
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

// Each end gets its own reference to one state, and both classes are move-only, so there is never
// more than one sender and one receiver.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace commons::concurrency
