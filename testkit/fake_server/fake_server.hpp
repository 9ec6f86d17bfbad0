// An in-process HTTPS server on 127.0.0.1 for tests: an ephemeral port, its
// own thread, a client certificate required and checked, every request
// recorded, answers from scripted per-route queues, route callbacks or a
// default. It listens on loopback only and never reaches out anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace testkit::fake_server {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // raw, as on the request line
    Fields headers;      // in the order and spelling received
    std::string body;
    std::string client_common_name;  // CN of the verified client certificate

    std::string path() const;  // target without its query
    // First value of a header, names compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    enum class Mode {
        Respond,          // send the response (trickled when trickle_piece > 0)
        Drop,             // close the connection without answering
        Stall,            // never answer; the connection stays open
        StallAfterBytes,  // send the head and the first `stall_after` body bytes, then nothing
    };
    unsigned status = 200;
    Fields headers;
    std::string body;
    Mode mode = Mode::Respond;
    std::size_t stall_after = 0;
    // Send the body in pieces of this size with a pause before each.
    std::size_t trickle_piece = 0;
    std::chrono::milliseconds trickle_pause{0};
    // Wait this long before the reply's first byte (any mode but Drop and Stall).
    std::chrono::milliseconds delay{0};

    static Reply json(unsigned status, std::string body);
    static Reply text(unsigned status, std::string body);
    static Reply drop();
    static Reply stall();
    static Reply stall_after_bytes(unsigned status, std::string body, std::size_t bytes);
};

// Route callbacks run on the server's thread, never under the server's lock.
using Handler = std::function<Reply(const RecordedRequest&)>;

struct TlsSettings {
    std::string cert_pem;  // the server's certificate chain
    std::string key_pem;
    std::vector<std::uint8_t> client_ca_der;  // the only root client certificates may chain to
    bool require_client_cert = true;
    std::uint16_t port = 0;  // 0: an ephemeral port
};

class FakeServer {
  public:
    static commons::error::Result<std::unique_ptr<FakeServer>> start(TlsSettings tls);
    ~FakeServer();  // stops and joins
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const;
    // "https://<host>:<port><path>"; host 127.0.0.1 unless given.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    // Routes are "<METHOD> <path>" (path without query). A queued reply is
    // used once and comes before the route's handler; the default answers the rest.
    void enqueue(std::string_view method, std::string_view path, Reply reply);
    void on(std::string_view method, std::string_view path, Handler handler);
    void set_default(Reply reply);
    // Answers every request that no queue or route takes (replaces set_default).
    void set_fallback(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t handshake_failures() const;
    // TCP connections accepted so far (a client that pools would reuse one).
    std::size_t connections_accepted() const;
    // Waits (bounded) until at least n handshakes failed; true when they did.
    bool wait_for_handshake_failures(std::size_t n, std::chrono::milliseconds limit) const;

    // Closes the listener and every open connection; idempotent.
    void stop();

    struct State;

  private:
    FakeServer() = default;
    std::shared_ptr<State> state_;
};

}  // namespace testkit::fake_server
