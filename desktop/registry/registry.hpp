// The command registry: the fixed table of the application's commands, the
// lookup of a name, and the one invoke handler through which every call of
// the page reaches a command: at once on the calling thread, or as a task on
// the start-up runtime, on the lane of what it waits on. Keeps no state; never logs or retries.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "desktop/context/app_handle.hpp"
#include "desktop/context/dispatch.hpp"

namespace qnly::registry {

struct Entry;

// The registered commands, in table order: also what the loopback bridge
// lists, names and argument keys, for the tests that hold the page's command
// map against the table.
std::span<const Entry> commands();

// Byte-for-byte lookup among the names of the same length: no trimming, no case
// folding, no allocation, no hashing. Null for a name that is not registered.
const Entry* find(std::string_view name);

using context::Reply;

// Handles one invocation. A synchronous command is answered before this
// returns; an asynchronous one is moved whole into a task on `tasks`, on its
// row's lane, and answered from there. An unregistered name is dropped unanswered and gives
// false, so that the caller rejects it with "Command {name} not found".
bool invoke(std::string_view name, context::Payload payload, context::AppHandle& app,
            context::Executor& tasks, Reply reply);
// The part of invoke after the lookup, for one row of a table.
void run_entry(const Entry& entry, context::Payload payload, context::AppHandle& app,
               context::Executor& tasks, Reply reply);

// The window's and the bridge's invoke handler: `invoke` with its tasks on
// `tasks` (the start-up runtime, its workers and lanes), which must outlive
// every call.
context::InvokeHandler invoke_handler(context::Executor& tasks);

// The registry's own command: this is a production build.
bool is_prod();

}  // namespace qnly::registry
