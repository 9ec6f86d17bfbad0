/*
 * Keeps framework handlers by name and turns a call into an answer. invoke looks the name up, runs
 * a synchronous handler at once or posts an asynchronous one, and hands the outcome of run_guarded
 * to the reply. The two argument helpers let a handler read single members of a JSON payload, one
 * insisting on a string, the other accepting absence.
 */
#include "desktop/context/plugin_table.hpp"

#include <fmt/format.h>

#include <memory>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"

namespace qnly::context {
namespace {
constexpr std::string_view kTarget = "qnly::context::plugins";
}  // namespace

bool CommandTable::add(std::string name, Mode mode, Handler handler) {
    return commands_.try_emplace(std::move(name), Command{mode, std::move(handler)}).second;
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

bool CommandTable::invoke(std::string_view name, Payload args, AppHandle& app, Executor& tasks,
                          Reply reply) const {
    const Command* command = find(name);
    if (command == nullptr) return false;
    if (command->mode == Mode::Sync) {
        reply(run_guarded(*command, name, args, app));
        return true;
    }
    // Shared so that the posted closure stays copyable for any executor.
    auto job = std::make_shared<std::tuple<std::string, Payload, Reply>>(std::string(name), std::move(args),
                                                                         std::move(reply));
    // Holds the address of the map node, which later add calls leave valid; the table and app must
    // both outlive the task.
    tasks.post([command, job, &app] {
        std::get<2> (*job)(run_guarded(*command, std::get<0>(*job), std::get<1>(*job), app));
    });
    return true;
}

CommandResult run_guarded(const Command& command, std::string_view name, const Payload& args,
                          AppHandle& app) {
    try {
        return command.handler(args, app);
    } catch (const std::exception& e) {
        QLOG_ERROR(kTarget, "command {} failed: {}", name, e.what());
        return text_error(fmt::format("command {} failed: {}", name, e.what()));
    } catch (...) {
        // A thrown object that is no std::exception carries no text, so only the command name is
        // reported.
        QLOG_ERROR(kTarget, "command {} failed", name);
        return text_error(fmt::format("command {} failed", name));
    }
}

std::expected<std::string, Value> string_arg(const Payload& args, std::string_view key,
                                             std::string_view command) {
    // Puts key and command in front of the reason; the missing-key reason names both again, so
    // they appear twice in that text.
    auto invalid = [&](std::string_view reason) {
        return text_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
    };
    const Value* json = std::get_if<Value>(&args);
    if (json == nullptr)
        return invalid(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
    // A null member is found and refused as a wrong type here, whereas optional_arg treats it as
    // absent.
    if (const Value* member = json->find(key)) {
        if (member->kind() == commons::json::Kind::String) return member->as_string();
        return invalid(fmt::format("invalid type: {}, expected a string", commons::json::found(*member)));
    }
    return invalid(fmt::format("command {} missing required key {}", command, key));
}

// A bytes payload, a missing key and an explicit null all give nullopt, so a handler cannot tell
// them apart.
std::optional<Value> optional_arg(const Payload& args, std::string_view key) {
    const Value* json = std::get_if<Value>(&args);
    if (json == nullptr) return std::nullopt;
    const Value* member = json->find(key);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return *member;
}

}  // namespace qnly::context
