// The command table of the test window: a few commands that exercise each
// road of the bridge (sync, async, result, error object, error text, events).
#pragma once

#include "desktop/context/dispatch.hpp"

namespace qnly::host::testapp {

context::CommandTable test_commands();

}  // namespace qnly::host::testapp
