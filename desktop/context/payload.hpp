// What a command takes and gives: the page's arguments (an ordered JSON value
// of the record kit, or raw bytes) and the answer, a value or the exact error
// value the page's promise rejects with. Light: the kit's value type only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "commons/json/value.hpp"

namespace qnly::context {

using commons::json::Value;
using RawBytes = std::vector<std::uint8_t>;
// The page sends a JSON value, or raw bytes when it passes a byte array.
using Payload = std::variant<Value, RawBytes>;
// The error is an object or a text, exactly as the page receives it.
using CommandResult = std::expected<Value, Value>;
// Answers one invocation; called once.
using Reply = std::function<void(CommandResult)>;

// A failure in the text form.
inline std::unexpected<Value> text_error(std::string text) {
    return std::unexpected(Value::from_string(std::move(text)));
}

}  // namespace qnly::context
