// The hub's RFC 7807 problem documents: what a failed hub request reports and
// what the UI localises from ("instance", "code", "status"). Reading keeps
// extension members exactly; writing always emits "title" and "detail".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::qhub::problem {

// The hub component that raised a problem; one byte on the wire.
enum class ProblemInstance : std::uint8_t {
    Auth = 1,
    Token = 2,
    Endpoint = 3,
    Qulang = 4,
    Module = 5,
    KVStore = 6,
    QBus = 7,
    IAAM = 8,
    Generic = 9,
    Firmware = 10,
};

// 1 to 10; anything else fails with "Invalid ProblemInstance value: {}".
commons::error::Result<ProblemInstance> problem_instance_from_byte(std::uint8_t byte);
// The diagnostic form: "Auth", "Token", ...
std::string_view instance_name(ProblemInstance instance);

struct ProblemDetails {
    std::string type_;
    std::optional<std::string> title;
    std::uint16_t status = 0;
    std::optional<std::string> detail;
    ProblemInstance instance = ProblemInstance::Generic;
    // Every other member in document order, keys unique.
    std::vector<std::pair<std::string, commons::json::Value>> extensions;

    // {"about:blank", no title, status, no detail, Generic, no extensions}.
    static ProblemDetails new_(std::uint16_t status);
    // Sets the extension "code", replacing an earlier one in its place.
    ProblemDetails& add_code(std::uint32_t code);
    const commons::json::Value* extension(std::string_view key) const;

    // ProblemDetails { type_: "...", title: None, status: 404, ... }
    std::string debug() const;

    static const commons::json::Record<ProblemDetails>& json_record();

    friend bool operator==(const ProblemDetails&, const ProblemDetails&) = default;
};

// "type", "title" (null when absent), "status", "detail" (null when absent),
// "instance" as its number, then the extensions; commons::json::write gives
// the same as a value.
std::string to_json_text(const ProblemDetails& problem);

// The error value of a problem the hub returned: kind "problem", the document's
// JSON form as its message.
commons::error::Error into_error(const ProblemDetails& problem);

// Reads a problem document from body text.
commons::error::Result<ProblemDetails> read_problem(std::string_view text);

}  // namespace commons::qhub::problem
