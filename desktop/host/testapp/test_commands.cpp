#include "desktop/host/testapp/test_commands.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "commons/json/record.hpp"

namespace qnly::host::testapp {

using context::AppHandle;
using context::CommandResult;
using context::Value;
using context::Mode;
using context::Payload;

context::CommandTable test_commands() {
    context::CommandTable t;
    t.add("is_prod", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult { return Value::from_bool(true); });
    t.add("ping", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult { return Value(); });
    t.add("echo", Mode::Sync, [](const Payload& a, AppHandle&) -> CommandResult {
        if (const auto* j = std::get_if<Value>(&a)) return *j;
        return Value::from_u64(std::get<context::RawBytes>(a).size());
    });
    t.add("echo_async", Mode::Async, [](const Payload& a, AppHandle&) -> CommandResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::get<Value>(a);
    });
    t.add("fail_object", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
        return std::unexpected(Value::object({{"kind", Value::from_string("other")},
                                              {"message", Value::from_string("session not initialized")}}));
    });
    t.add("fail_text", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult {
        return context::text_error("invalid args `id` for command `fail_text`: command fail_text missing required key id");
    });
    // Emits "count" events "test_event" with payloads that must arrive as values.
    t.add("emit_events", Mode::Async, [](const Payload& a, AppHandle& app) -> CommandResult {
        int count = 1;
        if (const auto* j = std::get_if<Value>(&a))
            if (const Value* n = j->find("count")) count = commons::json::read<int>(*n).value_or(1);
        for (int i = 0; i < count; ++i)
            app.emit("test_event", Value::object({{"n", Value::from_i64(i)},
                                                  {"text", Value::from_string("\"quoted\" </script> ${x} \\ end")}}));
        return Value::from_i64(count);
    });
    t.add("restart", Mode::Sync, [](const Payload&, AppHandle& app) -> CommandResult {
        app.request_restart();
        return Value();
    });
    return t;
}

context::InvokeHandler test_invoke_handler(context::Executor& tasks) {
    auto table = std::make_shared<const context::CommandTable>(test_commands());
    return [table, &tasks](std::string_view name, Payload payload, AppHandle& app, context::Reply reply) {
        return table->invoke(name, std::move(payload), app, tasks, std::move(reply));
    };
}

}  // namespace qnly::host::testapp
