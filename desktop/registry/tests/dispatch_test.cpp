// Finding a command by name, and where and when it runs: synchronous commands
// answer before the call returns, asynchronous ones from their own task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "desktop/context/permissions.hpp"
#include "desktop/context/thread_pool.hpp"
#include "desktop/registry/command.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/registry/tests/fakes.hpp"

namespace {

using namespace qnly::registry;
using qnly::context::CommandTable;
using qnly::context::Mode;
using qnly::context::Payload;
using qnly::context::RawBytes;
using registry_test::FakeApp;
using registry_test::ManualExecutor;

TEST(RegistryLookup, EveryRegisteredNameFindsItsOwnRow) {
    std::set<std::string_view> names;
    for (const Entry& e : commands()) {
        EXPECT_EQ(find(e.name), &e) << e.name;
        names.insert(e.name);
    }
    const std::set<std::string_view> expected = {
        "is_prod",
        "settings_get_lang",
        "settings_update_lang",
        "settings_get_mode",
        "settings_update_mode",
        "settings_get_qhubs",
        "settings_update_qhub",
        "settings_delete_qhub",
        "settings_get_font_size",
        "settings_update_font_size",
        "settings_get_blocks_dir",
        "settings_update_blocks_dir",
        "settings_get_logger_verbose",
        "settings_update_logger_verbose",
        "settings_export_storage",
        "settings_import_storage",
        "settings_clear_storage",
        "save_block",
        "compile_code",
        "check_block_descriptor",
        "get_servers",
    };
    EXPECT_EQ(names, expected);
    // Every command registered so far runs on the calling thread.
    for (const Entry& e : commands())
        EXPECT_EQ(e.mode, Mode::Sync) << e.name;
}

TEST(RegistryLookup, NamesMatchOnlyByteForByte) {
    using namespace std::string_view_literals;
    const std::string_view unknown[] = {
        ""sv,
        "is_pro"sv,
        "is_prodd"sv,
        "IS_PROD"sv,
        "Is_prod"sv,
        " is_prod"sv,
        "is_prod "sv,
        "is_prod\n"sv,
        "is_prod\0"sv,
        "\0is_prod"sv,
        "is-prod"sv,
        "settings_get_lan"sv,
        "settings_get_langs"sv,
        "Settings_get_lang"sv,
        "settings_get_data_dir"sv,  // waits for the session
        "plugin:is_prod"sv,
        "settings"sv,                           // 8 bytes
        "settings_update_logger_verbosee"sv,    // 31 bytes
        "settings_update_logger_verboseee"sv,   // 32 bytes
        "settings_update_logger_verboseeee"sv,  // 33 bytes
        "settings_update_logger_verboseeeee"sv,
        "\xff\xfe\xfd\xfc\xfb\xfa\xf9"sv,
    };
    for (std::string_view name : unknown)
        EXPECT_EQ(find(name), nullptr) << name;
}

TEST(RegistryInvoke, UnknownNameIsDroppedUnanswered) {
    FakeApp app;
    ManualExecutor tasks;
    int answers = 0;
    EXPECT_FALSE(invoke("IS_PROD", Json::object(), app, tasks, [&](CommandResult) { ++answers; }));
    EXPECT_FALSE(invoke("", Json::object(), app, tasks, [&](CommandResult) { ++answers; }));
    tasks.run_all();
    EXPECT_EQ(answers, 0);
}

TEST(RegistryInvoke, IsProdAnswersTrueWhateverThePayload) {
    FakeApp app;
    ManualExecutor tasks;
    for (Payload payload :
         {Payload(Json::object()), Payload(Json::parse(R"({"x": [1]})")), Payload(Json(nullptr)),
          Payload(Json::array()), Payload(RawBytes{0, 255})}) {
        std::optional<CommandResult> answer;
        ASSERT_TRUE(invoke("is_prod", std::move(payload), app, tasks,
                           [&](CommandResult r) { answer = r; }));
        ASSERT_TRUE(answer.has_value()) << "answered before invoke returned";
        ASSERT_TRUE(*answer);
        EXPECT_EQ(**answer, Json(true));
    }
    EXPECT_TRUE(tasks.queue.empty());
}

TEST(RegistryInvoke, SettingsCommandWithoutItsServiceIsRefused) {
    FakeApp app;
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    ASSERT_TRUE(invoke("settings_update_lang", Json::parse(R"({"lang": "en"})"), app, tasks,
                       [&](CommandResult r) { answer = r; }));
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(
        answer->error(),
        Json("state not managed for field `state` on command `settings_update_lang`. You must "
             "call `.manage()` before using this command"));
}

// Asynchronous rows of a test table: nothing of them runs before their task.
std::atomic<int> g_runs{0};
std::string stamp(std::string text) {
    ++g_runs;
    return text;
}

constexpr std::array kAsync = {
    command<"async_echo", Mode::Async, &stamp, Arg<"text", std::string>>(),
    command<"sync_echo", Mode::Sync, &stamp, Arg<"text", std::string>>(),
};

TEST(RegistryInvoke, AsynchronousCommandRunsAndAnswersFromItsTask) {
    FakeApp app;
    ManualExecutor tasks;
    g_runs = 0;
    std::vector<std::string> answers;
    auto record = [&](CommandResult r) {
        answers.push_back(r ? r->get<std::string>() : "error: " + r.error().dump());
    };
    {
        Payload first = Json::parse(R"({"text": "first"})");
        run_entry(kAsync[0], std::move(first), app, tasks, record);
    }  // the task owns its payload
    run_entry(kAsync[0], Json::parse(R"({"text": "second"})"), app, tasks, record);
    run_entry(kAsync[0], Json::object(), app, tasks, record);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(g_runs, 0);
    ASSERT_EQ(tasks.queue.size(), 3u);

    // Answers come in the order the tasks finish, not the order of the calls.
    tasks.run(1);
    tasks.run(0);
    tasks.run(0);
    EXPECT_THAT(
        answers,
        ::testing::ElementsAre(
            "second", "first",
            "error: \"invalid args `text` for command `async_echo`: command async_echo missing "
            "required key text\""));
    EXPECT_EQ(g_runs, 2);
}

TEST(RegistryInvoke, SynchronousCommandAnswersBeforeReturning) {
    FakeApp app;
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    run_entry(kAsync[1], Json::parse(R"({"text": "now"})"), app, tasks,
              [&](CommandResult r) { answer = r; });
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, Json("now"));
    EXPECT_TRUE(tasks.queue.empty());
}

// The registry inside the framework's own dispatcher.
class RegistryInFramework : public ::testing::Test {
  protected:
    RegistryInFramework()
        : workers_(2),
          dispatcher_(table_, plugins_, qnly::context::Capability::resolved(), app_, workers_,
                      main_) {
        EXPECT_TRUE(install(table_));
        for (const Entry& e : kAsync)
            table_.add(std::string(e.name), e.mode,
                       [&e, this](const Payload& p, qnly::context::AppHandle& a) {
                           ran_on_ = std::this_thread::get_id();
                           return e.run(e.name, p, a);
                       });
    }

    std::optional<CommandResult> call(std::string name, Payload payload) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(std::move(name), std::move(payload), {},
                             [&](CommandResult r) { answer = std::move(r); });
        for (int i = 0; !answer && i < 5000; ++i) {
            if (main_.run_queued() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer;
    }

    struct MainQueue final : qnly::context::Executor {
        void post(std::function<void()> work) override {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(work));
        }
        std::size_t run_queued() {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                batch.swap(queue);
            }
            for (auto& w : batch)
                w();
            return batch.size();
        }
        std::mutex mutex;  // guards queue
        std::deque<std::function<void()>> queue;
    };

    CommandTable table_, plugins_;
    FakeApp app_;
    MainQueue main_;
    qnly::context::ThreadPool workers_;
    qnly::context::Dispatcher dispatcher_;
    std::thread::id ran_on_;
};

TEST_F(RegistryInFramework, InstallPutsEveryRowIntoTheTableOnce) {
    for (const Entry& e : commands()) {
        const auto* cmd = table_.find(e.name);
        ASSERT_NE(cmd, nullptr) << e.name;
        EXPECT_EQ(cmd->mode, e.mode);
    }
    EXPECT_FALSE(install(table_)) << "a second install must not replace the first";
}

TEST_F(RegistryInFramework, UnknownNameIsRejectedByTheFramework) {
    for (std::string name : {"Is_prod", "is_prod ", "", "settings_update_logger_verboseee"}) {
        auto answer = call(name, Json::object());
        ASSERT_TRUE(answer && !*answer) << name;
        EXPECT_EQ(answer->error(), Json("Command " + name + " not found"));
    }
}

TEST_F(RegistryInFramework, SyncRunsOnTheCallingThreadAndAsyncOnAWorker) {
    auto now = call("sync_echo", Json::parse(R"({"text": "a"})"));
    ASSERT_TRUE(now && *now);
    EXPECT_EQ(ran_on_, std::this_thread::get_id());

    auto later = call("async_echo", Json::parse(R"({"text": "b"})"));
    ASSERT_TRUE(later && *later);
    EXPECT_EQ(**later, Json("b"));
    EXPECT_NE(ran_on_, std::this_thread::get_id());

    auto prod = call("is_prod", RawBytes{1});
    ASSERT_TRUE(prod && *prod);
    EXPECT_EQ(**prod, Json(true));
}

}  // namespace
