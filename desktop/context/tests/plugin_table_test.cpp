/*
 * Covers the two helpers behind a command call. string_arg takes a named string out of a payload
 * or returns an error that names the argument and the command. CommandTable keeps one handler per
 * name, and invoke() passes an asynchronous one to the executor, so its reply comes only when that
 * task runs.
 */
#include "desktop/context/plugin_table.hpp"

#include <gtest/gtest.h>

#include "testkit/app/fake_app.hpp"

namespace qnly::context {
namespace {
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::app::ManualExecutor;

// Wraps the error again as a failed command result so that answer_text prints it with its "error "
// prefix. Only for results that failed, since error() must not be called on one that holds a
// value.
std::string error_text(const std::expected<std::string, Value>& r) {
    return answer_text(std::unexpected(r.error()));
}

TEST(Arguments, StringArgumentTexts) {
    EXPECT_EQ(*string_arg(Payload(json(R"({"path":"/a"})")), "path", "read_text_file"), "/a");
    // A key given twice is read with its later value.
    EXPECT_EQ(*string_arg(Payload(json(R"({"path":"/a","path":"/b"})")), "path", "read_text_file"), "/b");
    const std::string missing =
        R"(error "invalid args `path` for command `read_text_file`: command read_text_file missing required key path")";
    // An array payload has no keys, so it gives the same text as an object without "path".
    EXPECT_EQ(error_text(string_arg(Payload(Value::object()), "path", "read_text_file")), missing);
    EXPECT_EQ(error_text(string_arg(Payload(Value::array()), "path", "read_text_file")), missing);
    EXPECT_EQ(
        error_text(string_arg(Payload(json(R"({"path":3})")), "path", "read_text_file")),
        R"(error "invalid args `path` for command `read_text_file`: invalid type: integer `3`, expected a string")");
    EXPECT_EQ(
        error_text(string_arg(Payload(RawBytes{1}), "path", "read_text_file")),
        R"(error "invalid args `path` for command `read_text_file`: command read_text_file expected a value for key )"
        R"(path but the IPC call used a bytes payload")");
}

TEST(CommandTable, FirstRegistrationWins) {
    CommandTable table;
    EXPECT_TRUE(table.add("a", Mode::Sync,
                          [](const Payload&, AppHandle&) -> CommandResult { return Value::from_u64(1); }));
    // The second add() is refused as a whole: the entry keeps the first mode as well as the first
    // handler.
    EXPECT_FALSE(table.add("a", Mode::Async,
                           [](const Payload&, AppHandle&) -> CommandResult { return Value::from_u64(2); }));
    // find() returns null for an unknown name, so this stops the test before the pointer is used.
    ASSERT_NE(table.find("a"), nullptr);
    EXPECT_EQ(table.find("a")->mode, Mode::Sync);
    EXPECT_EQ(table.find("b"), nullptr);
}

TEST(CommandTable, AsyncCommandsAnswerFromTheirTask) {
    CommandTable table;
    table.add("later", Mode::Async,
              [](const Payload& a, AppHandle&) -> CommandResult { return std::get<Value>(a); });
    FakeApp app;
    ManualExecutor tasks;
    std::optional<std::string> answer;
    // True means only that the name was found; the answer is still to come.
    EXPECT_TRUE(table.invoke("later", Value::from_string("x"), app, tasks,
                             [&](CommandResult r) { answer = answer_text(r); }));
    EXPECT_FALSE(answer);
    // One task was queued, and running it here calls the handler and then the reply.
    EXPECT_EQ(tasks.run_all(), 1u);
    EXPECT_EQ(answer, R"("x")");
    // For an unknown name invoke() returns false and leaves the reply uncalled, so the caller has
    // to give the "not found" answer.
    EXPECT_FALSE(table.invoke("none", Value(), app, tasks,
                              [&](CommandResult) { FAIL() << "unknown names are not answered"; }));
}

}  // namespace
}  // namespace qnly::context
