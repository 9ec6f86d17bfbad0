#include "desktop/bridge/backend_loop.hpp"

#include "desktop/bridge/bridge.hpp"
#include "desktop/context/json_depth.hpp"

namespace qnly::bridge {

using context::CommandResult;
using context::Json;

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
        work();
        if (outcome_) {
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

CommandResult bridge_emit(const context::Payload& args, context::AppHandle& app) {
    const Json* value = std::get_if<Json>(&args);
    if (value == nullptr || !value->is_object() || !value->contains("event") || !(*value)["event"].is_string())
        return std::unexpected(Json("invalid args `event` for command `bridge_emit`: a text is required"));
    // Checked in place: the copy below recurses once per level.
    if (value->contains("payload") && context::nested_deeper_than((*value)["payload"]))
        return std::unexpected(Json("invalid args `payload` for command `bridge_emit`: recursion limit exceeded"));
    app.emit((*value)["event"].get<std::string>(), value->value("payload", Json()));
    return Json();
}

}  // namespace qnly::bridge
