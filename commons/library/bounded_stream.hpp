// libgit2's plain socket replaced, for one clone on the calling thread, by one
// whose connect and every wait on the remote end at a bound or when the
// clone's stop is requested. See repo_sync.hpp for why and for the bounds.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace commons::config {

struct CloneBounds {
    // The TCP connect and, over HTTPS, the TLS handshake.
    std::chrono::milliseconds connect;
    // The longest wait on the remote without a byte.
    std::chrono::milliseconds silence;
};

// The texts of a clone cut short; `host` is the remote's host alone.
std::string connect_cut_text(std::string_view host, const CloneBounds& bounds);
std::string silence_cut_text(std::string_view host, const CloneBounds& bounds);
std::string stopped_text(std::string_view host);

// A descriptor that turns readable once `stop` is requested, for poll; -1
// when the token can never be stopped.
class StopWake {
  public:
    explicit StopWake(std::stop_token stop);
    ~StopWake();
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;
    int fd() const { return fd_; }

  private:
    struct Signal {
        int fd;
        void operator()() const;
    };
    int fd_ = -1;
    std::optional<std::stop_callback<Signal>> on_stop_;
};

// Whether libgit2 reaches `url` through its plain socket stream (HTTP, HTTPS,
// git), the only transports the bounded stream may serve: its SSH transport
// takes the descriptor out of its own socket stream.
bool takes_bounded_stream(std::string_view url);

// While one lives, every socket libgit2 opens on this thread is bounded; the
// registration is process-wide, so the caller keeps other clones out meanwhile.
// libgit2 must be initialised for its whole life.
class BoundedStreams {
  public:
    BoundedStreams(CloneBounds bounds, std::stop_token stop);
    ~BoundedStreams();
    BoundedStreams(const BoundedStreams&) = delete;
    BoundedStreams& operator=(const BoundedStreams&) = delete;

    // Why the clone was cut, once a bound or the stop cut it.
    const std::optional<std::string>& cut() const { return cut_; }

    // For the streams this scope opens.
    const CloneBounds& bounds() const { return bounds_; }
    const std::stop_token& stop() const { return stop_; }
    void note_cut(std::string why) {
        if (!cut_) cut_ = std::move(why);
    }

  private:
    CloneBounds bounds_;
    std::stop_token stop_;
    std::optional<std::string> cut_;
    BoundedStreams* previous_;
};

}  // namespace commons::config
