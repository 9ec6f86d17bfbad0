// A bare WebSocket client for testing the fake server itself: connects with a
// client identity, sends what it is told and hands back every frame it sees,
// control frames included, in arrival order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commons/result/internal_error.hpp"
#include "testkit/fake_server/fake_server.hpp"

namespace testkit::fake_server {

struct WsProbeOptions {
    std::uint16_t port = 0;  // on 127.0.0.1
    std::string target = "/v1/ws";
    std::string identity_pem;
    Fields headers;
    std::chrono::milliseconds timeout{5000};  // for the connect and handshakes
};

class WsProbe {
  public:
    // A refused upgrade fails with "status <code>".
    static commons::error::Result<std::unique_ptr<WsProbe>> connect(const WsProbeOptions& options);
    ~WsProbe();

    // The next frame, or an error once the stream ended ("closed", or the
    // failure's text) or nothing came within the limit ("timed out").
    commons::error::Result<WsFrame> next(std::chrono::milliseconds limit);
    commons::error::Result<void> send_text(const std::string& data);
    commons::error::Result<void> ping();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace testkit::fake_server
