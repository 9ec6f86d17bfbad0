// The framework's own operations ("plugin:<module>|<command>"): a table of
// named handlers, each synchronous (answered at once on the calling thread)
// or asynchronous (a task on the runtime). The application's commands are
// not here: they go to the command registry. A handler's exception never
// leaves the table: it becomes an error answer.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/context/app_handle.hpp"

namespace qnly::context {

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

    // False for a name that is not in the table (nothing answered). An
    // asynchronous command is answered from its task on `tasks`.
    bool invoke(std::string_view name, Payload args, AppHandle& app, Executor& tasks, Reply reply) const;

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Runs a handler, turning an exception into an error text.
CommandResult run_guarded(const Command& command, std::string_view name, const Payload& args, AppHandle& app);

// Arguments of framework calls: the same texts as the command registry's.
std::expected<std::string, Value> string_arg(const Payload& args, std::string_view key,
                                             std::string_view command);
std::optional<Value> optional_arg(const Payload& args, std::string_view key);

}  // namespace qnly::context
