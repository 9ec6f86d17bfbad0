// A bare TLS client for tests that need what the product's client never does:
// connect without a client certificate, or send bytes exactly as written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "commons/result/internal_error.hpp"

namespace testkit::fake_server {

struct RawExchange {
    std::uint16_t port = 0;                   // on 127.0.0.1
    std::string request;                      // bytes sent after the handshake
    std::optional<std::string> identity_pem;  // key and certificate PEM; none: no client certificate
    std::chrono::milliseconds timeout{5000};  // per socket read or write
};

// The bytes received until the server closed, or the first failure's text
// ("read timed out", or "read timed out after N bytes" when some arrived).
// The server's certificate is not checked: this is a probe, not a client.
commons::error::Result<std::string> raw_exchange(const RawExchange& exchange);

}  // namespace testkit::fake_server
