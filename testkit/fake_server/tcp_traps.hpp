// Loopback listeners that misbehave below HTTP, for connect time-out tests:
// one whose accept queue is full, so a new connect is never answered, and one
// that completes TCP connects but never speaks TLS. Both bind 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace testkit::fake_server {

// A listening socket that is never accepted from; its queue is filled at
// start, so the kernel drops the SYN of every further connect.
class FullBacklogListener {
  public:
    static commons::error::Result<FullBacklogListener> start();
    FullBacklogListener(FullBacklogListener&& other) noexcept;
    FullBacklogListener& operator=(FullBacklogListener&&) = delete;
    ~FullBacklogListener();
    std::uint16_t port() const { return port_; }

  private:
    FullBacklogListener() = default;
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// Accepts TCP connections (through the kernel's queue) and never reads or writes.
class SilentListener {
  public:
    static commons::error::Result<SilentListener> start();
    SilentListener(SilentListener&& other) noexcept;
    SilentListener& operator=(SilentListener&&) = delete;
    ~SilentListener();
    std::uint16_t port() const { return port_; }
    // Whether a client's connect has completed (it waits in the accept queue).
    bool connected_to() const;

  private:
    SilentListener() = default;
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testkit::fake_server
