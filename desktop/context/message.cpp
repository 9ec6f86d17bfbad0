/*
 * Translates between the page's JSON text and the command layer's types: parse_message() checks a
 * message and yields its command with arguments, envelope_text() wraps a result for the way back.
 * Malformed input comes back as an error text.
 */
#include "desktop/context/message.hpp"

#include "commons/json/text.hpp"
#include "commons/text/base64.hpp"

namespace qnly::context {

std::string envelope_text(const CommandResult& result) {
    // Written by hand to keep "ok" first; the value's own keys keep their order.
    std::string text = result ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    text += commons::json::compact(result ? *result : result.error());
    text += '}';
    return text;
}

TextResult<Invocation> parse_message(std::string_view text) {
    auto message = commons::json::parse(text);
    if (!message || message->kind() != commons::json::Kind::Object)
        return std::unexpected("malformed IPC message");
    const Value* cmd = message->find("cmd");
    if (cmd == nullptr || cmd->kind() != commons::json::Kind::String)
        return std::unexpected("IPC message without a command name");
    // A message with neither raw nor args keeps this default Value as its arguments.
    Invocation inv{cmd->as_string(), Value()};
    // When both keys are present raw wins, and args is not looked at.
    if (const Value* raw = message->find("raw")) {
        if (raw->kind() != commons::json::Kind::String)
            return std::unexpected("IPC message with a malformed byte payload");
        auto bytes = commons::text::base64_decode(raw->as_string());
        if (!bytes) return std::unexpected("IPC message with a malformed byte payload");
        inv.args = std::move(*bytes);
    } else if (const Value* args = message->find("args")) {
        inv.args = *args;
    }
    return inv;
}

}  // namespace qnly::context
