// The command registry: the fixed table of the application's commands, the
// lookup of a name, and the one invoke handler that runs a command on the
// calling thread or as a task. Keeps no state; never logs or retries.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "desktop/context/dispatch.hpp"

namespace qnly::registry {

struct Entry;

// The registered commands, in table order.
std::span<const Entry> commands();

// Byte-for-byte lookup among the names of the same length: no trimming, no case
// folding, no allocation, no hashing. Null for a name that is not registered.
const Entry* find(std::string_view name);

using Reply = std::function<void(context::CommandResult)>;

// Handles one invocation. A synchronous command is answered before this
// returns; an asynchronous one is moved whole into a task on `tasks` and
// answered from there. An unregistered name is dropped unanswered and gives
// false, so that the caller rejects it with "Command {name} not found".
bool invoke(std::string_view name, context::Payload payload, context::AppHandle& app,
            context::Executor& tasks, Reply reply);
// The part of invoke after the lookup, for one row of a table.
void run_entry(const Entry& entry, context::Payload payload, context::AppHandle& app,
               context::Executor& tasks, Reply reply);

// Puts every registered command into the framework's table, whose dispatcher
// runs the synchronous ones on the main thread and the others on its workers.
// False when a name was taken already (the earlier one stays).
bool install(context::CommandTable& table);

// The registry's own command: this is a production build.
bool is_prod();

}  // namespace qnly::registry
