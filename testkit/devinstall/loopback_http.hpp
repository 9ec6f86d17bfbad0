// Plain HTTP/1.1 on 127.0.0.1 for tests and benchmarks that drive a local
// server (a WebDriver, the simulated hub's control): one request per
// connection, no TLS, no keep-alive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testkit::devinstall {

struct HttpAnswer {
    int status = 0;
    std::string body;  // de-chunked
};

// One request with a JSON body; the connection closes after it. Nothing when
// nobody listens, the peer closes early or a read waits longer than a minute.
std::optional<HttpAnswer> loopback_http(int port, std::string_view method, std::string_view path,
                                        std::string_view body = {});

// Whether something accepts connections on the port.
bool loopback_listening(int port);

// A port that was free when asked (another process may take it before use).
int free_loopback_port();

}  // namespace testkit::devinstall
