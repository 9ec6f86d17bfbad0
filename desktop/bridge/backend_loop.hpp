// The bridge's "main thread" and the application handle that the backend's
// commands see: the window's loop and window, without a window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "desktop/bridge/event_feed.hpp"
#include "desktop/context/dispatch.hpp"
#include "desktop/context/managed_state.hpp"

namespace qnly::bridge {

// What ended the backend's loop.
struct Outcome {
    bool restart = false;
    int status = 0;
};

// Commands are dispatched and answered here, one at a time, as the window's
// loop does. Work posted once it ended is dropped.
class MainLoop final : public context::Executor {
  public:
    void post(std::function<void()> work) override;
    // Queued behind the answer that asked for it, so that answer still goes out.
    void finish(Outcome outcome);
    Outcome run();

  private:
    std::mutex mutex_;  // guards queue_ and ended_
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
    std::optional<Outcome> outcome_;  // main loop only
};

class Backend final : public context::AppHandle {
  public:
    Backend(MainLoop& loop, EventFeed& feed) : loop_(loop), feed_(feed) {}
    void emit(std::string_view event, context::Value payload) override;
    void request_restart() override;
    void request_exit(int code) override;
    context::ManagedState& state() override { return state_; }

  private:
    MainLoop& loop_;
    EventFeed& feed_;
    context::ManagedState state_;
};

// Lets tests see the event stream work while no command of the application emits yet.
context::CommandResult bridge_emit(const context::Payload& args, context::AppHandle& app);

}  // namespace qnly::bridge
