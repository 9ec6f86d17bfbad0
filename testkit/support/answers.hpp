// The failures many command tests expect, as testkit::app::answer_text writes
// a rejected call: "error " and the error object (and the bridge's envelope).
// Each text is the system's own, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace testkit::support {

// An error object of kind "other" with `message`, which needs no escaping.
inline std::string other_error(std::string_view message) {
    return R"(error {"kind":"other","message":")" + std::string(message) + R"("})";
}

inline const std::string kNoSessionAnswer = other_error("session not initialized");
// The same refusal as the loopback bridge answers a command: {"error": object}.
inline const std::string kNoSessionEnvelope =
    R"({"error":{"kind":"other","message":"session not initialized"}})";
inline const std::string kDecodeErrorAnswer = other_error("error decoding response body");
inline const std::string kReadErrorAnswer = other_error("Error reading response data");

}  // namespace testkit::support
