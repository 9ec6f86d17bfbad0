/*
 * Sends the results of a logic run to the page as JSON events. The constructor builds two
 * callables over one application handle, one per value type. The emit method passes the values
 * through them, and each call checks the event name, writes the value as JSON and queues it, or
 * returns an error for the log.
 */
#include "desktop/logic/block_events_emitter.hpp"

#include <string>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/block/run_results.hpp"

namespace qnly::logic::block_events_emitter {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        // Spelled-out ranges make the test independent of the locale: "logic_state" passes, while
        // "logic.state" stops at the dot.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

template <class T>
auto emitter_over(qnly::context::AppHandle& handle) {
    // Captures just the handle's address, so a copied callable still reaches the same handle. The
    // value becomes text before the call returns.
    return [app = &handle](std::string_view event, const T& value) -> commons::error::Result<void> {
        if (!is_valid_event_name(event))
            return commons::error::fail("illegal event name: " + std::string(event));
        // Only queues: the page gets it on the main thread's next turn.
        app->emit(event, commons::json::write(value));
        return {};
    };
}

}  // namespace

LogicBlockEventsEmitterAppHandle::LogicBlockEventsEmitterAppHandle(qnly::context::AppHandle& app)
    : state_(emitter_over<VirtualIOPointerValue>(app)),
      register_(emitter_over<LogicBlockRegisterValue>(app)) {}

void LogicBlockEventsEmitterAppHandle::emit(std::vector<VirtualIOPointerValue> states,
                                            std::vector<LogicBlockRegisterValue> registers) {
    for (const auto& value : states)
        if (auto r = state_(kStateEvent, value); !r)
            QLOG_ERROR(kLogTarget, "Unable to emit logic_state change: {}", r.error().message());
    for (const auto& value : registers)
        if (auto r = register_(kRegisterEvent, value); !r)
            QLOG_ERROR(kLogTarget, "Unable to emit logic_register change: {}", r.error().message());
}

}  // namespace qnly::logic::block_events_emitter
