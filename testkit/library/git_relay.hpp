// A git:// remote on 127.0.0.1 whose answers the test paces: each connection
// is served by `git daemon --inetd` over the repositories below a directory,
// through a relay that passes the remote's bytes on at once, in small pieces
// at a steady pace, or only until the client's second message (the first
// request answered, then silence with the connection held open).
// A stalling relay answers that first request from an answer it took from
// the daemon when it started, so that the answer comes at once whatever the
// machine's load: a daemon started per connection can take longer than a
// test's silence bound, which then counts before the first answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace testkit::library {

struct RelayPace {
    enum class Kind { Straight, Steady, StallAfterFirstAnswer };
    Kind kind = Kind::Straight;
    // Steady: at most `piece` bytes, then a pause of `every`.
    std::size_t piece = 0;
    std::chrono::milliseconds every{0};
};

class GitRelay {
  public:
    // Serves every repository below `base` (git://127.0.0.1:port/<name>).
    static commons::error::Result<std::unique_ptr<GitRelay>> start(const std::filesystem::path& base,
                                                                   RelayPace pace);
    ~GitRelay();
    GitRelay(const GitRelay&) = delete;
    GitRelay& operator=(const GitRelay&) = delete;

    std::string url(std::string_view name) const;
    // Bytes of the remote passed on to clients so far.
    std::uint64_t bytes_passed() const { return passed_; }
    // From the first byte passed on to the last, over every connection.
    std::chrono::steady_clock::duration sending_span() const;

  private:
    GitRelay(std::filesystem::path base, RelayPace pace) : base_(std::move(base)), pace_(pace) {}
    void accept_loop();
    void serve(int client);
    void note_passed(std::size_t n);
    commons::error::Result<void> record_first_answers();
    // Answers the first request from a recorded answer and then stays silent.
    void serve_recorded(int client);

    std::filesystem::path base_;
    RelayPace pace_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // closed by the destructor to end every loop
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::map<std::string, std::string> first_answers_;  // by repository name, set before any connection
    std::atomic<std::uint64_t> passed_{0};
    std::chrono::steady_clock::time_point first_{};
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace testkit::library
