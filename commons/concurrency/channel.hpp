// A multi-producer, single-consumer queue between threads, bounded or not.
// The channel closes for the receiver when the last sender is gone, and for
// senders when the receiver is gone; values already queued are still received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace commons::concurrency {

// Full can pass once the receiver takes a value; Closed is final.
enum class TrySendErrorKind { Full, Closed };

// A failed send hands the value back.
template <class T>
struct SendError {
    T value;
};

template <class T>
struct TrySendError {
    TrySendErrorKind kind;
    T value;
};

// Empty comes only from try_recv and Timeout only from the timed receives. Closed means that no
// value is left and none can come, or that this receiver was moved from.
enum class RecvError { Empty, Timeout, Closed };

namespace detail {

// Shared by every sender and the receiver through shared_ptr, so it lives until the last end lets
// go.
template <class T>
struct ChannelState {
    explicit ChannelState(std::optional<std::size_t> cap) : capacity(cap) {}

    const std::optional<std::size_t> capacity;  // nullopt: unbounded
    std::mutex mutex;                           // guards everything below
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> queue;
    // Starts at 1 for the sender that make_channel builds directly; only copies add to it.
    std::size_t senders = 1;
    bool receiver_alive = true;

    // Call with the mutex held, as it reads the queue. Without a capacity it is never true.
    bool full() const { return capacity && queue.size() >= *capacity; }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
// Declared ahead because the friend lines in both classes name a specialisation of it.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity);

template <class T>
class Sender {
  public:
    // A copy counts as a further sender, so the channel stays open until the copy is gone too.
    // Copying a moved-from sender gives another empty one.
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    // A move hands over the place already counted. The source is left null, so its destructor
    // doesn't lower the count.
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    // Taking the argument by value serves both copy and move. After the swap it holds the old
    // state, and its destructor releases that, which also makes self-assignment harmless.
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while a bounded channel is full; fails once the receiver is gone.
    std::expected<void, SendError<T>> send(T value) {
        if (!state_) return std::unexpected(SendError<T>{std::move(value)});
        std::unique_lock lock(state_->mutex);
        // The wait also ends when the receiver goes, or a sender blocked on a full channel would
        // never return.
        state_->not_full.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
        // Must be checked before the push: a departing receiver clears the queue, so there seems
        // to be room although nobody will read it.
        if (!state_->receiver_alive) return std::unexpected(SendError<T>{std::move(value)});
        state_->queue.push_back(std::move(value));
        // Unlocking first lets the woken receiver take the mutex without waiting for this thread.
        lock.unlock();
        state_->not_empty.notify_one();
        return {};
    }

    std::expected<void, TrySendError<T>> try_send(T value) {
        if (!state_) return std::unexpected(TrySendError<T>{TrySendErrorKind::Closed, std::move(value)});
        std::unique_lock lock(state_->mutex);
        // Closed is tested before Full, so a caller isn't told to try again on a channel that
        // can't recover.
        if (!state_->receiver_alive)
            return std::unexpected(TrySendError<T>{TrySendErrorKind::Closed, std::move(value)});
        if (state_->full()) return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(value)});
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->not_empty.notify_one();
        return {};
    }

    // True is final, but false can be out of date as soon as the lock is released; a send must
    // still check its result.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

  private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::optional<std::size_t>);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Lowers the count under the lock and wakes the receiver only when it reaches zero. With two
    // senders, the first to go makes it 1 and wakes nobody; the second makes it 0, and a waiting
    // recv sees the channel closed.
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->not_empty.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    // The old channel is released first, so its blocked senders fail instead of waiting on a
    // receiver that has moved on.
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for a value; nullopt once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        // Values left by departed senders come out first; the empty queue that gives nullopt is
        // reached only after them.
        return pop_locked(lock);
    }

    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        // The sender count matters only when the queue is empty, so a queued value is returned
        // even after the last sender has gone.
        if (state_->queue.empty())
            return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
        return *pop_locked(lock);
    }

    template <class Clock, class Duration>
    std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        // The result is the condition's value at the end of the wait, so a value present at the
        // deadline is still delivered. A deadline already past makes this a single check.
        bool ready = state_->not_empty.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) return std::unexpected(RecvError::Timeout);
        if (state_->queue.empty()) return std::unexpected(RecvError::Closed);
        return *pop_locked(lock);
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        // The steady clock keeps the wait unaffected by changes to the system time.
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

  private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::optional<std::size_t>);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Call with the lock held. When a value is taken the lock is released here, and one waiting
    // sender is woken for the one place freed.
    std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        lock.unlock();
        state_->not_full.notify_one();
        return value;
    }

    // Marks the channel closed before waking the senders, so each one that wakes sees it and gets
    // its value back.
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();  // nobody can take them any more
        }
        // All of them must wake, since none can succeed any more and no later receive would wake
        // the rest.
        state_->not_full.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` values; a capacity of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    // With a capacity of 0, full() would be true even for an empty queue and send would wait until
    // the receiver left.
    return make_channel<T>(capacity == 0 ? 1 : capacity);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    return make_channel<T>(std::nullopt);
}

// The same constructors under one name, with the end types.
template <class T>
struct Channel {
    using Sender = concurrency::Sender<T>;
    using Receiver = concurrency::Receiver<T>;

    static std::pair<Sender, Receiver> bounded(std::size_t capacity) { return channel<T>(capacity); }
    static std::pair<Sender, Receiver> unbounded() { return unbounded_channel<T>(); }
};

}  // namespace commons::concurrency
