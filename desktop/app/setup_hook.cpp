#include "desktop/app/setup_hook.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/block_events_emitter/emitter.hpp"
#include "commons/logic/callback/processor/processor.hpp"
#include "commons/logic/repo/blocks/blocks_repository.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/repo/links/links_repository.hpp"
#include "commons/logic/repo/rooms/rooms_repository.hpp"
#include "commons/logic/scheduled/processor/processor.hpp"
#include "commons/logic/service/deployment/deploy_service.hpp"
#include "commons/logic/service/execution/exec_service.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "commons/qvm/stages.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/beditor/blocks_editor_service.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/firmware/repository.hpp"
#include "desktop/logic/block_events_emitter.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/local_settings.hpp"

namespace qnly_app {

std::optional<std::filesystem::path> local_blocks_root(const qnly::settings::LocalSettings& settings) {
    auto dir = settings.get_blocks_dir();
    if (!dir) return std::nullopt;
    return std::filesystem::path(*dir) / "blocks";
}

namespace {

namespace exec = commons::logic::service::execution;

inline constexpr std::chrono::seconds kSchedulerPeriod{1};
// The mode service reaches the execution service without owning it: the
// execution service already holds the mode service, and a pair that owned
// each other would outlive the application's shut-down with the store open.
class ExecRunsWhileAlive final : public commons::logic_config::modes::ModeBlockRuns {
  public:
    explicit ExecRunsWhileAlive(const std::shared_ptr<exec::SharedLogicBlockExecService>& service)
        : service_(service) {}

    commons::error::Result<exec::RunResult> run_operation_mode_blocks(std::uint8_t mode) override {
        auto service = service_.lock();
        if (!service)
            return commons::error::fail(std::string(commons::logic_config::modes::kExecServiceNotSet));
        return commons::logic_config::modes::exec_service_runs(std::move(service))
            ->run_operation_mode_blocks(mode);
    }
    void emit(exec::RunResult results) override {
        if (auto service = service_.lock())
            commons::logic_config::modes::exec_service_runs(std::move(service))->emit(std::move(results));
    }

  private:
    std::weak_ptr<exec::SharedLogicBlockExecService> service_;
};

}  // namespace

// The numbered steps keep their places even where their service has not joined
// the application yet, so that each joins exactly where the order needs it.
std::vector<std::string> setup_hook(SetupCapture capture, qnly::context::AppHandle& app,
                                    commons::concurrency::ThreadPool& runtime) {
    Registrar registrar(app.state());

    // 1. The user's blocks directory, read once: a later change takes effect at the next start.
    const auto blocks_root = local_blocks_root(*capture.settings);

    // 2. Discovery listener (service 1): discovery starts at once. The page's
    //    events carry the listener's JSON text as a JSON value.
    auto discovery = std::make_shared<qnly::mdns::listener::MdnsListener>(
        [&app](std::string_view event, std::string payload) {
            if (auto value = commons::json::parse(payload)) app.emit(event, std::move(*value));
        });
    discovery->init();
    registrar.manage("qnly::mdns::listener::MdnsListener", discovery);
    // 3. Session (service 2) over the local settings, the HTTPS client and the storage
    //    directory copied under a read lock; its token task starts at once, on
    //    a blocking thread of the runtime. It becomes the client's only holder.
    std::filesystem::path storage_dir;
    {
        std::shared_lock lock(capture.config->lock);
        storage_dir = capture.config->config.get_storage_dir();
    }
    auto session =
        std::make_shared<qnly::session::Session>(capture.settings, capture.client, std::move(storage_dir));
    session->start(runtime);
    registrar.manage("qnly::session::Session", std::move(session));
    // The hub WebSocket session runs its task on the same runtime.
    qnly::modules::service::MODULES_SERVICE->set_runtime(&runtime);

    // 4. Firmware catalogue (service 3), empty until a refresh. The firmware
    //    commands also read the installation's firmware server.
    app.state().manage(capture.installation ? capture.installation
                                            : std::make_shared<commons::installation::Installation>());
    registrar.manage("qnly::firmware::FirmwareRepository",
                     std::make_shared<qnly::firmware::FirmwareRepository>());

    // 5. Local settings (service 4).
    registrar.manage("qnly::settings::LocalSettings", capture.settings);

    // 6. Incident service (service 5). Without its dictionaries no incident task
    //    runs; the service is registered all the same, so its command answers.
    {
        auto [control, receiver] = qnly::events::descriptor::events_channel();
        auto events = std::make_shared<qnly::events::descriptor::EventsRepository>(app, std::move(control),
                                                                                   capture.config);
        if (auto started =
                qnly::events::descriptor::EventsRepository::init(*events, std::move(receiver), runtime);
            !started)
            QLOG_ERROR("qnly_app", "events read error: {}", started.error().message());
        registrar.manage("qnly::events::descriptor::EventsRepository", std::move(events));
    }
    // 7. Storage holder: the room repository, which reads the store on every request.
    auto rooms = std::make_shared<commons::logic::repo::rooms::SharedLogicGroupRepository>(capture.store);
    // 8. Links, then blocks repository, each empty until a hub connection loads it.
    auto links = std::make_shared<commons::logic::repo::links::SharedLogicBlockLinkRepository>(capture.store);
    auto blocks = std::make_shared<commons::logic::repo::blocks::SharedLogicBlockRepository>(capture.store);

    // 9. Descriptor registry with the library; what the load reports stays inside it.
    using commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository;
    auto registry = std::make_shared<SharedLogicBlockDescriptorsRepository>(capture.config);
    {
        std::unique_lock lock(registry->lock);
        registry->repository.init();
    }
    // 10. The user's local blocks, marked local, replacing library blocks of the same id.
    if (blocks_root) {
        std::unique_lock lock(registry->lock);
        registry->repository.update(*blocks_root);
    }

    // 11. Logic state service (service 6) and 12. deployment service (service 7)
    //     over the storage holder, the links and blocks repositories and the
    //     registry: the same instances, so a deployment sends what the editor changed.
    using commons::logic::service::deployment::LogicBlockDeployService;
    using commons::logic::service::state::LogicBlockStateService;
    registrar.manage(
        "commons::logic::service::state::LogicBlockStateService",
        std::make_shared<LogicBlockStateService>(capture.config, rooms, links, blocks, registry));
    registrar.manage("commons::logic::service::deployment::LogicBlockDeployService",
                     std::make_shared<LogicBlockDeployService>(rooms, links, blocks, registry));

    // 13. Block editor service (service 8).
    registrar.manage("qnly::beditor::BlocksEditorService",
                     std::make_shared<qnly::beditor::BlocksEditorService>(registry));

    // 14. Events emitter over the application handle.
    auto emitter = std::make_shared<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter>(
        std::make_unique<qnly::logic::block_events_emitter::LogicBlockEventsEmitterAppHandle>(app));
    // 15. The block-callback channel, then the scheduled-block channel.
    auto [callback_tx, callback_rx] =
        commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
    auto [scheduled_tx, scheduled_rx] =
        commons::concurrency::unbounded_channel<commons::logic::scheduled::ScheduledBlockExecutionAction>();
    // 16. The hub list caches, each empty until a connection warms it.
    auto schedules = std::make_shared<commons::logic_config::schedules::ScheduleService>();
    auto modes = std::make_shared<commons::logic_config::modes::OperationModeService>();
    auto timezones = std::make_shared<commons::modules::timezones::TimezoneService>();
    // 17. Execution service (service 9) under its run lock.
    auto execution = std::make_shared<exec::SharedLogicBlockExecService>(
        links, blocks, registry, std::move(emitter), std::move(callback_tx), std::move(scheduled_tx),
        schedules, modes, std::make_shared<commons::qvm::ScriptStages>());
    // 18. The mode service runs a changed mode's blocks through it.
    modes->set_logic_block_exec_service(std::make_shared<ExecRunsWhileAlive>(execution));
    // 19.-20. The two processors, each on a thread of its own (they wait for
    //     the run lock as long as it takes); the runtime's shut-down ends them.
    commons::logic::callback::start_background_processing_for_block_callbacks(runtime, execution,
                                                                              std::move(callback_rx));
    commons::logic::scheduled::start_background_processing_for_scheduled_blocks(
        runtime, execution, kSchedulerPeriod, std::move(scheduled_rx));
    // 21. Registration of services 9 to 12.
    registrar.manage("commons::logic::service::execution::SharedLogicBlockExecService", std::move(execution));
    registrar.manage("commons::logic_config::schedules::ScheduleService", std::move(schedules));
    registrar.manage("commons::logic_config::modes::OperationModeService", std::move(modes));
    registrar.manage("commons::modules::timezones::TimezoneService", std::move(timezones));

    // 22. Only the services keep the configuration, the store and the client from here on.
    capture.config.reset();
    capture.store.reset();
    capture.client.reset();
    return registrar.order();
}

}  // namespace qnly_app
