#include "desktop/context/dispatch.hpp"

#include "commons/logger/log.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

namespace qnly::context {
namespace {
constexpr std::string_view kTarget = "qnly::context::dispatch";

}  // namespace

std::optional<RawBytes> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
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
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

bool CommandTable::add(std::string name, Mode mode, Handler handler) {
    return commands_.try_emplace(std::move(name), Command{mode, std::move(handler)}).second;
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::string envelope_text(const CommandResult& result) {
    // Written by hand to keep "ok" first; the value's own keys keep their order.
    const Json& inner = result ? *result : result.error();
    std::string text = result ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    text += inner.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '}';
    return text;
}

std::expected<Invocation, std::string> parse_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::unexpected("malformed IPC message");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected("IPC message without a command name");
    Invocation inv{cmd->get<std::string>(), Json(nullptr)};
    if (auto raw = message.find("raw"); raw != message.end()) {
        auto bytes = raw->is_string() ? base64_decode(raw->get_ref<const std::string&>()) : std::nullopt;
        if (!bytes) return std::unexpected("IPC message with a malformed byte payload");
        inv.args = std::move(*bytes);
    } else if (auto args = message.find("args"); args != message.end()) {
        inv.args = std::move(*args);
    }
    return inv;
}

std::expected<std::string, Json> string_arg(const Payload& args, std::string_view key, std::string_view command) {
    auto invalid = [&](std::string_view reason) {
        return std::unexpected(Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)));
    };
    const Json* json = std::get_if<Json>(&args);
    if (json == nullptr)
        return invalid(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   command, key));
    if (json->is_object()) {
        auto it = json->find(key);
        if (it != json->end()) {
            if (it->is_string()) return it->get<std::string>();
            return invalid(fmt::format("invalid type: {}, expected a string", it->type_name()));
        }
    }
    return invalid(fmt::format("command {} missing required key {}", command, key));
}

std::optional<Json> optional_arg(const Payload& args, std::string_view key) {
    const Json* json = std::get_if<Json>(&args);
    if (json == nullptr || !json->is_object()) return std::nullopt;
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::nullopt;
    return *it;
}

CommandResult run_guarded(const Command& command, std::string_view name, const Payload& args, AppHandle& app) {
    try {
        return command.handler(args, app);
    } catch (const std::exception& e) {
        QLOG_ERROR(kTarget, "command {} failed: {}", name, e.what());
        return std::unexpected(Json(fmt::format("command {} failed: {}", name, e.what())));
    } catch (...) {
        QLOG_ERROR(kTarget, "command {} failed", name);
        return std::unexpected(Json(fmt::format("command {} failed", name)));
    }
}

Dispatcher::Dispatcher(const CommandTable& commands, const CommandTable& plugins, const Capability& capability,
                       AppHandle& app, Executor& workers, Executor& main_thread)
    : commands_(commands), plugins_(plugins), capability_(capability), app_(app), workers_(workers),
      main_(main_thread) {}

void Dispatcher::dispatch(std::string name, Payload args, const Caller& caller, Reply reply) {
    const Command* command = nullptr;
    if (name.starts_with(kPluginPrefix)) {
        if (auto refused = capability_.refusal(name, caller)) {
            reply(std::unexpected(Json(*refused)));
            return;
        }
        command = plugins_.find(name);
    } else {
        command = commands_.find(name);
    }
    if (command == nullptr) {
        reply(std::unexpected(Json(not_found_text(name))));
        return;
    }
    if (command->mode == Mode::Sync) {
        reply(run_guarded(*command, name, args, app_));
        return;
    }
    // Shared so that the posted closures stay copyable for any executor.
    auto job = std::make_shared<std::tuple<std::string, Payload, Reply>>(std::move(name), std::move(args),
                                                                         std::move(reply));
    // Captures the app and the main loop, not the dispatcher: the task may outlive it.
    workers_.post([&app = app_, &main = main_, command, job] {
        auto result = std::make_shared<CommandResult>(
            run_guarded(*command, std::get<0>(*job), std::get<1>(*job), app));
        main.post([job, result] { std::get<2>(*job)(std::move(*result)); });
    });
}

}  // namespace qnly::context
