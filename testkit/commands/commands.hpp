// The command harness of the tests: one command by name through the
// registry's invoke, as a call of the page reaches it, with the work it posts
// run to the end on the test's thread. Fails the running test when the name is
// not registered, no answer comes, or the command runs where it should not.
#pragma once

#include <string>
#include <string_view>

#include "desktop/context/app_handle.hpp"
#include "desktop/context/payload.hpp"

namespace testkit::commands {

// Where the command is expected to run.
enum class Runs {
    Anywhere,
    Inline,  // answered on the calling thread, nothing posted
    AsTask,  // moved whole into one task
};

// The answer; a missing one (already a failure) reads as the error "no answer".
qnly::context::CommandResult invoke(qnly::context::AppHandle& app, std::string_view name,
                                    qnly::context::Payload payload, Runs runs = Runs::Anywhere);

// The answer as text (testkit::app::answer_text); the arguments as a JSON literal or a payload.
std::string call(qnly::context::AppHandle& app, std::string_view name, std::string_view args = "{}",
                 Runs runs = Runs::Anywhere);
std::string call(qnly::context::AppHandle& app, std::string_view name, qnly::context::Payload payload,
                 Runs runs = Runs::Anywhere);

}  // namespace testkit::commands
