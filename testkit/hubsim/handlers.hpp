// The simulated hub's endpoints as one pure step: (state, clock, request) ->
// (answer, frames). Nothing here touches a socket or a clock of its own; an
// accepted write changes the state and names the pushes every WebSocket
// session then gets. Failures are the hub's problem documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/hubsim/state.hpp"

namespace testkit::hubsim {

struct Request {
    std::string method;
    std::string target;  // raw, as on the request line
    std::optional<std::string> authorization;
    std::optional<std::string> transaction;  // the "Qnly-Tx-Id" header
    std::string body;
    std::optional<std::string> tx_id;  // the "Qnly-Tx-Id" header
};

struct Answer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<std::string> frames;  // {"t": tag, "v": record} texts to push
    bool drop_sessions = false;       // the hub restarted: every WebSocket session ends
};

inline constexpr std::string_view kTransactionHeader = "Qnly-Tx-Id";

// Problem instances and codes the hub answers with (the UI's catalogue names them).
namespace problem {
inline constexpr std::uint8_t kAuth = 1, kToken = 2, kEndpoint = 3, kQulang = 4, kModule = 5, kIam = 8,
                              kGeneric = 9, kFirmware = 10;
inline constexpr std::int32_t kBadCredentials = 1, kAccessDenied = 2;
inline constexpr std::int32_t kBodyMissing = -1, kFieldMissing = -2, kBodyUndecodable = -5, kBodyInvalid = -8,
                              kUrlUndecodable = -9, kBase64 = -4, kTransactionMissing = -6,
                              kTransactionUnknown = -7;
inline constexpr std::int32_t kNothingUploaded = 1, kBadSignature = 2, kBadHeader = 5;
}  // namespace problem

// A problem document answer: {"type", "title", "status", "detail", "instance"[, "code"]}.
Answer problem_answer(unsigned status, std::uint8_t instance,
                      std::optional<std::int32_t> code = std::nullopt);

Answer handle(State& state, std::uint64_t now, const Request& request);

// Appends an event (an event record, read by the application's reader) with
// the next counter when it has none of its own; the "e" frame to push.
commons::error::Result<std::string> add_event(State& state, commons::json::Value event);

// One "h" frame per module, in the state's order: what a new session is sent first.
std::vector<std::string> module_frames(const State& state);

}  // namespace testkit::hubsim
