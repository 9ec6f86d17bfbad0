#include "desktop/context/dispatch.hpp"
#include "desktop/context/tests/fakes.hpp"
#include "desktop/context/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace qnly::context {
namespace {
using testing::QueueExecutor;
using testing::RecordingApp;

// A dispatcher over a small command table; the main thread is the test's own.
class Dispatch : public ::testing::Test {
protected:
    Dispatch() : workers_(2), dispatcher_(commands_, plugins_, Capability::resolved(), app_, workers_, main_) {
        commands_.add("echo", Mode::Sync, [](const Payload& a, AppHandle&) -> CommandResult {
            return std::get<Json>(a);
        });
        commands_.add("fail_object", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
            return std::unexpected(Json{{"kind", "other"}, {"message", "session not initialized"}});
        });
        commands_.add("fail_text", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
            return std::unexpected(Json("invalid args `id` for command `fail_text`: missing"));
        });
        commands_.add("throws", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult {
            throw std::runtime_error("kaboom");
        });
        commands_.add("where", Mode::Async, [this](const Payload&, AppHandle&) -> CommandResult {
            worker_thread_ = std::this_thread::get_id();
            return Json("done");
        });
        commands_.add("async_fail", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult {
            return std::unexpected(Json{{"kind", "problem"}, {"message", {{"status", 401}}}});
        });
        commands_.add("async_throws", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult {
            throw 42;
        });
        commands_.add("raw_size", Mode::Sync, [](const Payload& a, AppHandle&) -> CommandResult {
            if (auto* raw = std::get_if<RawBytes>(&a)) return Json(raw->size());
            return std::unexpected(Json("not raw"));
        });
        plugins_.add("plugin:window|minimize", Mode::Sync, [this](const Payload&, AppHandle&) -> CommandResult {
            ++minimized_;
            return Json(nullptr);
        });
        plugins_.add("plugin:window|set_background_color", Mode::Sync,
                     [this](const Payload&, AppHandle&) -> CommandResult {
                         ++coloured_;
                         return Json(nullptr);
                     });
    }

    // Answer of one call, pumping the main queue until it arrives.
    std::optional<CommandResult> call(std::string name, Payload args = Json::object(), Caller caller = {}) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(std::move(name), std::move(args), caller, [&](CommandResult r) {
            reply_thread_ = std::this_thread::get_id();
            answer = std::move(r);
        });
        for (int i = 0; !answer && i < 2000; ++i) {
            if (main_.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer;
    }

    CommandTable commands_, plugins_;
    RecordingApp app_;
    QueueExecutor main_;
    ThreadPool workers_;
    Dispatcher dispatcher_;
    std::thread::id worker_thread_, reply_thread_;
    int minimized_ = 0, coloured_ = 0;
};

TEST_F(Dispatch, SyncCommandsAnswerWithTheirResultOrExactError) {
    EXPECT_EQ(*call("echo", Json{{"a", 1}, {"b", {true, "x"}}}), (Json{{"a", 1}, {"b", {true, "x"}}}));
    EXPECT_EQ(call("fail_object")->error(), (Json{{"kind", "other"}, {"message", "session not initialized"}}));
    EXPECT_EQ(call("fail_text")->error(), Json("invalid args `id` for command `fail_text`: missing"));
}

TEST_F(Dispatch, SyncCommandsAnswerBeforeDispatchReturns) {
    bool answered = false;
    dispatcher_.dispatch("echo", Json(1), {}, [&](CommandResult) { answered = true; });
    EXPECT_TRUE(answered);
}

TEST_F(Dispatch, UnknownNamesAreNotFoundExactlyAsReceived) {
    for (std::string name : {"nope", "Echo", " echo", "echo ", "", "plugin_window|minimize"})
        EXPECT_EQ(call(name)->error(), Json("Command " + name + " not found")) << name;
}

TEST_F(Dispatch, ApplicationCommandsPassNoPermissionCheck) {
    EXPECT_EQ(*call("echo", Json(5), Caller{"other", false}), Json(5));
}

TEST_F(Dispatch, FrameworkCallsAreCheckedAgainstTheCapability) {
    EXPECT_EQ(*call("plugin:window|minimize"), Json(nullptr));
    EXPECT_EQ(minimized_, 1);
    EXPECT_EQ(call("plugin:window|set_background_color")->error(),
              Json("Command plugin:window|set_background_color not allowed by ACL"));
    EXPECT_EQ(coloured_, 0);  // refused before any handler runs
    EXPECT_EQ(call("plugin:window|minimize", Json::object(), Caller{"other", true})->error(),
              Json("Command plugin:window|minimize not allowed by ACL"));
    EXPECT_EQ(minimized_, 1);
    // Granted but not provided by this layer.
    EXPECT_EQ(call("plugin:menu|append")->error(), Json("Command plugin:menu|append not found"));
}

TEST_F(Dispatch, ExceptionsBecomeErrorAnswers) {
    EXPECT_EQ(call("throws")->error(), Json("command throws failed: kaboom"));
    EXPECT_EQ(call("async_throws")->error(), Json("command async_throws failed"));
}

TEST_F(Dispatch, AsyncCommandsRunOnAWorkerAndAnswerOnTheMainThread) {
    bool answered = false;
    std::optional<CommandResult> answer;
    dispatcher_.dispatch("where", Json::object(), {}, [&](CommandResult r) {
        answered = true;
        reply_thread_ = std::this_thread::get_id();
        answer = std::move(r);
    });
    EXPECT_FALSE(answered);  // nothing answers outside the main loop
    for (int i = 0; !answered && i < 2000; ++i)
        if (main_.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(answer);
    EXPECT_EQ(**answer, Json("done"));
    EXPECT_NE(worker_thread_, std::this_thread::get_id());
    EXPECT_EQ(reply_thread_, std::this_thread::get_id());
    EXPECT_EQ(call("async_fail")->error(), (Json{{"kind", "problem"}, {"message", {{"status", 401}}}}));
}

TEST_F(Dispatch, SyncAnswersKeepTheOrderOfTheCalls) {
    std::vector<int> order;
    for (int i = 0; i < 1000; ++i)
        dispatcher_.dispatch("echo", Json(i), {}, [&](CommandResult r) { order.push_back(r->get<int>()); });
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(Dispatch, RawPayloadsReachTheHandler) {
    EXPECT_EQ(*call("raw_size", RawBytes{1, 2, 3}), Json(3));
}

TEST(Envelope, CarriesTheValueOrTheExactError) {
    EXPECT_EQ(envelope_text(CommandResult(Json{{"x", 1}})), R"({"ok":true,"value":{"x":1}})");
    EXPECT_EQ(envelope_text(CommandResult(Json(nullptr))), R"({"ok":true,"value":null})");
    EXPECT_EQ(envelope_text(CommandResult(std::unexpected(Json("boom")))), R"({"ok":false,"error":"boom"})");
    EXPECT_EQ(envelope_text(CommandResult(std::unexpected(Json{{"kind", "other"}, {"message", "m"}}))),
              R"({"ok":false,"error":{"kind":"other","message":"m"}})");
    // Text that is not UTF-8 is replaced, never thrown on.
    EXPECT_EQ(envelope_text(CommandResult(Json(std::string("a\xFFz")))), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBDz\"}");
}

TEST(Message, ParsesCommandWithJsonOrRawArguments) {
    auto m = parse_message(R"({"cmd":"users_get_users","args":{"id":"x"}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, "users_get_users");
    EXPECT_EQ(std::get<Json>(m->args), (Json{{"id", "x"}}));

    auto raw = parse_message(R"({"cmd":"upload","raw":"AAEC/w=="})");
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::get<RawBytes>(raw->args), (RawBytes{0, 1, 2, 255}));

    auto bare = parse_message(R"({"cmd":"is_prod"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::get<Json>(bare->args).is_null());

    for (std::string_view bad : {"", "[]", "\"x\"", "{}", R"({"cmd":1})", R"({"cmd":"a","raw":"@@@@"})",
                                 R"({"cmd":"a","raw":"AAE"})", R"({"cmd":"a","raw":5})", "{\"cmd\":"})
        EXPECT_FALSE(parse_message(bad)) << bad;
}

TEST(Base64, DecodesPaddingAndRefusesGarbage) {
    EXPECT_EQ(*base64_decode(""), RawBytes{});
    EXPECT_EQ(*base64_decode("TQ=="), (RawBytes{'M'}));
    EXPECT_EQ(*base64_decode("TWE="), (RawBytes{'M', 'a'}));
    EXPECT_EQ(*base64_decode("TWFu"), (RawBytes{'M', 'a', 'n'}));
    for (std::string_view bad : {"T", "TQ=", "T===", "TQ==TQ==", "TW=u", "TW!u"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Arguments, StringArgumentTexts) {
    EXPECT_EQ(*string_arg(Payload(Json{{"path", "/a"}}), "path", "read_text_file"), "/a");
    EXPECT_EQ(string_arg(Payload(Json::object()), "path", "read_text_file").error(),
              Json("invalid args `path` for command `read_text_file`: command read_text_file missing required key path"));
    EXPECT_EQ(string_arg(Payload(Json::array()), "path", "read_text_file").error(),
              Json("invalid args `path` for command `read_text_file`: command read_text_file missing required key path"));
    EXPECT_EQ(string_arg(Payload(Json{{"path", 3}}), "path", "read_text_file").error(),
              Json("invalid args `path` for command `read_text_file`: invalid type: number, expected a string"));
    EXPECT_EQ(string_arg(Payload(RawBytes{1}), "path", "read_text_file").error(),
              Json("invalid args `path` for command `read_text_file`: command read_text_file expected a value for key "
                   "path but the IPC call used a bytes payload"));
}

TEST(CommandTable, FirstRegistrationWins) {
    CommandTable table;
    EXPECT_TRUE(table.add("a", Mode::Sync, [](const Payload&, AppHandle&) -> CommandResult { return Json(1); }));
    EXPECT_FALSE(table.add("a", Mode::Async, [](const Payload&, AppHandle&) -> CommandResult { return Json(2); }));
    ASSERT_NE(table.find("a"), nullptr);
    EXPECT_EQ(table.find("a")->mode, Mode::Sync);
    EXPECT_EQ(table.find("b"), nullptr);
}

TEST(ThreadPool, RunsEverythingQueuedBeforeItStops) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(3);
        for (int i = 0; i < 500; ++i) pool.post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 500);
}

}  // namespace
}  // namespace qnly::context
