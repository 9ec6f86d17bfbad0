// The one road of a page's call: framework operations ("plugin:...") are
// checked against the capability and run from the plugin table; every other
// name goes to the application's invoke handler (the command registry).
// Every answer reaches the reply on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop/context/app_handle.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/context/plugin_table.hpp"

namespace qnly::context {

// Takes one invocation: true when the name is the handler's (it then answers
// through `reply`, once, from any thread); false drops it unanswered.
using InvokeHandler =
    std::function<bool(std::string_view name, Payload payload, AppHandle& app, Reply reply)>;

class Dispatcher {
  public:
    // Everything referenced must outlive the dispatcher and the work it posted.
    // `tasks` runs the asynchronous framework operations; `main_thread` is the
    // loop on which every answer is delivered.
    Dispatcher(InvokeHandler commands, const CommandTable& plugins, const Capability& capability,
               AppHandle& app, Executor& tasks, Executor& main_thread);

    // Main thread only. An answer given before the call returns is delivered
    // at once; a later one, or one from another thread, is posted to the main loop.
    void dispatch(std::string name, Payload args, const Caller& caller, Reply reply);

  private:
    InvokeHandler commands_;
    const CommandTable& plugins_;
    const Capability& capability_;
    AppHandle& app_;
    Executor& tasks_;
    Executor& main_;
};

}  // namespace qnly::context
