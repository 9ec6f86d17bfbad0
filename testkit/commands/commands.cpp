/*
 * Runs one registered command to its end on the calling thread. A manual executor holds back
 * whatever the command posts, so the queue can be counted before any of it runs; it is then
 * emptied, and the reply callback leaves the answer in a local. The text variants take the same
 * path and only convert the arguments and the answer.
 */
#include "testkit/commands/commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "desktop/registry/registry.hpp"
#include "testkit/app/fake_app.hpp"

namespace testkit::commands {

using qnly::context::CommandResult;
using qnly::context::Value;

CommandResult invoke(qnly::context::AppHandle& app, std::string_view name, qnly::context::Payload payload,
                     Runs runs) {
    app::ManualExecutor tasks;
    std::optional<CommandResult> answer;
    const bool handled = qnly::registry::invoke(name, std::move(payload), app, tasks,
                                                [&](CommandResult r) { answer = std::move(r); });
    EXPECT_TRUE(handled) << name << " is not registered";
    if (runs == Runs::Inline) {
        EXPECT_EQ(tasks.pending(), 0u) << name << " runs on the calling thread";
    }
    if (runs == Runs::AsTask) {
        EXPECT_EQ(tasks.pending(), 1u) << name << " runs as a task";
    }
    // The counts above have to be read before this empties the queue.
    tasks.run_all();
    EXPECT_TRUE(answer.has_value()) << name << " gave no answer";
    // EXPECT_TRUE does not leave the function, so a missing answer still needs a value to return.
    return answer ? std::move(*answer) : std::unexpected(Value::from_string("no answer"));
}

std::string call(qnly::context::AppHandle& app, std::string_view name, std::string_view args, Runs runs) {
    return app::answer_text(invoke(app, name, app::json(args), runs));
}

std::string call(qnly::context::AppHandle& app, std::string_view name, qnly::context::Payload payload,
                 Runs runs) {
    return app::answer_text(invoke(app, name, std::move(payload), runs));
}

}  // namespace testkit::commands
