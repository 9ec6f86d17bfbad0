#include "desktop/context/dispatch.hpp"

#include <memory>
#include <thread>

namespace qnly::context {

namespace {

// The page's reply and whether the dispatching call is still on the stack.
struct PendingReply {
    Reply reply;
    std::thread::id thread = std::this_thread::get_id();
    bool inside = true;  // read and written on the dispatching thread only
};

}  // namespace

Dispatcher::Dispatcher(InvokeHandler commands, const CommandTable& plugins, const Capability& capability,
                       AppHandle& app, Executor& tasks, Executor& main_thread)
    : commands_(std::move(commands)),
      plugins_(plugins),
      capability_(capability),
      app_(app),
      tasks_(tasks),
      main_(main_thread) {}

void Dispatcher::dispatch(std::string name, Payload args, const Caller& caller, Reply reply) {
    const bool plugin = name.starts_with(kPluginPrefix);
    if (plugin) {
        if (auto refused = capability_.refusal(name, caller)) {
            reply(text_error(*refused));
            return;
        }
    }
    auto pending = std::make_shared<PendingReply>();
    pending->reply = std::move(reply);
    // Captures the main loop, not the dispatcher: a task may outlive it.
    Reply on_main = [pending, &main = main_](CommandResult result) {
        // The thread is compared first, so `inside` is only read where it is written.
        if (std::this_thread::get_id() == pending->thread && pending->inside) {
            pending->reply(std::move(result));
            return;
        }
        auto shared = std::make_shared<CommandResult>(std::move(result));
        main.post([pending, shared] { pending->reply(std::move(*shared)); });
    };
    const bool handled = plugin ? plugins_.invoke(name, std::move(args), app_, tasks_, std::move(on_main))
                                : commands_ && commands_(name, std::move(args), app_, std::move(on_main));
    pending->inside = false;
    if (!handled) pending->reply(text_error(not_found_text(name)));
}

}  // namespace qnly::context
