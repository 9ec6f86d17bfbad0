/*
 * Stands in for the window's framework calls: it registers the core plugins and five dialog
 * commands in a command table. Tests queue answers ahead of time; answer() records each dialog,
 * takes the oldest queued answer and shapes it for the command asked. Paths chosen through "open"
 * or "save" enter the same scope_ that the core plugins receive, so later file calls can use them.
 * The queue and the record share one mutex.
 */
#include "desktop/bridge/test_plugins.hpp"

#include <cstdlib>

#include "desktop/context/core_plugins.hpp"

namespace qnly::bridge {

namespace {

using commons::json::Kind;
using context::CommandResult;
using context::Payload;
using context::Value;

// Gives null both when the payload holds no Value and when the key is absent, so callers need one
// check.
const Value* member(const Payload& args, std::string_view key) {
    const Value* value = std::get_if<Value>(&args);
    return value ? value->find(key) : nullptr;
}

bool flag(const Value& options, std::string_view key) {
    const Value* v = options.find(key);
    return v != nullptr && v->kind() == Kind::Bool && v->as_bool();
}

// Refuses an empty list and any list with a non-string item. answer() relies on this when it calls
// as_string() on list items without looking at their kind.
bool is_answer(const Value& v) {
    if (v.is_null() || v.kind() == Kind::String || v.kind() == Kind::Bool) return true;
    if (v.kind() != Kind::Array || v.items().empty()) return false;
    for (const auto& item : v.items())
        if (item.kind() != Kind::String) return false;
    return true;
}

}  // namespace

std::optional<std::string> home_directory(std::string_view name) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    if (name == "home") return std::string(home);
    if (name == "download") return std::string(home) + "/Downloads";
    if (name == "document") return std::string(home) + "/Documents";
    if (name == "desktop") return std::string(home) + "/Desktop";
    if (name == "temp") return std::string("/tmp");
    return std::nullopt;
}

TestPlugins::TestPlugins() : events_([] {}), context_(context::generate_context({})) {}

void TestPlugins::add_to(context::CommandTable& table) {
    context::add_core_plugins(table, {events_, scope_, context_, home_directory});
    // The lambda keeps `command` as a view, which is sound because the names are string literals.
    // It also keeps `this`, hence the lifetime rule on add_to().
    for (std::string_view command : {"open", "save", "message", "ask", "confirm"}) {
        table.add(
            context::plugin_key("dialog", command), context::Mode::Sync,
            [this, command](const Payload& args, context::AppHandle&) { return answer(command, args); });
    }
}

CommandResult TestPlugins::queue_answer(const Payload& args) {
    const Value* answer = member(args, "answer");
    if (answer == nullptr || !is_answer(*answer))
        return context::text_error(
            "invalid args `answer` for command `bridge_dialog_answer`: a path, a list of paths, a flag or "
            "null "
            "is required");
    std::lock_guard lock(mutex_);
    answers_.push_back(*answer);
    return Value();
}

CommandResult TestPlugins::requests() const {
    std::lock_guard lock(mutex_);
    return Value::array(asked_);
}

// One queued answer is used up by whichever dialog comes next, "message" included. An answer of
// the wrong kind reads as false for "ask" and "confirm", and a flag reads as cancelled for "open"
// and "save".
CommandResult TestPlugins::answer(std::string_view command, const Payload& args) {
    const Value* given = member(args, "options");
    Value options = given && given->kind() == Kind::Object ? *given : Value::object();
    Value answer;  // nothing queued: the user cancelled
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(
            Value::object({{"command", Value::from_string(std::string(command))},
                           {"options", command == "open" || command == "save" ? options : Value()}}));
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    if (command == "message") return Value();
    if (command == "ask" || command == "confirm")
        return Value::from_bool(answer.kind() == Kind::Bool && answer.as_bool());
    if (answer.kind() == Kind::Bool) return Value();
    // The window's dialog hands out one path unless several were asked for.
    const bool multiple = command == "open" && flag(options, "multiple");
    std::vector<std::string> paths;
    if (answer.kind() == Kind::String) paths.push_back(answer.as_string());
    if (answer.kind() == Kind::Array)
        for (const auto& item : answer.items()) paths.push_back(item.as_string());
    if (paths.empty()) return Value();
    // Cut before the scope loop, so a path that is not handed out is not allowed either: with
    // ["/a", "/b"] queued and no "multiple", the page gets "/a" and only "/a" joins the scope.
    if (!multiple) paths.resize(1);
    const bool directory = command == "open" && flag(options, "directory");
    std::vector<Value> items;
    for (const auto& p : paths) {
        if (directory)
            scope_.allow_directory(p);
        else
            scope_.allow_file(p);
        items.push_back(Value::from_string(p));
    }
    if (multiple) return Value::array(std::move(items));
    return items.front();
}

}  // namespace qnly::bridge
