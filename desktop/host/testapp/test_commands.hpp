// The commands of the test window: a few that exercise each road of the
// bridge (sync, async, result, error object, error text, events).
#pragma once

#include "desktop/context/dispatch.hpp"

namespace qnly::host::testapp {

context::CommandTable test_commands();
// The table as the window's invoke handler, its asynchronous commands on `tasks`.
context::InvokeHandler test_invoke_handler(context::Executor& tasks);

}  // namespace qnly::host::testapp
