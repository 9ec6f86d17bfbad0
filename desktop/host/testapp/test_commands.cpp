/*
 * Builds a command table whose answers are fixed or scripted, so that the page can run without the
 * real backend. Some commands exercise the bridge itself (echoes, failures, events), and others
 * stand in for calls the page makes on its own. State that outlasts one call sits in two
 * mutex-guarded structs shared by the lambdas that use them. test_invoke_handler wraps the table
 * in the form the host takes.
 */
#include "desktop/host/testapp/test_commands.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "commons/json/record.hpp"

namespace qnly::host::testapp {

using context::AppHandle;
using context::CommandResult;
using context::Mode;
using context::Payload;
using context::Value;

namespace {
// The answers qhub_reconnect gives, in order, as the page's tests script them.
struct ReconnectScript {
    // Guards both the answers and the count, so that scripting new answers and resetting the count
    // appear as one step.
    std::mutex mutex;
    std::deque<Value> answers;  // true, false, or {"error": value}
    std::uint64_t calls = 0;
};

// The language the frame reads from the backend when its layout mounts.
struct StoredLanguage {
    std::mutex mutex;
    Value lang;  // null until set
};

// Takes one answer per call. Scripted with [false, {"error": E}, true], the calls give false, then
// a failure carrying E, then true; a fourth fails with "no scripted answer". The count rises
// before the list is checked, so it then stands at 4.
CommandResult next_reconnect_answer(ReconnectScript& script) {
    std::lock_guard lock(script.mutex);
    ++script.calls;
    if (script.answers.empty())
        return std::unexpected(Value::object(
            {{"kind", Value::from_string("other")}, {"message", Value::from_string("no scripted answer")}}));
    Value answer = std::move(script.answers.front());
    script.answers.pop_front();
    if (const Value* error = answer.find("error")) return std::unexpected(*error);
    return answer;
}
}  // namespace

context::CommandTable test_commands() {
    context::CommandTable t;
    // The lambdas capture these pointers by value, so the state lives as long as the table does.
    // Each call of test_commands makes a fresh set.
    auto reconnect = std::make_shared<ReconnectScript>();
    auto language = std::make_shared<StoredLanguage>();
    t.add("is_prod", Mode::Sync,
          [](const Payload&, AppHandle&) -> CommandResult { return Value::from_bool(true); });
    t.add("ping", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult { return Value(); });
    t.add("echo", Mode::Sync, [](const Payload& a, AppHandle&) -> CommandResult {
        // JSON comes back unchanged. Raw bytes are answered with their number, so 5 bytes give 5.
        if (const auto* j = std::get_if<Value>(&a)) return *j;
        return Value::from_u64(std::get<context::RawBytes>(a).size());
    });
    t.add("echo_async", Mode::Async, [](const Payload& a, AppHandle&) -> CommandResult {
        // The delay keeps the answer pending for a while, so calls made after this one can be
        // answered before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::get<Value>(a);
    });
    // Fails with a structured error, where fail_text below fails with a text; the page has to cope
    // with both.
    t.add("fail_object", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
        return std::unexpected(Value::object({{"kind", Value::from_string("other")},
                                              {"message", Value::from_string("session not initialized")}}));
    });
    t.add("fail_text", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult {
        return context::text_error(
            "invalid args `id` for command `fail_text`: command fail_text missing required key id");
    });
    // Emits "count" events "test_event" with payloads that must arrive as values.
    t.add("emit_events", Mode::Async, [](const Payload& a, AppHandle& app) -> CommandResult {
        // A missing or unreadable count means one event. Zero or a negative number emits nothing
        // and is still returned as the answer.
        int count = 1;
        if (const auto* j = std::get_if<Value>(&a))
            if (const Value* n = j->find("count")) count = commons::json::read<int>(*n).value_or(1);
        // The text holds quotes, a closing script tag, a template placeholder and a backslash,
        // which would be damaged if the payload were pasted into script source. n shows the page
        // the order of the events.
        for (int i = 0; i < count; ++i)
            app.emit("test_event",
                     Value::object({{"n", Value::from_i64(i)},
                                    {"text", Value::from_string("\"quoted\" </script> ${x} \\ end")}}));
        return Value::from_i64(count);
    });
    // Any backend event the page listens to, with the payload given.
    t.add("test_emit", Mode::Sync, [](const Payload& a, AppHandle& app) -> CommandResult {
        // A raw-bytes payload leaves j null, which leaves name null and ends in the error below.
        // Past that check j is known to be set.
        const auto* j = std::get_if<Value>(&a);
        const Value* name = j ? j->find("event") : nullptr;
        if (name == nullptr || name->kind() != commons::json::Kind::String)
            return context::text_error("test_emit needs an \"event\" name");
        const Value* payload = j->find("payload");
        // Without a payload the event carries null.
        app.emit(name->as_string(), payload ? *payload : Value());
        return Value();
    });
    // Replaces the scripted answers and clears the call count.
    t.add("test_script_reconnect", Mode::Sync, [reconnect](const Payload& a, AppHandle&) -> CommandResult {
        const auto* j = std::get_if<Value>(&a);
        const Value* answers = j ? j->find("answers") : nullptr;
        if (answers == nullptr || answers->kind() != commons::json::Kind::Array)
            return context::text_error("test_script_reconnect needs an \"answers\" list");
        // The lock is taken after the argument has been checked, so a malformed call leaves the
        // current script and count as they were.
        std::lock_guard lock(reconnect->mutex);
        reconnect->answers.assign(answers->items().begin(), answers->items().end());
        reconnect->calls = 0;
        return Value();
    });
    // Counts the qhub_reconnect calls since the last test_script_reconnect, including those that
    // found no answer left.
    t.add("test_reconnect_calls", Mode::Sync, [reconnect](const Payload&, AppHandle&) -> CommandResult {
        std::lock_guard lock(reconnect->mutex);
        return Value::from_u64(reconnect->calls);
    });
    t.add("qhub_reconnect", Mode::Sync, [reconnect](const Payload&, AppHandle&) -> CommandResult {
        return next_reconnect_answer(*reconnect);
    });
    // The frame's mount calls: a stored language (kept in memory) and no module types.
    t.add("settings_update_lang", Mode::Sync, [language](const Payload& a, AppHandle&) -> CommandResult {
        const auto* j = std::get_if<Value>(&a);
        const Value* lang = j ? j->find("lang") : nullptr;
        // An explicit null is accepted and clears the stored language, while a missing key or
        // another type is refused.
        if (lang == nullptr || (lang->kind() != commons::json::Kind::String && !lang->is_null()))
            return context::text_error("settings_update_lang needs a \"lang\"");
        std::lock_guard lock(language->mutex);
        language->lang = *lang;
        return Value();
    });
    t.add("settings_get_lang", Mode::Sync, [language](const Payload&, AppHandle&) -> CommandResult {
        std::lock_guard lock(language->mutex);
        return language->lang;
    });
    t.add("modules_get_types", Mode::Sync,
          [](const Payload&, AppHandle&) -> CommandResult { return Value::array(); });
    // The connection page's entry calls: local settings and nothing saved or discovered.
    t.add("settings_get_mode", Mode::Sync,
          [](const Payload&, AppHandle&) -> CommandResult { return Value::from_string("Light"); });
    t.add("settings_get_qhubs", Mode::Sync,
          [](const Payload&, AppHandle&) -> CommandResult { return Value::array(); });
    t.add("get_servers", Mode::Sync,
          [](const Payload&, AppHandle&) -> CommandResult { return Value::array(); });
    t.add("settings_get_font_size", Mode::Sync,
          [](const Payload&, AppHandle&) -> CommandResult { return Value::from_string("14px"); });
    t.add("restart", Mode::Sync, [](const Payload&, AppHandle& app) -> CommandResult {
        // The host only posts the restart to its main loop, so this command still returns its
        // answer normally.
        app.request_restart();
        return Value();
    });
    return t;
}

// The returned handler shares ownership of the table but keeps only a reference to tasks, so the
// executor must outlive it.
context::InvokeHandler test_invoke_handler(context::Executor& tasks) {
    auto table = std::make_shared<const context::CommandTable>(test_commands());
    return [table, &tasks](std::string_view name, Payload payload, AppHandle& app, context::Reply reply) {
        return table->invoke(name, std::move(payload), app, tasks, std::move(reply));
    };
}

}  // namespace qnly::host::testapp
