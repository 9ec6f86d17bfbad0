// The command side of the bridge: a table of named commands, each synchronous
// (run on the window's main thread) or asynchronous (run on a worker, answered
// back on the main thread), and the envelope that carries each answer to the page.
// A handler's exception never leaves the dispatcher: it becomes an error answer.
#pragma once

#include "desktop/context/permissions.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qnly::context {

class ManagedState;

using Json = nlohmann::json;
using RawBytes = std::vector<std::uint8_t>;
// The page sends a JSON value, or raw bytes when it passes a byte array.
using Payload = std::variant<Json, RawBytes>;
// The error is the exact value the page's promise rejects with: an object or a text.
using CommandResult = std::expected<Json, Json>;

// What a command sees of the running application.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Any thread; only queues, never waits for the page.
    virtual void emit(std::string_view event, Json payload) = 0;
    // Ends the event loop; the process then runs again from the start.
    virtual void request_restart() = 0;
    virtual void request_exit(int code) = 0;
    virtual ManagedState& state() = 0;
};

enum class Mode { Sync, Async };

using Handler = std::function<CommandResult(const Payload& args, AppHandle& app)>;

struct Command {
    Mode mode = Mode::Sync;
    Handler handler;
};

class CommandTable {
public:
    // False when the name is taken (the first registration stays).
    bool add(std::string name, Mode mode, Handler handler);
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }

private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Runs work somewhere: the worker pool, or the main thread's loop.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// {"ok":true,"value":v} or {"ok":false,"error":e}; text that is not UTF-8 is replaced, never thrown on.
std::string envelope_text(const CommandResult& result);
struct Invocation {
    std::string command;
    Payload args;
};
// One message of the page's bridge: {"cmd": name, "args": value} or, for a byte
// array, {"cmd": name, "raw": "<base64>"}.
std::expected<Invocation, std::string> parse_message(std::string_view text);
std::optional<RawBytes> base64_decode(std::string_view text);

// Arguments of framework calls: the same texts as the command registry's.
std::expected<std::string, Json> string_arg(const Payload& args, std::string_view key, std::string_view command);
std::optional<Json> optional_arg(const Payload& args, std::string_view key);

class Dispatcher {
public:
    using Reply = std::function<void(CommandResult)>;  // called once, on the main thread

    // Everything referenced must outlive the dispatcher and the work it posted.
    Dispatcher(const CommandTable& commands, const CommandTable& plugins, const Capability& capability,
               AppHandle& app, Executor& workers, Executor& main_thread);

    // Main thread only. Framework calls ("plugin:...") are checked against the
    // capability; the application's commands are not.
    void dispatch(std::string name, Payload args, const Caller& caller, Reply reply);

private:
    const CommandTable& commands_;
    const CommandTable& plugins_;
    const Capability& capability_;
    AppHandle& app_;
    Executor& workers_;
    Executor& main_;
};

// Runs a handler, turning an exception into an error text.
CommandResult run_guarded(const Command& command, std::string_view name, const Payload& args, AppHandle& app);

}  // namespace qnly::context
