#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/service/deployment/deploy_service.hpp"
#include "commons/logic/service/execution/exec_service.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "commons/storage/storage.hpp"
#include "desktop/app/setup_hook.hpp"
#include "desktop/beditor/blocks_editor_service.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/firmware/repository.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/netns/netns.hpp"

namespace {

// The hook starts discovery, whose queries must stay off the host's network:
// the tests run in a network namespace of their own (entered while the
// process still has one thread).
class PrivateNetwork : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string why;
        if (!testkit::netns::enter_new_network_namespace(why))
            std::fprintf(stderr, "setup hook tests run on the host's network: %s\n", why.c_str());
    }
};
[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

namespace fs = std::filesystem;
using commons::logic::repo::descriptors::LogicBlockDescriptorId;
using testkit::support::TempDir;

using testkit::app::FakeApp;

// id text -> local flag, for every entry of the registry the editor service holds.
std::map<std::string, bool> registry_entries(FakeApp& app) {
    std::map<std::string, bool> out;
    auto editor = app.state().try_get<qnly::beditor::BlocksEditorService>();
    if (!editor) return out;
    std::shared_lock lock(editor->registry()->lock);
    for (const auto& [id, entry] : editor->registry()->repository)
        out[id.provider + ":" + id.name + ":" + std::to_string(id.version)] = entry.local;
    return out;
}

void copy_block(const std::string& relative, const fs::path& root, const std::string& as) {
    fs::create_directories(root / as);
    fs::copy(testkit::library::sample_library() / "blocks" / relative, root / as,
             fs::copy_options::recursive);
}

class SetupHook : public ::testing::Test {
  protected:
    void SetUp() override {
        commons::logger::reset_logger_for_tests();
        auto logger = commons::logger::setup_with_options({}, {"qnly", "qnly_app", "commons", "qulang"});
        ASSERT_TRUE(logger.has_value()) << logger.error().message();
        auto store = commons::storage::open(tmp_.path() / "data");
        ASSERT_TRUE(store.has_value()) << store.error().message();
        store_ = *store;
        settings_ = std::make_shared<qnly::settings::LocalSettings>(commons::logger::LoggerOptions{}, store_,
                                                                    *logger);
        auto env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return tmp_.path().string();
            return std::nullopt;
        };
        auto config = commons::config::Config::new_project_dir_from_repo(std::nullopt, env);
        ASSERT_TRUE(config.has_value());
        library_ = config->resources_dir() / "blocks";
        config_ = std::make_shared<commons::config::SharedConfig>(std::move(*config));
    }
    void TearDown() override { commons::logger::reset_logger_for_tests(); }

    std::vector<std::string> run_hook(FakeApp& app) {
        return qnly_app::setup_hook({settings_, store_, nullptr, config_}, app, runtime_);
    }

    TempDir tmp_{"qnly-setup"};
    fs::path library_;
    std::shared_ptr<commons::storage::Storage> store_;
    std::shared_ptr<qnly::settings::LocalSettings> settings_;
    std::shared_ptr<commons::config::SharedConfig> config_;
    commons::concurrency::ThreadPool runtime_{1};
};

TEST_F(SetupHook, RegistersTheServicesInOrder) {
    FakeApp app;
    EXPECT_EQ(run_hook(app),
              (std::vector<std::string>{"qnly::mdns::listener::MdnsListener", "qnly::session::Session",
                                        "qnly::firmware::FirmwareRepository", "qnly::settings::LocalSettings",
                                        "qnly::events::descriptor::EventsRepository",
                                        "commons::logic::service::state::LogicBlockStateService",
                                        "commons::logic::service::deployment::LogicBlockDeployService",
                                        "qnly::beditor::BlocksEditorService",
                                        "commons::logic::service::execution::SharedLogicBlockExecService",
                                        "commons::logic_config::schedules::ScheduleService",
                                        "commons::logic_config::modes::OperationModeService",
                                        "commons::modules::timezones::TimezoneService"}));
    // The catalogue starts empty; without an installation there is no firmware server.
    ASSERT_NE(app.state().try_get<qnly::firmware::FirmwareRepository>(), nullptr);
    EXPECT_TRUE(app.state().try_get<qnly::firmware::FirmwareRepository>()->list().empty());
    ASSERT_NE(app.state().try_get<commons::installation::Installation>(), nullptr);
    EXPECT_FALSE(app.state().try_get<commons::installation::Installation>()->firmware_server);
    // The very object start-up built, not a copy.
    EXPECT_EQ(app.state().try_get<qnly::settings::LocalSettings>(), settings_);
    EXPECT_NE(app.state().try_get<qnly::beditor::BlocksEditorService>(), nullptr);
    // The hub list caches start empty: a lookup finds no schedule.
    auto schedules = app.state().try_get<commons::logic_config::schedules::ScheduleService>();
    ASSERT_NE(schedules, nullptr);
    auto none = schedules->get_schedule(0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    ASSERT_NE(app.state().try_get<commons::logic_config::modes::OperationModeService>(), nullptr);
    EXPECT_FALSE(app.state().try_get<commons::logic_config::modes::OperationModeService>()->get_state(0));
    EXPECT_NE(app.state().try_get<commons::modules::timezones::TimezoneService>(), nullptr);
    // The state and deployment services see the same repositories.
    auto state = app.state().try_get<commons::logic::service::state::LogicBlockStateService>();
    auto deploy = app.state().try_get<commons::logic::service::deployment::LogicBlockDeployService>();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(deploy, nullptr);
    EXPECT_EQ(state->get_descriptors_with_owner().size(), registry_entries(app).size());
    commons::logic::block::LogicBlock block;
    block.id = commons::logic::block::BlockId{"b1"};
    block.descriptor_id = {"acme", "absent", 1};
    ASSERT_TRUE(state->create_block("hub", block));
    const auto programs = deploy->prepare_programs();
    ASSERT_FALSE(programs);
    EXPECT_EQ(
        programs.error().message(),
        R"(missing block descriptor: LogicBlockDescriptorId { provider: "acme", name: "absent", version: 1 })");
    auto session = app.state().try_get<qnly::session::Session>();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->storage_directory(), config_->config.get_storage_dir());
    EXPECT_EQ(session->get_url().to_string(), "http://localhost/");
    // Discovery has started and has found nothing yet.
    auto discovery = app.state().try_get<qnly::mdns::listener::MdnsListener>();
    ASSERT_NE(discovery, nullptr);
    EXPECT_TRUE(discovery->get_servers().empty());
}

TEST_F(SetupHook, IncidentServiceIsRegisteredWhetherItsDictionariesReadOrNot) {
    namespace events = qnly::events::descriptor;
    const auto reply = [](const events::EventsRepository& repository) {
        auto [sender, answer] = commons::concurrency::oneshot<events::IncidentList>();
        if (!repository.sender().send(events::EventsControl::batch({}, std::move(sender)))) return false;
        return answer.recv_for(std::chrono::seconds(10)).has_value();
    };
    const auto read_errors = [](const commons::logger::Capture& capture) {
        std::vector<std::string> out;
        for (const auto& e : capture.entries())
            if (e.target == "qnly_app" && e.level == commons::logger::Level::Error) out.push_back(e.message);
        return out;
    };
    {
        commons::logger::Capture capture;
        FakeApp app;
        run_hook(app);
        EXPECT_EQ(read_errors(capture),
                  (std::vector<std::string>{"events read error: No such file or directory"}));
        auto repository = app.state().try_get<events::EventsRepository>();
        ASSERT_NE(repository, nullptr);
        EXPECT_FALSE(reply(*repository));  // no task takes the messages
    }
    fs::create_directories(config_->config.get_events_dir());
    fs::copy(testkit::library::sample_library() / "events", config_->config.get_events_dir(),
             fs::copy_options::recursive);
    commons::logger::Capture capture;
    FakeApp app;
    run_hook(app);
    EXPECT_TRUE(read_errors(capture).empty());
    auto repository = app.state().try_get<events::EventsRepository>();
    ASSERT_NE(repository, nullptr);
    EXPECT_TRUE(reply(*repository));
}

TEST_F(SetupHook, KeepsNoReferenceOfItsOwnToTheStore) {
    auto store_uses = store_.use_count();
    {
        FakeApp app;
        run_hook(app);
    }
    // The session's token task lets go of the store once the session is gone.
    for (int i = 0; i < 500 && store_.use_count() != store_uses; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(store_.use_count(), store_uses);
}

TEST_F(SetupHook, WithoutLibraryOrBlocksDirectoryTheRegistryIsEmpty) {
    FakeApp app;
    run_hook(app);
    EXPECT_TRUE(registry_entries(app).empty());
}

TEST_F(SetupHook, WithoutBlocksDirectoryOnlyLibraryBlocksAreLoaded) {
    copy_block("acme/1/adder", library_, "acme/1/adder");
    copy_block("acme/1/constant", library_, "acme/1/constant");
    FakeApp app;
    run_hook(app);
    EXPECT_EQ(registry_entries(app),
              (std::map<std::string, bool>{{"acme:adder:1", false}, {"acme:constant:1", false}}));
}

TEST_F(SetupHook, LocalBlocksJoinTheLibraryAndReplaceBlocksOfTheSameId) {
    copy_block("acme/1/adder", library_, "acme/1/adder");
    copy_block("acme/1/constant", library_, "acme/1/constant");
    const auto mine = tmp_.path() / "mine";
    copy_block("acme/1/adder", mine / "blocks", "acme/1/adder");
    copy_block("acme/1/adder", mine / "blocks", "me/3/adder");
    ASSERT_TRUE(settings_->update_blocks_dir(mine.string()).has_value());

    FakeApp app;
    run_hook(app);
    EXPECT_EQ(registry_entries(app),
              (std::map<std::string, bool>{
                  {"acme:adder:1", true}, {"acme:constant:1", false}, {"me:adder:3", true}}));
}

TEST_F(SetupHook, BlocksDirectoryWithoutBlocksOrMissingLoadsNoLocalBlock) {
    copy_block("acme/1/adder", library_, "acme/1/adder");
    const auto empty = tmp_.path() / "empty";
    fs::create_directories(empty);
    // Blocks directly in the directory are not the local tree: only "blocks" inside it is.
    copy_block("acme/1/constant", empty, "acme/1/constant");
    for (const auto& dir : {empty, tmp_.path() / "missing"}) {
        SCOPED_TRACE(dir.string());
        ASSERT_TRUE(settings_->update_blocks_dir(dir.string()).has_value());
        EXPECT_EQ(qnly_app::local_blocks_root(*settings_), dir / "blocks");
        FakeApp app;
        EXPECT_EQ(run_hook(app).size(), 12u);
        EXPECT_EQ(registry_entries(app), (std::map<std::string, bool>{{"acme:adder:1", false}}));
    }
}

// The execution service is wired to the mode service and to both processors,
// and nothing of it outlives the application and its runtime.
TEST_F(SetupHook, RunsTheLogicEngineAndLetsGoOfItAtShutDown) {
    using commons::logic::service::execution::SharedLogicBlockExecService;
    std::weak_ptr<SharedLogicBlockExecService> execution;
    std::weak_ptr<commons::logic_config::modes::OperationModeService> modes;
    {
        FakeApp app;
        run_hook(app);
        auto service = app.state().try_get<SharedLogicBlockExecService>();
        ASSERT_NE(service, nullptr);
        execution = service;
        auto mode_service = app.state().try_get<commons::logic_config::modes::OperationModeService>();
        ASSERT_NE(mode_service, nullptr);
        modes = mode_service;

        commons::logger::Capture capture;
        mode_service->set_state(4, true);
        mode_service->wait_idle();
        EXPECT_FALSE(capture.contains("Logic block exec service not set"));
        EXPECT_FALSE(capture.contains("Failed to execute operation mode blocks for mode 4"));

        // The scheduled-block processor answers the page's start at its next tick.
        {
            std::unique_lock lock(service->lock);
            ASSERT_TRUE(service->service.start_scheduled_block_execution());
        }
        bool processed = false;
        // Its tick comes once a second; the rest guards against a hang.
        for (int i = 0; i < 3000 && !processed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            processed = capture.contains("Processing scheduled blocks...");
        }
        EXPECT_TRUE(processed);
    }
    // The processors end within their 100 ms wake-ups (the figure is bench/exit's); the
    // wait only guards against a hang.
    auto shut = std::async(std::launch::async, [this] { runtime_.shutdown(); });
    ASSERT_EQ(shut.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the runtime's shutdown hangs";
    EXPECT_TRUE(execution.expired());
    EXPECT_TRUE(modes.expired());
}

}  // namespace
