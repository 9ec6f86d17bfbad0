// The page's messages and the answers sent back: one message is
// {"cmd": name, "args": value} or, for a byte array, {"cmd": name, "raw":
// "<base64>"}, read with the record kit's own parser; one answer is an
// envelope around the handler's value, written as the handler wrote it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commons/result/result.hpp"
#include "desktop/context/payload.hpp"

namespace qnly::context {

using commons::error::TextResult;

struct Invocation {
    std::string command;
    Payload args;
};

TextResult<Invocation> parse_message(std::string_view text);

// {"ok":true,"value":v} or {"ok":false,"error":e}; text that is not UTF-8 is replaced, never thrown
// on.
std::string envelope_text(const CommandResult& result);

}  // namespace qnly::context
