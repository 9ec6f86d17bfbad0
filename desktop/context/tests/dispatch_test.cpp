/*
 * Sends calls through a dispatcher and reads the answers back as text. Names starting with
 * `plugin:` are checked against the capability and looked up in the plugin table; other names go
 * to the invoke callback, here a plain command table. Synchronous commands reply inside
 * dispatch(), while asynchronous ones run on a two-worker pool and leave their reply in a manual
 * main queue, which a test must pump to see it. Handlers and replies leave counters and thread ids
 * in the fixture for the tests to compare. The last test builds its own dispatcher to hold a reply
 * beyond the call.
 */
#include "desktop/context/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "commons/concurrency/thread_pool.hpp"
#include "testkit/app/fake_app.hpp"

namespace qnly::context {
namespace {
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::app::ManualExecutor;

// A dispatcher whose commands come from a small table (as the test window's
// do), its tasks on a real runtime; the main thread is the test's own.
class Dispatch : public ::testing::Test {
  protected:
    // The tables are still empty when the dispatcher is built and are filled in the body below.
    // The callback captures `this`, so it looks names up in commands_ at call time and finds the
    // later entries.
    Dispatch()
        : runtime_(2),
          tasks_(runtime_),
          dispatcher_(
              [this](std::string_view name, Payload payload, AppHandle& app, Reply reply) {
                  // The bool from invoke() is passed on: false means the table has no such name,
                  // and the dispatcher then answers with the "not found" text itself.
                  return commands_.invoke(name, std::move(payload), app, tasks_, std::move(reply));
              },
              plugins_, Capability::resolved(), app_, tasks_, main_) {
        // Takes JSON arguments only: std::get throws std::bad_variant_access if the payload holds
        // RawBytes.
        commands_.add("echo", Mode::Sync,
                      [](const Payload& a, AppHandle&) -> CommandResult { return std::get<Value>(a); });
        commands_.add("fail_object", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
            return std::unexpected(json(R"({"kind":"other","message":"session not initialized"})"));
        });
        commands_.add("fail_text", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
            return text_error("invalid args `id` for command `fail_text`: missing");
        });
        commands_.add("throws", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
            throw std::runtime_error("kaboom");
        });
        // Writes worker_thread_ on a pool thread; the test reads it only after the answer has
        // arrived.
        commands_.add("where", Mode::Async, [this](const Payload&, AppHandle&) -> CommandResult {
            worker_thread_ = std::this_thread::get_id();
            return Value::from_string("done");
        });
        commands_.add("async_fail", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult {
            return std::unexpected(json(R"({"kind":"problem","message":{"status":401}})"));
        });
        // Throws an int, which is no std::exception and has no what(), so the expected answer ends
        // at "failed" with no reason after it.
        commands_.add("async_throws", Mode::Async,
                      [](const Payload&, AppHandle&) -> CommandResult { throw 42; });
        commands_.add("raw_size", Mode::Sync, [](const Payload& a, AppHandle&) -> CommandResult {
            if (auto* raw = std::get_if<RawBytes>(&a)) return Value::from_u64(raw->size());
            return text_error("not raw");
        });
        plugins_.add("plugin:window|minimize", Mode::Sync,
                     [this](const Payload&, AppHandle&) -> CommandResult {
                         ++minimized_;
                         return Value();
                     });
        // Has a handler but no grant, so a call to it must be refused, which differs from the "not
        // found" of a name without a handler.
        plugins_.add("plugin:window|set_background_color", Mode::Sync,
                     [this](const Payload&, AppHandle&) -> CommandResult {
                         ++coloured_;
                         return Value();
                     });
    }
    // This body runs before any member is destroyed, so the pool is shut down while the tables,
    // the app and the main queue that its tasks refer to still exist.
    ~Dispatch() override { runtime_.shutdown(); }

    // Answer of one call as text, running the main queue until it arrives.
    std::string call(std::string name, Payload args = Value::object(), Caller caller = {}) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(std::move(name), std::move(args), caller, [&](CommandResult r) {
            reply_thread_ = std::this_thread::get_id();
            answer = std::move(r);
        });
        // A synchronous command has already answered here and skips the loop. Otherwise up to 2000
        // turns are made, each sleeping 1 ms only if nothing was queued, so a lost reply ends as
        // "no answer" after some two seconds instead of a hang.
        for (int i = 0; !answer && i < 2000; ++i) {
            if (main_.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer ? answer_text(*answer) : "no answer";
    }

    // Members are built in this order whatever the initializer list says. dispatcher_ takes
    // plugins_, app_, tasks_ and main_, and tasks_ takes runtime_, so it has to stay below them
    // all.
    CommandTable commands_, plugins_;
    FakeApp app_;
    ManualExecutor main_;
    commons::concurrency::ThreadPool runtime_;
    RuntimeExecutor tasks_;
    Dispatcher dispatcher_;
    std::thread::id worker_thread_, reply_thread_;
    int minimized_ = 0, coloured_ = 0;
};

// The echoed object keeps "b" before "a", so keys are not sorted on the way. An error object stays
// an object and an error text becomes a JSON string, both behind the "error " prefix of
// answer_text.
TEST_F(Dispatch, SyncCommandsAnswerWithTheirResultOrExactError) {
    EXPECT_EQ(call("echo", json(R"({"b":1,"a":[true,"x"]})")), R"({"b":1,"a":[true,"x"]})");
    EXPECT_EQ(call("fail_object"), R"(error {"kind":"other","message":"session not initialized"})");
    EXPECT_EQ(call("fail_text"), R"(error "invalid args `id` for command `fail_text`: missing")");
}

// The main queue is never pumped here, so the flag can only be set by a reply made inside
// dispatch().
TEST_F(Dispatch, SyncCommandsAnswerBeforeDispatchReturns) {
    bool answered = false;
    dispatcher_.dispatch("echo", Value::from_u64(1), {}, [&](CommandResult) { answered = true; });
    EXPECT_TRUE(answered);
}

// Names are compared byte for byte: case, surrounding spaces and the empty name all count.
// "plugin_window|minimize" has an underscore where the colon should be, so it is treated as an
// application command and gets "not found", not the ACL refusal.
TEST_F(Dispatch, UnknownNamesAreNotFoundExactlyAsReceived) {
    for (std::string name : {"nope", "Echo", " echo", "echo ", "", "plugin_window|minimize"})
        EXPECT_EQ(call(name), "error \"Command " + name + " not found\"") << name;
}

// This caller has the wrong window and is not local, and either would refuse a `plugin:` call.
TEST_F(Dispatch, ApplicationCommandsPassNoPermissionCheck) {
    EXPECT_EQ(call("echo", Value::from_u64(5), Caller{"other", false}), "5");
}

// Covers the three outcomes: granted with a handler runs, not granted is refused, granted without
// a handler is not found. The default Caller of call() passes the check.
TEST_F(Dispatch, FrameworkCallsAreCheckedAgainstTheCapability) {
    EXPECT_EQ(call("plugin:window|minimize"), "null");
    EXPECT_EQ(minimized_, 1);
    EXPECT_EQ(call("plugin:window|set_background_color"),
              R"(error "Command plugin:window|set_background_color not allowed by ACL")");
    EXPECT_EQ(coloured_, 0);  // refused before any handler runs
    EXPECT_EQ(call("plugin:window|minimize", Value::object(), Caller{"other", true}),
              R"(error "Command plugin:window|minimize not allowed by ACL")");
    // Still 1 from the first call: the refusal for the other window came before the handler.
    EXPECT_EQ(minimized_, 1);
    // Granted but not provided by this layer.
    EXPECT_EQ(call("plugin:menu|append"), R"(error "Command plugin:menu|append not found")");
}

TEST_F(Dispatch, ExceptionsBecomeErrorAnswers) {
    EXPECT_EQ(call("throws"), R"(error "command throws failed: kaboom")");
    EXPECT_EQ(call("async_throws"), R"(error "command async_throws failed")");
}

TEST_F(Dispatch, AsyncCommandsRunOnTheRuntimeAndAnswerOnTheMainThread) {
    bool answered = false;
    std::optional<CommandResult> answer;
    dispatcher_.dispatch("where", Value::object(), {}, [&](CommandResult r) {
        answered = true;
        reply_thread_ = std::this_thread::get_id();
        answer = std::move(r);
    });
    // Holds even if the worker has already finished, because its reply waits in main_ until this
    // thread pumps it; the check therefore does not depend on timing.
    EXPECT_FALSE(answered);  // nothing answers outside the main loop
    for (int i = 0; !answered && i < 2000; ++i)
        if (main_.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_text(*answer), R"("done")");
    // Handler and reply run on different threads: the first on a pool worker, the second on the
    // thread that pumps main_, which is this one.
    EXPECT_NE(worker_thread_, std::this_thread::get_id());
    EXPECT_EQ(reply_thread_, std::this_thread::get_id());
    EXPECT_EQ(call("async_fail"), R"(error {"kind":"problem","message":{"status":401}})");
}

// Each reply runs within its own dispatch(), so call i appends i at index i and all 1000 are there
// without pumping the main queue.
TEST_F(Dispatch, SyncAnswersKeepTheOrderOfTheCalls) {
    std::vector<std::uint64_t> order;
    for (std::uint64_t i = 0; i < 1000; ++i)
        dispatcher_.dispatch("echo", Value::from_u64(i), {},
                             [&](CommandResult r) { order.push_back(r->as_u64()); });
    ASSERT_EQ(order.size(), 1000u);
    for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

// The handler sees the three bytes as RawBytes and answers their count; a payload turned into JSON
// on the way would give the "not raw" error.
TEST_F(Dispatch, RawPayloadsReachTheHandler) { EXPECT_EQ(call("raw_size", RawBytes{1, 2, 3}), "3"); }

TEST(DispatchReply, AnswersGivenLaterOnTheMainThreadAreStillPosted) {
    // A handler that keeps the reply and answers from a later main-loop turn.
    Reply kept;
    FakeApp app;
    ManualExecutor main, tasks;
    CommandTable plugins;
    // Returning true claims the name although no answer exists yet, so the dispatcher does not add
    // a "not found" answer of its own.
    Dispatcher dispatcher(
        [&](std::string_view, Payload, AppHandle&, Reply reply) {
            kept = std::move(reply);
            return true;
        },
        plugins, Capability::resolved(), app, tasks, main);
    std::optional<std::string> answer;
    dispatcher.dispatch("later", Value(), {}, [&](CommandResult r) { answer = answer_text(r); });
    ASSERT_TRUE(kept);
    kept(Value::from_bool(true));
    EXPECT_FALSE(answer);  // posted, not run inside the caller's turn
    main.run_all();
    EXPECT_EQ(answer, "true");
}

}  // namespace
}  // namespace qnly::context
