// Finding a command by name, and where and when it runs: synchronous commands
// answer before the call returns, asynchronous ones from their own task on the
// start-up runtime, through the same dispatcher the window and the bridge use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commons/concurrency/thread_pool.hpp"
#include "desktop/context/dispatch.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/registry/command.hpp"
#include "desktop/registry/registry.hpp"
#include "testkit/app/fake_app.hpp"

namespace {

using namespace qnly::registry;
using qnly::context::CommandResult;
using qnly::context::Lane;
using qnly::context::Mode;
using qnly::context::Payload;
using qnly::context::RawBytes;
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::app::ManualExecutor;

TEST(RegistryLookup, EveryRegisteredNameFindsItsOwnRow) {
    // Which names there are is held against the page's command map by the
    // bridge's command-map test; here each finds its row and runs where it should.
    for (const Entry& e : commands()) EXPECT_EQ(find(e.name), &e) << e.name;
    // The module writes and the identity commands talk to the hub: each runs as a task.
    const std::set<std::string_view> hub_tasks = {
        "modules_write_register",
        "modules_write_config",
        "modules_update_register_name",
        "modules_update_label",
        "modules_reboot",
        "modules_locate",
        "modules_get_cloud_telemetry",
        "users_get_users",
        "users_add_user",
        "users_delete_user",
        "users_update_user_flags",
        "users_update_user_disp_name",
        "users_update_user_password",
        "users_update_user_groups",
        "users_generate_token",
        "users_get_groups",
        "users_add_group",
        "users_update_group_name",
        "users_update_group_policies",
        "users_delete_group",
        "users_get_roles",
        "users_get_labels",
        "users_add_label",
        "users_update_label_description",
        "users_delete_label",
    };
    // The logic page's tasks.
    const std::set<std::string_view> logic_tasks = {
        "logic_get",
        "logic_set_full_config",
        "logic_synchronize",
        "logic_execute",
        "logic_execute_all_constant_blocks",
        "logic_deploy_start",
        "logic_deploy_config",
        "logic_deploy_programs",
        "logic_deploy_end",
    };
    // The hub connection: the four connects run as tasks.
    const std::set<std::string_view> connection_tasks = {
        "qhub_connect",
        "qhub_signin",
        "qhub_cloud_connect",
        "qhub_reconnect",
    };
    // The block editor's compile and check, the firmware server exchanges, the
    // events fetch and the hub commands run as tasks; every other command
    // registered so far runs on the calling thread.
    for (const Entry& e : commands()) {
        const bool task = e.name == "compile_code" || e.name == "check_block_descriptor" ||
                          e.name == "refresh_firmware" || e.name == "update_firmware" ||
                          e.name == "events_get_all" || hub_tasks.contains(e.name) ||
                          e.name.starts_with("logic_config_") || e.name == "modules_get_timezones" ||
                          logic_tasks.contains(e.name) || connection_tasks.contains(e.name);
        EXPECT_EQ(e.mode, task ? Mode::Async : Mode::Sync) << e.name;
    }
}

TEST(RegistryLookup, EveryTaskWaitsOnItsOwnLane) {
    // These wait on nothing outside the process: the runtime's workers.
    const std::set<std::string_view> local = {
        "compile_code",
        "check_block_descriptor",
        "logic_set_full_config",
        "logic_execute",
        "logic_execute_all_constant_blocks",
    };
    const std::set<std::string_view> connects = {
        "qhub_connect",
        "qhub_signin",
        "qhub_cloud_connect",
        "qhub_reconnect",
    };
    // Every other task may wait on the hub, the firmware server or git (the
    // library's sync): the remote lane, so that no stall holds a worker.
    std::size_t tasks = 0;
    for (const Entry& e : commands()) {
        if (e.mode != Mode::Async) continue;
        ++tasks;
        EXPECT_TRUE(e.lane_named) << e.name;
        const Lane want = local.contains(e.name)      ? Lane::Local
                          : connects.contains(e.name) ? Lane::Connect
                                                      : Lane::Remote;
        EXPECT_EQ(e.lane, want) << e.name;
    }
    EXPECT_GT(tasks, local.size() + connects.size());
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
        "settings_get_data_di"sv,
        "plugin:is_prod"sv,
        "settings"sv,                           // 8 bytes
        "settings_update_logger_verbosee"sv,    // 31 bytes
        "settings_update_logger_verboseee"sv,   // 32 bytes
        "settings_update_logger_verboseeee"sv,  // 33 bytes
        "settings_update_logger_verboseeeee"sv,
        "\xff\xfe\xfd\xfc\xfb\xfa\xf9"sv,
    };
    for (std::string_view name : unknown) EXPECT_EQ(find(name), nullptr) << name;
}

TEST(RegistryInvoke, UnknownNameIsDroppedUnanswered) {
    FakeApp app;
    ManualExecutor tasks;
    int answers = 0;
    EXPECT_FALSE(invoke("IS_PROD", Value::object(), app, tasks, [&](CommandResult) { ++answers; }));
    EXPECT_FALSE(invoke("", Value::object(), app, tasks, [&](CommandResult) { ++answers; }));
    tasks.run_all();
    EXPECT_EQ(answers, 0);
}

TEST(RegistryInvoke, IsProdAnswersTrueWhateverThePayload) {
    FakeApp app;
    ManualExecutor tasks;
    for (Payload payload : {Payload(Value::object()), Payload(json(R"({"x": [1]})")), Payload(Value()),
                            Payload(Value::array()), Payload(RawBytes{0, 255})}) {
        std::optional<CommandResult> answer;
        ASSERT_TRUE(invoke("is_prod", std::move(payload), app, tasks, [&](CommandResult r) { answer = r; }));
        ASSERT_TRUE(answer.has_value()) << "answered before invoke returned";
        EXPECT_EQ(answer_text(*answer), "true");
    }
    EXPECT_EQ(tasks.pending(), 0u);
}

TEST(RegistryInvoke, SettingsCommandWithoutItsServiceIsRefused) {
    FakeApp app;
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    ASSERT_TRUE(invoke("settings_update_lang", json(R"({"lang": "en"})"), app, tasks,
                       [&](CommandResult r) { answer = r; }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_text(*answer),
              "error \"state not managed for field `state` on command `settings_update_lang`. You "
              "must call `.manage()` before using this command\"");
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

// Remembers the lane of each post and runs it at once.
class LaneRecorder final : public qnly::context::Executor {
  public:
    void post(std::function<void()> work) override { post_on(Lane::Local, std::move(work)); }
    void post_on(Lane lane, std::function<void()> work) override {
        lanes.push_back(lane);
        work();
    }
    std::vector<Lane> lanes;
};

constexpr std::array kLanes = {
    command<"bare_async", Mode::Async, &stamp, Arg<"text", std::string>>(),
    command<"on_local", Lane::Local, &stamp, Arg<"text", std::string>>(),
    command<"on_remote", Lane::Remote, &stamp, Arg<"text", std::string>>(),
    command<"on_connect", Lane::Connect, &stamp, Arg<"text", std::string>>(),
    command<"on_caller", Mode::Sync, &stamp, Arg<"text", std::string>>(),
};

TEST(RegistryInvoke, ATaskIsPostedOnItsRowsLaneAndAnswersAsAnyOther) {
    FakeApp app;
    LaneRecorder tasks;
    std::vector<std::string> answers;
    for (const Entry& e : kLanes)
        run_entry(e, json(R"({"text": "x"})"), app, tasks,
                  [&](CommandResult r) { answers.push_back(std::string(e.name) + " " + answer_text(r)); });
    EXPECT_THAT(tasks.lanes, ::testing::ElementsAre(Lane::Local, Lane::Local, Lane::Remote, Lane::Connect));
    EXPECT_THAT(answers, ::testing::ElementsAre(R"(bare_async "x")", R"(on_local "x")", R"(on_remote "x")",
                                                R"(on_connect "x")", R"(on_caller "x")"));
    EXPECT_FALSE(kLanes[0].lane_named);
    EXPECT_TRUE(kLanes[1].lane_named);
    EXPECT_EQ(kLanes[4].mode, Mode::Sync);
}

TEST(RegistryInvoke, AsynchronousCommandRunsAndAnswersFromItsTask) {
    FakeApp app;
    ManualExecutor tasks;
    g_runs = 0;
    std::vector<std::string> answers;
    auto record = [&](CommandResult r) { answers.push_back(answer_text(r)); };
    {
        Payload first = json(R"({"text": "first"})");
        run_entry(kAsync[0], std::move(first), app, tasks, record);
    }  // the task owns its payload
    run_entry(kAsync[0], json(R"({"text": "second"})"), app, tasks, record);
    run_entry(kAsync[0], Value::object(), app, tasks, record);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(g_runs, 0);
    ASSERT_EQ(tasks.pending(), 3u);

    // Answers come in the order the tasks finish, not the order of the calls.
    tasks.run(1);
    tasks.run(0);
    tasks.run(0);
    EXPECT_THAT(answers,
                ::testing::ElementsAre(
                    R"("second")", R"("first")",
                    "error \"invalid args `text` for command `async_echo`: command async_echo missing "
                    "required key text\""));
    EXPECT_EQ(g_runs, 2);
}

TEST(RegistryInvoke, SynchronousCommandAnswersBeforeReturning) {
    FakeApp app;
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    run_entry(kAsync[1], json(R"({"text": "now"})"), app, tasks, [&](CommandResult r) { answer = r; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_text(*answer), R"("now")");
    EXPECT_EQ(tasks.pending(), 0u);
}

TEST(RegistryInvoke, CompileIsATaskSoOtherCommandsAnswerMeanwhile) {
    // However long a compile takes, the calling thread answers the next call.
    FakeApp app;
    ManualExecutor tasks;
    std::string code;
    for (int i = 0; i < 1000; ++i) code += "x = 1 + 2\n";
    std::vector<std::string> answers;
    ASSERT_TRUE(invoke("compile_code", Value::object({{"code", Value::from_string(code)}}), app, tasks,
                       [&](CommandResult r) { answers.push_back("compile " + answer_text(r)); }));
    ASSERT_TRUE(invoke("is_prod", Value(), app, tasks,
                       [&](CommandResult r) { answers.push_back("is_prod " + answer_text(r)); }));
    EXPECT_THAT(answers, ::testing::ElementsAre("is_prod true"));
    EXPECT_EQ(tasks.run_all(), 1u);
    EXPECT_THAT(answers, ::testing::ElementsAre("is_prod true", "compile 0"));
}

// Runs work on the start-up runtime and remembers the threads it ran on.
class ObservedRuntime final : public qnly::context::Executor {
  public:
    explicit ObservedRuntime(commons::concurrency::ThreadPool& pool) : inner_(pool) {}
    void post(std::function<void()> work) override {
        inner_.post([this, work = std::move(work)] {
            {
                std::lock_guard lock(mutex_);
                threads_.insert(std::this_thread::get_id());
            }
            work();
        });
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    qnly::context::RuntimeExecutor inner_;
    mutable std::mutex mutex_;  // guards threads_
    std::set<std::thread::id> threads_;
};

// The registry behind the dispatcher exactly as the window and the bridge wire
// it: `invoke_handler` over the start-up runtime (one worker, so its thread is
// known), counted on its way in.
class RegistryInFramework : public ::testing::Test {
  protected:
    RegistryInFramework()
        : runtime_(1),
          tasks_(runtime_),
          dispatcher_(counted(invoke_handler(tasks_)), plugins_, qnly::context::Capability::resolved(), app_,
                      tasks_, main_) {}
    ~RegistryInFramework() override { runtime_.shutdown(); }

    std::string call(std::string name, Payload payload) {
        std::optional<CommandResult> answer;
        dispatcher_.dispatch(std::move(name), std::move(payload), {}, [&](CommandResult r) {
            answered_on_ = std::this_thread::get_id();
            answer = std::move(r);
        });
        for (int i = 0; !answer && i < 5000; ++i) {
            if (main_.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer ? answer_text(*answer) : "no answer";
    }

    // How many calls the dispatcher has handed to the registry's handler.
    std::uint64_t invocations() const { return invocations_.load(); }

    std::thread::id worker() {
        return *runtime_.spawn([] { return std::this_thread::get_id(); }).join();
    }

    qnly::context::InvokeHandler counted(qnly::context::InvokeHandler inner) {
        return [this, inner = std::move(inner)](std::string_view name, Payload payload,
                                                qnly::context::AppHandle& app, Reply reply) {
            invocations_.fetch_add(1);
            return inner(name, std::move(payload), app, std::move(reply));
        };
    }

    std::atomic<std::uint64_t> invocations_{0};
    qnly::context::CommandTable plugins_;
    FakeApp app_;
    ManualExecutor main_;
    commons::concurrency::ThreadPool runtime_;
    ObservedRuntime tasks_;
    qnly::context::Dispatcher dispatcher_;
    std::thread::id answered_on_;
};

TEST_F(RegistryInFramework, EveryApplicationCallGoesThroughInvoke) {
    // Known names, unknown names and argument failures alike: one invocation each.
    const std::string_view names[] = {
        "is_prod", "Is_prod", "is_prod ", "", "compile_code", "settings_update_lang", "plugin_x"};
    for (std::string_view name : names) {
        const std::uint64_t before = invocations();
        call(std::string(name), Value::object());
        EXPECT_EQ(invocations(), before + 1) << name;
    }
    // Framework operations are not the registry's.
    const std::uint64_t before = invocations();
    call("plugin:window|minimize", Value::object());
    EXPECT_EQ(invocations(), before);
}

TEST_F(RegistryInFramework, UnknownNameIsRejectedByTheFramework) {
    for (std::string name : {"Is_prod", "is_prod ", "", "settings_update_logger_verboseee"})
        EXPECT_EQ(call(name, Value::object()), "error \"Command " + name + " not found\"") << name;
}

TEST_F(RegistryInFramework, AsyncCommandsRunOnTheStartupRuntimeAndAnswerOnTheMainThread) {
    EXPECT_EQ(call("is_prod", RawBytes{1}), "true");
    EXPECT_TRUE(tasks_.threads().empty()) << "a synchronous command never takes a task";

    EXPECT_EQ(call("compile_code", json(R"({"code": "x = 1\n"})")), "0");
    EXPECT_EQ(call("check_block_descriptor", Value::object()),
              "error \"invalid args `descriptor` for command `check_block_descriptor`: command "
              "check_block_descriptor missing required key descriptor\"");
    EXPECT_EQ(tasks_.threads(), std::set<std::thread::id>{worker()});
    EXPECT_EQ(answered_on_, std::this_thread::get_id());
}

}  // namespace
