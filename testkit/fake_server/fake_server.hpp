// An in-process HTTPS server on 127.0.0.1 for tests: an ephemeral port, its
// own thread, a client certificate required and checked, every request
// recorded, answers from scripted per-route queues, route callbacks or a
// default, and WebSocket upgrades on chosen routes. It listens on loopback
// only and never reaches out anywhere.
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
    // Content-Length is added unless one is here, or a Transfer-Encoding
    // (the body is then sent as given, already framed).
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

// One frame the server received on a WebSocket session, control frames included.
struct WsFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind = Kind::Text;
    std::string data;  // payload; for Close the reason text
    std::uint16_t close_code = 0;

    bool operator==(const WsFrame&) const = default;
};

// One step of a scripted session, run after `delay` from the previous step.
struct WsStep {
    enum class Kind { Text, Binary, Ping, Close, Drop };
    Kind kind = Kind::Text;
    std::string data;  // payload; for Close the reason
    std::chrono::milliseconds delay{0};
    std::uint16_t close_code = 1000;

    static WsStep text(std::string data, std::chrono::milliseconds delay = {});
    static WsStep binary(std::string data, std::chrono::milliseconds delay = {});
    static WsStep ping(std::chrono::milliseconds delay = {}, std::string payload = {});
    static WsStep close(std::chrono::milliseconds delay = {}, std::uint16_t code = 1000);
    static WsStep drop(std::chrono::milliseconds delay = {});  // TCP close, no closing handshake
};

// The server side of one accepted WebSocket. Every method may be called from
// any thread; sends are queued in call order. A session whose script has run
// out stays open and silent until something else ends it.
class WsSession {
  public:
    struct Impl;
    explicit WsSession(std::shared_ptr<Impl> impl);

    void send_text(std::string data);
    void send_binary(std::string data);
    void ping(std::string payload = {});
    void close(std::uint16_t code = 1000, std::string reason = {});
    void drop();

    const RecordedRequest& upgrade_request() const;
    std::vector<WsFrame> received() const;
    // Waits (bounded) until at least n frames arrived; true when they did.
    bool wait_received(std::size_t n, std::chrono::milliseconds limit) const;
    bool ended() const;  // the connection is gone, for whatever reason
    bool wait_ended(std::chrono::milliseconds limit) const;

  private:
    std::shared_ptr<Impl> impl_;
};

// How the server answers an upgrade request on a WebSocket route.
struct WsAnswer {
    enum class Mode {
        Accept,  // switch protocols, then run the script and on_open
        Refuse,  // answer with `status` (and body) instead
        Stall,   // TLS is done, the upgrade is never answered
    };
    Mode mode = Mode::Accept;
    unsigned status = 101;
    std::string body;
    std::vector<WsStep> script;
    // Runs on the server's thread once the upgrade is accepted, before the script.
    std::function<void(std::shared_ptr<WsSession>)> on_open;

    static WsAnswer accept(std::vector<WsStep> script = {});
    static WsAnswer refuse(unsigned status, std::string body = {});
    static WsAnswer stall();
};

using WsHandler = std::function<WsAnswer(const RecordedRequest&)>;

struct TlsSettings {
    std::string cert_pem;  // the server's certificate chain
    std::string key_pem;
    std::vector<std::uint8_t> client_ca_der;  // the only root client certificates may chain to
    bool require_client_cert = true;
    std::uint16_t port = 0;  // 0: an ephemeral port
    // The handshake a case needs; empty or 0 keeps OpenSSL's defaults.
    std::string tls12_ciphers;  // OpenSSL cipher list, e.g. "AES256-SHA"
    std::string tls13_suites;   // TLS 1.3 suite list
    int min_version = 0;        // TLS1_2_VERSION, TLS1_3_VERSION
    int max_version = 0;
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

    // WebSocket routes take GET upgrade requests on a path; the upgrade
    // request is recorded like any other. A queued answer is used once and
    // comes before the handler; other requests on the path go to the HTTP routes.
    void enqueue_websocket(std::string_view path, WsAnswer answer);
    void on_websocket(std::string_view path, WsHandler handler);
    // Accepted sessions, oldest first.
    std::vector<std::shared_ptr<WsSession>> websocket_sessions() const;
    bool wait_for_websocket_sessions(std::size_t n, std::chrono::milliseconds limit) const;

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
