#include "desktop/context/message.hpp"

#include <array>

#include "commons/json/text.hpp"

namespace qnly::context {

std::optional<RawBytes> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return std::nullopt;
    RawBytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = value(c)) < 0) {
                return std::nullopt;
            }
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::string envelope_text(const CommandResult& result) {
    // Written by hand to keep "ok" first; the value's own keys keep their order.
    std::string text = result ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    text += commons::json::compact(result ? *result : result.error());
    text += '}';
    return text;
}

std::expected<Invocation, std::string> parse_message(std::string_view text) {
    auto message = commons::json::parse(text);
    if (!message || message->kind() != commons::json::Kind::Object)
        return std::unexpected("malformed IPC message");
    const Value* cmd = message->find("cmd");
    if (cmd == nullptr || cmd->kind() != commons::json::Kind::String)
        return std::unexpected("IPC message without a command name");
    Invocation inv{cmd->as_string(), Value()};
    if (const Value* raw = message->find("raw")) {
        auto bytes = raw->kind() == commons::json::Kind::String ? base64_decode(raw->as_string())
                                                                : std::nullopt;
        if (!bytes)
            return std::unexpected("IPC message with a malformed byte payload");
        inv.args = std::move(*bytes);
    } else if (const Value* args = message->find("args")) {
        inv.args = *args;
    }
    return inv;
}

}  // namespace qnly::context
