// The simulator's control port: plain HTTP on 127.0.0.1, every request
// carrying the per-run token as bearer (as the loopback bridge does), so
// that black-box tests can read the state and inject faults. Routes:
//   GET  /state  /requests  /frames  /clock
//   POST /clock {"fixed": T} | {"advance": S}
//   POST /expire-access   POST /revoke-refresh   POST /strict {"on": bool}
//   POST /fault {"route": "GET /v1/events", "kind": "status"|"body"|"delay"|
//                "trickle"|"stall"|"drop", "times", "status", "instance",
//                "code", "body", "ms", "piece"}
//   POST /upgrade-fault {"kind": "refuse"|"stall", "times", "status"}
//   POST /event {event record}   (added to the list, pushed as "e")
//   POST /stream {"kind": "silent"|"resume"|"hold"|"release"|"close"|"drop"|"text"|"binary",
//                 "data" (text; base64 for binary), "code" (close)}
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commons/result/internal_error.hpp"
#include "testkit/hubsim/hub_sim.hpp"

namespace testkit::hubsim {

// The answer to one control request (status, JSON or empty body), pure
// apart from what it asks of the simulator.
struct ControlAnswer {
    unsigned status = 204;
    std::string body;
};
ControlAnswer control(HubSim& sim, std::string_view method, std::string_view path, std::string_view body);

class ControlServer {
  public:
    // Listens on 127.0.0.1, an ephemeral port; `token` guards every route.
    static commons::error::Result<std::unique_ptr<ControlServer>> start(HubSim& sim, std::string token);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    std::string url() const;  // "http://127.0.0.1:PORT"
    void stop();

    struct Impl;

  private:
    ControlServer() = default;
    std::unique_ptr<Impl> impl_;
};

// 32 random bytes in hex.
commons::error::Result<std::string> new_control_token();

}  // namespace testkit::hubsim
