// The simulated hub in-process: the pure handlers behind the fake HTTPS
// server (mutual TLS, 127.0.0.1 only), its WebSocket pushes on GET /v1/ws, a
// clock that tests may fix or move, and the faults tests inject. Never installed; a test tool and a
// newcomer's stand-in for a real hub. Secrets (passwords, tokens, the signing key) never appear in what it
// records or prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commons/result/internal_error.hpp"
#include "testkit/fake_server/fake_server.hpp"

namespace testkit::firmware_server {
class FakeFirmwareServer;
}

namespace testkit::hubsim {

struct Options {
    testkit::fake_server::TlsSettings
        tls;                             // the hub's certificate, the CA root clients must chain to, the port
    std::optional<std::string> fixture;  // none: the built-in seed
    std::optional<std::string> password;            // replaces every password of the fixture
    std::string signing_key;                        // none: a random key for this run only
    std::optional<std::uint64_t> fixed_clock;       // Unix seconds
    std::optional<std::uint64_t> random_seed;       // token ids repeat run after run
    bool strict = false;                            // an exchanged refresh token dies at once
    std::chrono::milliseconds ping_period{10'000};  // between pings on every WebSocket session
    // Between the "h" pushes of every module, each seen now, as live modules
    // report themselves; none: no such pushes (what tests that count pushes
    // want), and a fixed clock has none either (nothing would move).
    std::optional<std::chrono::milliseconds> status_period;
    // A firmware server beside the hub (a certificate for "localhost", the
    // same client CA), serving the fixture's catalogue with images this hub accepts.
    std::optional<testkit::fake_server::TlsSettings> firmware_tls;
};

inline constexpr std::string_view kWebSocketPath = "/v1/ws";

// What the next `times` requests of one route get instead of the hub's answer.
struct Fault {
    enum class Kind {
        Status,   // `status` with a problem document {instance, code}
        Body,     // `status` with `body` as text, not a problem document
        Delay,    // the real answer after `pause`
        Trickle,  // the real answer, its body in pieces of `piece` bytes, `pause` before each
        Stall,    // no answer; the connection stays open
        Drop,     // the connection is closed without an answer
    };
    Kind kind = Kind::Status;
    unsigned times = 1;
    unsigned status = 500;
    std::uint8_t instance = 9;
    std::optional<std::int32_t> code;
    std::string body;
    std::chrono::milliseconds pause{0};
    std::size_t piece = 1;
};

// What the WebSocket upgrade gets instead of a session, `times` times.
struct UpgradeFault {
    enum class Kind { Refuse, Stall };
    Kind kind = Kind::Refuse;
    unsigned times = 1;
    unsigned status = 503;
};

// What every open WebSocket session gets at once.
struct StreamFault {
    enum class Kind {
        Close,   // a close frame with `code`
        Drop,    // the TCP connection closes, no closing handshake
        Text,    // `data` as one text frame, as given (malformed, unknown tags, ...)
        Binary,  // `data` as one binary frame
    };
    Kind kind = Kind::Drop;
    std::string data;
    std::uint16_t code = 1000;
};

struct SeenRequest {
    std::string method;
    std::string target;
    unsigned status = 0;  // 0: no answer (stalled or dropped)
};

class HubSim {
  public:
    static commons::error::Result<std::unique_ptr<HubSim>> start(Options options);
    ~HubSim();
    HubSim(const HubSim&) = delete;
    HubSim& operator=(const HubSim&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path = "") const;  // "https://127.0.0.1:PORT" + path
    std::string hub_id() const;

    // The state in fixture form (passwords included: it is the tester's own).
    std::string state() const;
    std::vector<SeenRequest> requests() const;
    // Every push so far, in order, as {"t", "v"} texts.
    std::vector<std::string> frames() const;

    std::uint64_t now() const;
    void fix_clock(std::uint64_t unix_seconds);
    void advance_clock(std::int64_t seconds);

    void expire_access_tokens();
    void revoke_refresh_tokens();
    void set_strict(bool strict);
    // Routes are a method and a path without query: "GET", "/v1/events".
    void add_fault(std::string_view method, std::string_view path, Fault fault);
    void add_upgrade_fault(UpgradeFault fault);
    // The next upgrade fault, used up (the WebSocket side takes them itself).
    std::optional<UpgradeFault> take_upgrade_fault();
    // WebSocket sessions still open.
    std::size_t sessions() const;
    void stream_fault(StreamFault fault);
    // While silent, no session hears anything from the hub: no frames, no pings.
    void set_silent(bool silent);
    // While held, the frames meant for sessions (the modules on open, pushes of
    // writes) wait in order and pings go on; letting go sends what waited.
    void hold_frames(bool hold);

    // Adds an event record (JSON text) to GET /v1/events and pushes it as "e".
    commons::error::Result<void> add_event(std::string_view event);

    // A firmware image this run's hub accepts: module kind, packed version.
    std::vector<std::uint8_t> firmware_image(std::uint8_t kind, std::uint64_t version) const;

    // "localhost:PORT" of the firmware server, when one was asked for.
    std::optional<std::string> firmware_host() const;
    testkit::firmware_server::FakeFirmwareServer* firmware_server() { return firmware_.get(); }

    void stop();

    struct Core;

  private:
    HubSim() = default;
    std::shared_ptr<Core> core_;
    std::unique_ptr<testkit::fake_server::FakeServer> server_;
    std::unique_ptr<testkit::firmware_server::FakeFirmwareServer> firmware_;
    std::thread pinger_;
};

}  // namespace testkit::hubsim
