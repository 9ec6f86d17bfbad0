/*
 * Runs posted work in order on the thread that called run(), whichever thread posted it, until one
 * piece records an outcome. Restart and exit requests are posted as such pieces, and events go to
 * the feed as compact JSON. bridge_emit checks its arguments before handing an event to that feed.
 */
#include "desktop/bridge/backend_loop.hpp"

#include "commons/json/text.hpp"
#include "desktop/bridge/bridge.hpp"
#include "desktop/context/json_depth.hpp"

namespace qnly::bridge {

using context::CommandResult;
using context::Value;

void MainLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void MainLoop::finish(Outcome outcome) {
    post([this, outcome] { outcome_ = outcome; });
}

Outcome MainLoop::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty(); });
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Called without the lock, so work may itself post more or call finish().
        work();
        if (outcome_) {
            // Declared outside the locked block: destroying leftover work may run captured
            // destructors, and one that posts would otherwise lock the mutex twice.
            std::deque<std::function<void()>> dropped;
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
                dropped.swap(queue_);
            }
            return *outcome_;
        }
    }
}

void Backend::request_restart() { loop_.finish({true, kRestartStatus}); }
void Backend::request_exit(int code) { loop_.finish({false, code}); }

void Backend::emit(std::string_view event, context::Value payload) {
    feed_.publish(event, commons::json::compact(payload));
}

CommandResult bridge_emit(const context::Payload& args, context::AppHandle& app) {
    // A payload of another kind leaves `value` null and ends in the same error as a missing event.
    const Value* value = std::get_if<Value>(&args);
    const Value* event = value ? value->find("event") : nullptr;
    if (event == nullptr || event->kind() != commons::json::Kind::String)
        return context::text_error("invalid args `event` for command `bridge_emit`: a text is required");
    const Value* payload = value->find("payload");
    // Checked in place: the copy below recurses once per level.
    if (payload && context::nested_deeper_than(*payload))
        return context::text_error(
            "invalid args `payload` for command `bridge_emit`: recursion limit exceeded");
    app.emit(event->as_string(), payload ? *payload : Value());
    return Value();
}

}  // namespace qnly::bridge
