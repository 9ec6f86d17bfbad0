#include "desktop/host/testapp/test_commands.hpp"

#include <chrono>
#include <thread>

namespace qnly::host::testapp {

using context::AppHandle;
using context::CommandResult;
using context::Json;
using context::Mode;
using context::Payload;

context::CommandTable test_commands() {
    context::CommandTable t;
    t.add("is_prod", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult { return Json(true); });
    t.add("ping", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult { return Json(nullptr); });
    t.add("echo", Mode::Sync, [](const Payload& a, AppHandle&) -> CommandResult {
        if (const auto* j = std::get_if<Json>(&a)) return *j;
        return Json(std::get<context::RawBytes>(a).size());
    });
    t.add("echo_async", Mode::Async, [](const Payload& a, AppHandle&) -> CommandResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::get<Json>(a);
    });
    t.add("fail_object", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
        return std::unexpected(Json{{"kind", "other"}, {"message", "session not initialized"}});
    });
    t.add("fail_text", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult {
        return std::unexpected(Json("invalid args `id` for command `fail_text`: command fail_text missing required key id"));
    });
    // Emits "count" events "test_event" with payloads that must arrive as values.
    t.add("emit_events", Mode::Async, [](const Payload& a, AppHandle& app) -> CommandResult {
        int count = 1;
        if (const auto* j = std::get_if<Json>(&a); j && j->is_object() && j->contains("count"))
            count = (*j)["count"].get<int>();
        for (int i = 0; i < count; ++i)
            app.emit("test_event", Json{{"n", i}, {"text", "\"quoted\" </script> ${x} \\ end"}});
        return Json(count);
    });
    t.add("restart", Mode::Sync, [](const Payload&, AppHandle& app) -> CommandResult {
        app.request_restart();
        return Json(nullptr);
    });
    return t;
}

}  // namespace qnly::host::testapp
