/*
 * Holds the table of commands the page can call and runs a call by its name. The table is a
 * compile-time constant, so the compiler checks its rules and builds its index by name length. A
 * call goes from invoke through find to run_entry, which answers a Mode::Sync row on the calling
 * thread and posts a task on the row's lane for the others. Both ways go through run_guarded,
 * which turns an exception into an answer. An unknown name ends in invoke with false, and reply is
 * not called.
 */
#include "desktop/registry/registry.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "desktop/beditor/interface.hpp"
#include "desktop/events/interface.hpp"
#include "desktop/firmware/interface.hpp"
#include "desktop/firmware/update.hpp"
#include "desktop/logic/interface/deployment.hpp"
#include "desktop/logic/interface/execution.hpp"
#include "desktop/logic/interface/state.hpp"
#include "desktop/logic_config/interface/mode.hpp"
#include "desktop/logic_config/interface/schedule.hpp"
#include "desktop/mdns/interface.hpp"
#include "desktop/modules/interface/connection.hpp"
#include "desktop/modules/interface/query.hpp"
#include "desktop/modules/interface/timezones.hpp"
#include "desktop/modules/interface/write.hpp"
#include "desktop/registry/command.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/env_info_json.hpp"
#include "desktop/settings/interface.hpp"
#include "desktop/settings/local_settings.hpp"
#include "desktop/users/interface.hpp"

namespace qnly::registry {

using commons::error::UiResult;

// The module kind argument: exactly 1, 2, 3, 4, 5 or 20.
template <>
struct IntegerVariants<commons::modules::model::ModuleType> {
    using T = commons::modules::model::ModuleType;
    // Decode reads this list both to accept a code and to name the codes in its refusal, so the
    // order here is the order in the text: 7 gives "invalid value: 7, expected one of: 1, 2, 3, 4,
    // 5, 20". The size must match the number of pairs. A larger one would still compile and add a
    // zero pair, which would make code 0 acceptable. The specialization has to stand before the
    // table, whose rows choose their decoder by whether it exists.
    static constexpr std::array<std::pair<T, std::int64_t>, 6> list{{
        {T::QHub, 1},
        {T::RelayHp, 2},
        {T::RelayLp, 3},
        {T::OneWire, 4},
        {T::AnalogInput, 5},
        {T::GenericExt, 20},
    }};
};

// Its row has no parameters, so the payload is not looked at and the answer is true whatever the
// page sends.
bool is_prod() { return true; }

namespace {

using context::Lane;
using context::Mode;
namespace settings = qnly::settings::interface;
namespace editor = qnly::beditor::interface;
using Descriptor = commons::descriptors::block::LogicBlockDescriptor;
using State = Service<"state", qnly::settings::LocalSettings>;
using AppHandleParam = App<"appHandle">;
// settings_get_data_dir alone gets the session as its "state".
using SessionState = Service<"state", qnly::session::Session>;

// A row can inject a whole service but not a value read from one, so the step from the session to
// its storage directory happens here. When no session is managed, the call ends before this runs,
// with a text that names the field as state, the key of SessionState.
std::string settings_get_data_dir(const qnly::session::Session& session) {
    return settings::settings_get_data_dir(session.storage_directory());
}

namespace modules = qnly::modules::interface;
using ModuleKind = commons::modules::model::ModuleType;

// It never fails, but answers in the error-object form like the hub-facing commands.
UiResult<std::vector<commons::modules::model::ModuleTypeInfo>> modules_get_types() {
    // The qualification matters: without it this function would call itself. The table row points
    // at this wrapper, not at the interface function of the same name.
    return modules::modules_get_types();
}

namespace firmware = qnly::firmware::interface;
using FirmwareGroup = commons::cloud::firmware::FirmwareGroup;
using FirmwareRepo = Service<"repo", qnly::firmware::FirmwareRepository>;
using InstallationState = Service<"installation", commons::installation::Installation>;

// The hub-facing commands take the session by injection.
using SessionParam = Service<"session", qnly::session::Session>;
using ModuleIdArg = commons::modules::model::ModuleId;
using ValueFormat = qnly::modules::descriptors::ValueFormat;

namespace users = qnly::users::interface;
using Groups = std::vector<commons::users::Group>;
using Policies = std::vector<commons::users::Policy>;

// The table row must list its parameters in this order, because run() hands them over by position:
// session, repository, application handle, installation, then the two page arguments. The order
// also decides which failure the page sees. Parameters are read from left to right and the first
// failure ends the call, so a missing installation is reported before a missing filename.
UiResult<void> update_firmware(qnly::session::Session& session, qnly::firmware::FirmwareRepository& repo,
                               context::AppHandle& app,
                               const commons::installation::Installation& installation,
                               const std::string& filename, FirmwareGroup group) {
    return firmware::update_firmware(session, repo, app, installation, filename, group);
}

using EventsService = Service<"service", qnly::events::descriptor::EventsRepository>;

// Both services are injected and lang alone comes from the page, so lang is the single key in this
// row's args. The handler gets plain references; run() holds the shared pointers behind them until
// the handler has returned, so the services live at least as long as the call.
UiResult<qnly::events::descriptor::IncidentList> events_get_all(
    const qnly::session::Session& session, const qnly::events::descriptor::EventsRepository& repository,
    const std::string& lang) {
    return qnly::events::interface::events_get_all(session, repository, lang);
}
// The hub list caches: operation modes, schedules and time zones.
namespace mode = qnly::logic_config::interface::mode;
namespace schedule = qnly::logic_config::interface::schedule;
using ModeService = Service<"operationModeService", commons::logic_config::modes::OperationModeService>;
using ScheduleService = Service<"scheduleService", commons::logic_config::schedules::ScheduleService>;
using TimezoneService = Service<"timezoneService", commons::modules::timezones::TimezoneService>;

// The logic page: deployment, configuration and simulation.
namespace deployment = qnly::logic::interface::deployment;
namespace logic_state = qnly::logic::interface::state;
namespace execution = qnly::logic::interface::execution;
using DeployService = Service<"service", commons::logic::service::deployment::LogicBlockDeployService>;
using StateService = Service<"service", commons::logic::service::state::LogicBlockStateService>;
using ExecService = Service<"service", commons::logic::service::execution::SharedLogicBlockExecService>;
using BlockIdArg = Arg<"blockId", commons::logic::block::BlockId>;

// The hub connection commands: the connection set, in its order, then the rest.
using ConnectionEvents = Service<"eventsDict", qnly::events::descriptor::EventsRepository>;
using ConnectionState =
    Service<"logicBlockStateService", commons::logic::service::state::LogicBlockStateService>;
using Connection = ServiceSet<modules::ConnectionSet, SessionParam, ConnectionEvents, ConnectionState,
                              ScheduleService, ModeService, TimezoneService>;
using HubArg = Arg<"qhub", qnly::settings::HubServerInfo>;

// The whole table. A later subsystem adds its commands here, one row each:
// name, where it runs, handler, then its parameters in the handler's order.
// Where it runs: Mode::Sync on the calling thread, or a task on the lane of
// what it waits on (context::Lane): Lane::Local when it waits on nothing
// outside the process, Lane::Remote when it may wait on the hub, the firmware
// server or git, Lane::Connect for the connects.
constexpr std::array kTable = {
    command<"is_prod", Mode::Sync, &is_prod>(),

    command<"settings_get_lang", Mode::Sync, &settings::settings_get_lang, State>(),
    command<"settings_update_lang", Mode::Sync, &settings::settings_update_lang, State,
            Arg<"lang", std::string>>(),
    command<"settings_get_mode", Mode::Sync, &settings::settings_get_mode, State>(),
    command<"settings_update_mode", Mode::Sync, &settings::settings_update_mode, State,
            Arg<"mode", qnly::settings::Appearance>>(),
    command<"settings_get_qhubs", Mode::Sync, &settings::settings_get_qhubs, State>(),
    command<"settings_update_qhub", Mode::Sync, &settings::settings_update_qhub, State,
            Arg<"qhub", qnly::settings::HubServerInfo>>(),
    command<"settings_delete_qhub", Mode::Sync, &settings::settings_delete_qhub, State,
            Arg<"qhub", qnly::settings::HubServerInfo>>(),
    command<"settings_get_font_size", Mode::Sync, &settings::settings_get_font_size, State>(),
    command<"settings_update_font_size", Mode::Sync, &settings::settings_update_font_size, State,
            Arg<"size", std::string>>(),
    command<"settings_get_data_dir", Mode::Sync, &settings_get_data_dir, SessionState>(),
    command<"settings_get_blocks_dir", Mode::Sync, &settings::settings_get_blocks_dir, State>(),
    command<"settings_update_blocks_dir", Mode::Sync, &settings::settings_update_blocks_dir, State,
            Arg<"dir", std::string>>(),
    command<"settings_get_logger_verbose", Mode::Sync, &settings::settings_get_logger_verbose, State>(),
    command<"settings_update_logger_verbose", Mode::Sync, &settings::settings_update_logger_verbose, State,
            Arg<"verbose", bool>>(),
    command<"settings_export_storage", Mode::Sync, &settings::settings_export_storage, State>(),
    command<"settings_import_storage", Mode::Sync, &settings::settings_import_storage, AppHandleParam, State,
            Arg<"data", std::string>>(),
    command<"settings_clear_storage", Mode::Sync, &settings::settings_clear_storage, AppHandleParam, State>(),

    command<"save_block", Mode::Sync, &editor::save_block, State,
            Service<"blocksEditor", qnly::beditor::BlocksEditorService>, Arg<"provider", std::string>,
            Arg<"version", std::uint32_t>, Arg<"descriptor", Descriptor>, Arg<"code", std::string>>(),
    // Tasks, not the main thread: a large script compiles for long, and no
    // other call may wait for it. Their answers are those of the main-thread form.
    command<"compile_code", Lane::Local, &editor::compile_code, Arg<"code", std::string>>(),
    command<"check_block_descriptor", Lane::Local, &editor::check_block_descriptor,
            Arg<"descriptor", Descriptor>>(),

    command<"modules_find", Mode::Sync, &modules::modules_find, Arg<"id", std::string>>(),
    command<"modules_find_all", Mode::Sync, &modules::modules_find_all>(),
    command<"modules_find_by", Mode::Sync, &modules::modules_find_by, Arg<"nodeType", ModuleKind>>(),
    command<"modules_definition", Mode::Sync, &modules::modules_definition, Arg<"kind", ModuleKind>>(),
    // "index" is signed: a negative index is a missing descriptor, not an argument error.
    command<"modules_register_definition", Mode::Sync, &modules::modules_register_definition,
            Arg<"kind", ModuleKind>, Arg<"index", std::int64_t>>(),
    command<"modules_get_registers", Mode::Sync, &modules::modules_get_registers,
            Arg<"module", ModuleKind>>(),
    command<"modules_get_types", Mode::Sync, &modules_get_types>(),

    // Module writes: register and configuration values, names, labels, reboot, locate, telemetry.
    command<"modules_write_register", Lane::Remote, &modules::modules_write_register, SessionParam,
            Arg<"module", ModuleIdArg>, Arg<"register", std::uint8_t>,
            Arg<"value", DecimalText<std::int64_t>>>(),
    command<"modules_write_config", Lane::Remote, &modules::modules_write_config, SessionParam,
            Arg<"module", ModuleIdArg>, Arg<"format", ValueFormat>, Arg<"key", std::uint8_t>,
            OptArg<"value", std::string>>(),
    command<"modules_update_register_name", Lane::Remote, &modules::modules_update_register_name,
            SessionParam, Arg<"id", ModuleIdArg>, Arg<"registerIndex", std::uint32_t>,
            Arg<"name", std::string>>(),
    command<"modules_update_label", Lane::Remote, &modules::modules_update_label, SessionParam,
            Arg<"id", ModuleIdArg>, Arg<"label", std::string>>(),
    command<"modules_reboot", Lane::Remote, &modules::modules_reboot, SessionParam,
            Arg<"module", ModuleIdArg>>(),
    command<"modules_locate", Lane::Remote, &modules::modules_locate, SessionParam, Arg<"id", ModuleIdArg>>(),
    command<"modules_get_cloud_telemetry", Lane::Remote, &modules::modules_get_cloud_telemetry,
            SessionParam>(),
    command<"get_servers", Mode::Sync, &qnly::mdns::interface::get_servers,
            Service<"repo", qnly::mdns::listener::MdnsListener>>(),

    command<"refresh_firmware", Lane::Remote, &firmware::refresh_firmware, FirmwareRepo, InstallationState,
            Arg<"group", FirmwareGroup>>(),
    command<"get_firmware_list", Mode::Sync, &firmware::get_firmware_list, FirmwareRepo>(),
    command<"get_update_action", Mode::Sync, &firmware::get_update_action, Arg<"current", std::uint64_t>,
            Arg<"update", std::uint64_t>>(),
    command<"update_firmware", Lane::Remote, &update_firmware, SessionState, FirmwareRepo, AppHandleParam,
            InstallationState, Arg<"filename", std::string>, Arg<"group", FirmwareGroup>>(),
    // Identity and access: users and tokens, groups and policies, roles and labels.
    command<"users_get_users", Lane::Remote, &users::users_get_users, SessionParam>(),
    command<"users_add_user", Lane::Remote, &users::users_add_user, SessionParam,
            Arg<"username", std::string>, Arg<"displayName", std::string>, Arg<"password", std::string>>(),
    command<"users_delete_user", Lane::Remote, &users::users_delete_user, SessionParam,
            Arg<"username", std::string>>(),
    command<"users_update_user_flags", Lane::Remote, &users::users_update_user_flags,
            Arg<"username", std::string>, Arg<"flags", std::uint32_t>, SessionParam>(),
    command<"users_update_user_disp_name", Lane::Remote, &users::users_update_user_disp_name,
            Arg<"username", std::string>, Arg<"displayName", std::string>, SessionParam>(),
    command<"users_update_user_password", Lane::Remote, &users::users_update_user_password,
            Arg<"username", std::string>, Arg<"password", std::string>, SessionParam>(),
    command<"users_update_user_groups", Lane::Remote, &users::users_update_user_groups,
            Arg<"username", std::string>, Arg<"groups", Groups>, SessionParam>(),
    command<"users_generate_token", Lane::Remote, &users::users_generate_token, SessionParam,
            Arg<"username", std::string>>(),
    command<"users_get_groups", Lane::Remote, &users::users_get_groups, SessionParam>(),
    command<"users_add_group", Lane::Remote, &users::users_add_group, SessionParam,
            Arg<"name", std::string>>(),
    command<"users_update_group_name", Lane::Remote, &users::users_update_group_name, SessionParam,
            Arg<"id", std::uint32_t>, Arg<"name", std::string>>(),
    command<"users_update_group_policies", Lane::Remote, &users::users_update_group_policies,
            Arg<"id", std::uint32_t>, Arg<"allow", Policies>, Arg<"deny", Policies>, SessionParam>(),
    command<"users_delete_group", Lane::Remote, &users::users_delete_group, SessionParam,
            Arg<"id", std::uint32_t>>(),
    command<"users_get_roles", Lane::Remote, &users::users_get_roles, SessionParam>(),
    command<"users_get_labels", Lane::Remote, &users::users_get_labels, SessionParam>(),
    command<"users_add_label", Lane::Remote, &users::users_add_label, SessionParam, Arg<"name", std::string>,
            Arg<"description", std::string>>(),
    command<"users_update_label_description", Lane::Remote, &users::users_update_label_description,
            Arg<"id", std::string>, Arg<"description", std::string>, SessionParam>(),
    command<"users_delete_label", Lane::Remote, &users::users_delete_label, SessionParam,
            Arg<"name", std::string>>(),

    command<"current_connection_info", Mode::Sync, &modules::current_connection_info, SessionParam>(),
    command<"current_qhub_id", Mode::Sync, &modules::current_qhub_id, SessionParam>(),
    command<"qhub_connect", Lane::Connect, &modules::qhub_connect, Connection, HubArg, AppHandleParam>(),
    command<"qhub_signin", Lane::Connect, &modules::qhub_signin, Connection, AppHandleParam,
            Arg<"host", std::string>, Arg<"port", std::uint16_t>, Arg<"username", std::string>,
            Arg<"password", std::string>>(),
    command<"qhub_cloud_connect", Lane::Connect, &modules::qhub_cloud_connect, Connection,
            OptArg<"qhub", qnly::settings::HubServerInfo>, OptArg<"token", std::string>, AppHandleParam>(),
    command<"qhub_reconnect", Lane::Connect, &modules::qhub_reconnect, Connection, AppHandleParam>(),
    command<"qhub_disconnect", Mode::Sync, &modules::qhub_disconnect, SessionParam, ScheduleService,
            ModeService, TimezoneService>(),

    command<"events_get_all", Lane::Remote, &events_get_all, SessionParam, EventsService,
            Arg<"lang", std::string>>(),

    command<"logic_config_get_modes", Lane::Remote, &mode::logic_config_get_modes, SessionParam,
            ModeService>(),
    command<"logic_config_add_mode", Lane::Remote, &mode::logic_config_add_mode, SessionParam, ModeService,
            Arg<"name", std::string>>(),
    command<"logic_config_update_mode_name", Lane::Remote, &mode::logic_config_update_mode_name, SessionParam,
            ModeService, Arg<"id", std::uint8_t>, Arg<"name", std::string>>(),
    command<"logic_config_delete_mode", Lane::Remote, &mode::logic_config_delete_mode, SessionParam,
            ModeService, Arg<"id", std::uint8_t>>(),
    command<"logic_config_get_schedules", Lane::Remote, &schedule::logic_config_get_schedules, SessionParam,
            ScheduleService>(),
    command<"logic_config_add_schedule", Lane::Remote, &schedule::logic_config_add_schedule, SessionParam,
            ScheduleService, Arg<"scheduleType", std::uint8_t>, Arg<"name", std::string>,
            Arg<"value", std::int32_t>>(),
    command<"logic_config_update_schedule", Lane::Remote, &schedule::logic_config_update_schedule,
            SessionParam, ScheduleService, Arg<"schedule", commons::logic_config::schedules::Schedule>>(),
    command<"logic_config_delete_schedule", Lane::Remote, &schedule::logic_config_delete_schedule,
            SessionParam, ScheduleService, Arg<"id", std::uint8_t>>(),
    command<"modules_get_timezones", Lane::Remote, &modules::modules_get_timezones, SessionParam,
            TimezoneService>(),

    command<"logic_get", Lane::Remote, &logic_state::logic_get, SessionParam, StateService>(),
    command<"logic_set_full_config", Lane::Local, &logic_state::logic_set_full_config, SessionParam,
            StateService, Arg<"config", std::string>>(),
    command<"logic_synchronize", Lane::Remote, &logic_state::logic_synchronize, StateService>(),
    command<"logic_get_full_config", Mode::Sync, &deployment::logic_get_full_config, SessionParam,
            DeployService>(),
    command<"logic_get_rooms", Mode::Sync, &logic_state::logic_get_rooms, SessionParam, StateService>(),
    command<"logic_get_linked_blocks", Mode::Sync, &logic_state::logic_get_linked_blocks, StateService>(),
    command<"logic_list_block_descriptors", Mode::Sync, &logic_state::logic_list_block_descriptors,
            StateService>(),
    command<"logic_get_script_code", Mode::Sync, &execution::logic_get_script_code, ExecService,
            Arg<"id", commons::descriptors::block::LogicBlockDescriptorId>>(),
    // Tasks, not the main thread: a run may be long, and no other call may
    // wait for it. Their answers are those of the main-thread form.
    command<"logic_execute", Lane::Local, &execution::logic_execute, ExecService, BlockIdArg,
            OptArg<"value", DecimalText<std::int64_t>>>(),
    command<"logic_execute_all_constant_blocks", Lane::Local, &execution::logic_execute_all_constant_blocks,
            ExecService>(),
    command<"logic_execute_command", Mode::Sync, &logic_state::logic_execute_command, SessionParam,
            StateService, Arg<"command", commons::logic::editor::Command>>(),
    command<"logic_undo_command", Mode::Sync, &logic_state::logic_undo_command, SessionParam, StateService>(),
    command<"logic_clear_configuration", Mode::Sync, &logic_state::logic_clear_configuration, SessionParam,
            StateService>(),
    command<"logic_synchronize_blocks_state", Mode::Sync, &execution::logic_synchronize_blocks_state,
            ExecService, BlockIdArg>(),
    command<"logic_scheduled_exec_start", Mode::Sync, &execution::logic_scheduled_exec_start, ExecService>(),
    command<"logic_scheduled_exec_stop", Mode::Sync, &execution::logic_scheduled_exec_stop, ExecService>(),
    command<"logic_scheduled_exec_reset", Mode::Sync, &execution::logic_scheduled_exec_reset, ExecService>(),
    command<"logic_deploy_start", Lane::Remote, &deployment::logic_deploy_start, SessionParam,
            DeployService>(),
    command<"logic_deploy_config", Lane::Remote, &deployment::logic_deploy_config, Arg<"txId", std::uint8_t>,
            SessionParam, DeployService>(),
    command<"logic_deploy_programs", Lane::Remote, &deployment::logic_deploy_programs,
            Arg<"txId", std::uint8_t>, SessionParam, DeployService>(),
    command<"logic_deploy_end", Lane::Remote, &deployment::logic_deploy_end, Arg<"txId", std::uint8_t>,
            SessionParam, DeployService>(),
};

// Compares each pair of rows once, since j starts after i. The cost is quadratic, but the compiler
// pays it, not the running program. The rule matters to find(), which returns the first row with a
// matching name: a second row with the same name would compile without this check and could not be
// reached by name.
constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        for (std::size_t j = i + 1; j < kTable.size(); ++j)
            if (kTable[i].name == kTable[j].name) return false;
    return true;
}
static_assert(names_are_unique(), "a command name is registered twice");

// A row made with a bare Mode::Async gets Lane::Local by default, with nothing in the row to show
// it. If its handler waited on the hub, it would hold up a lane meant for work that waits on
// nothing outside the process. The Lane form of command() is what sets lane_named, so a row that
// names Lane::Local passes and one that merely fell back to it does not.
constexpr bool every_task_names_its_lane() {
    // Sync rows are passed over: their lane is just the default, and run_entry does not read it.
    for (const Entry& e : kTable)
        if (e.mode == Mode::Async && !e.lane_named) return false;
    return true;
}
static_assert(every_task_names_its_lane(),
              "an asynchronous row names its lane: Lane::Remote if it may wait on the hub, the firmware "
              "server or git, Lane::Local if it waits on nothing outside the process");

// Shortest command name, the lower bound for find(). It starts from the first row because a start
// of 0 would win every comparison, so the table must have at least one row. At present the value
// is 7, from is_prod.
constexpr std::size_t kMinName = [] {
    std::size_t n = kTable[0].name.size();
    for (const Entry& e : kTable) n = std::min(n, e.name.size());
    return n;
}();
// Longest command name, the upper bound for find() and the measure for the arrays below. A longer
// name added to the table enlarges them by itself. At present the value is 33, from
// logic_execute_all_constant_blocks.
constexpr std::size_t kMaxName = [] {
    std::size_t n = 0;
    for (const Entry& e : kTable) n = std::max(n, e.name.size());
    return n;
}();

// The table's rows grouped by name length: the rows of length L are
// order[start[L]] .. order[start[L + 1] - 1].
struct ByLength {
    // Row numbers of kTable, not copies of rows. Being 16 bits wide, these entries and the ones in
    // start hold for a table of up to 65535 rows.
    std::array<std::uint16_t, kTable.size()> order{};
    // Two elements more than the longest length: one because lengths count from 0, and one so that
    // start[L + 1] exists for the longest L. That last element holds the number of rows and closes
    // the last group.
    std::array<std::uint16_t, kMaxName + 2> start{};
};

// A counting sort by name length: count the rows of each length, turn the counts into the first
// position of each group, then put every row number into its group. Rows of equal length keep
// their table order.
constexpr ByLength by_length() {
    ByLength index;
    std::array<std::uint16_t, kMaxName + 2> count{};
    // The name length is the index here, and kMaxName bounds it, so every row falls inside the
    // array.
    for (const Entry& e : kTable) ++count[e.name.size()];
    // Each group begins where the one before it ends. The table has one name of length 7, none of
    // 8, one each of 9 and 10, and two of 11, so start[7] to start[12] become 0, 1, 1, 2, 3 and 5.
    for (std::size_t len = 1; len < index.start.size(); ++len)
        index.start[len] = static_cast<std::uint16_t>(index.start[len - 1] + count[len - 1]);
    // A copy, because the filling below moves these positions forward while find() needs start as
    // it was computed.
    std::array<std::uint16_t, kMaxName + 2> next = index.start;
    // Each row takes the next open place of its group. For length 11, get_servers goes to order[3]
    // and moves next[11] on to 4, where qhub_signin follows.
    for (std::size_t i = 0; i < kTable.size(); ++i)
        index.order[next[kTable[i].name.size()]++] = static_cast<std::uint16_t>(i);
    return index;
}
// As a constexpr object it is complete before the program runs, so a lookup needs no setup call
// and no lock, even during static initialization.
constexpr ByLength kByLength = by_length();

// An exception of a handler or a reader ends the call with an answer, never the task;
// the handlers do the logging.
context::CommandResult run_guarded(const Entry& entry, const context::Payload& payload,
                                   context::AppHandle& app) {
    // entry.run both reads the parameters and calls the handler, so the guard covers exceptions
    // from either. A parameter that merely cannot be read does not come this way: run returns it
    // as an ordinary error answer.
    try {
        return entry.run(entry.name, payload, app);
    } catch (const std::exception& e) {
        // A handler of qhub_connect that throws with the text "x" is answered with "command
        // qhub_connect failed: x".
        return context::text_error(fmt::format("command {} failed: {}", entry.name, e.what()));
    } catch (...) {
        // A thrown object that is not a std::exception offers no text, so the answer names just
        // the command.
        return context::text_error(fmt::format("command {} failed", entry.name));
    }
}

}  // namespace

// The table has static storage, so the span and the entries it shows stay valid for the whole run
// of the program.
std::span<const Entry> commands() { return kTable; }

// Looks a row up by exact, case-sensitive name and gives nullptr when there is none. The pointer
// leads into the constant table and does not expire, which run_entry relies on when a task keeps a
// reference to the row.
const Entry* find(std::string_view name) {
    const std::size_t len = name.size();
    // The upper bound has to be checked before indexing: a name longer than kMaxName would read
    // start past its end. The lower bound turns away shorter names early, the empty one included;
    // their groups are empty anyway.
    if (len < kMinName || len > kMaxName) return nullptr;
    // Compares only names of the same length. For qhub_signin, of length 11, the range is order[3]
    // to order[4], so it is found at the second comparison. A length no command has, such as 8,
    // gives an empty range, as start[8] and start[9] are both 1.
    for (std::size_t i = kByLength.start[len]; i < kByLength.start[len + 1]; ++i) {
        const Entry& e = kTable[kByLength.order[i]];
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Runs the command with this name. False means that the name is unknown: nothing has run, reply
// has not been called, and answering is left to the caller. True says only that the row was found.
// A failure of the command goes to reply as an answer, and for an asynchronous row the task may
// not have started yet.
bool invoke(std::string_view name, context::Payload payload, context::AppHandle& app,
            context::Executor& tasks, Reply reply) {
    const Entry* entry = find(name);
    if (entry == nullptr) return false;
    run_entry(*entry, std::move(payload), app, tasks, std::move(reply));
    return true;
}

// Runs one row that is already looked up. A posted task keeps entry and app by reference, so for
// an asynchronous row both must outlive the task. Rows from commands() and find() do; an Entry
// built as a local variable might not.
void run_entry(const Entry& entry, context::Payload payload, context::AppHandle& app,
               context::Executor& tasks, Reply reply) {
    // A Sync row is finished when this function returns: reply has been called on the calling
    // thread and the executor was not used. The return keeps the command from being posted and run
    // a second time.
    if (entry.mode == Mode::Sync) {
        reply(run_guarded(entry, payload, app));
        return;
    }
    // Shared so that the posted closure stays copyable; nothing is read before the task starts.
    auto job = std::make_shared<std::pair<context::Payload, Reply>>(std::move(payload), std::move(reply));
    // The closure shares ownership of job, so the payload and the reply stay alive until the task
    // has run. That is needed because the parameter readers take pointers into the payload instead
    // of copying it first. The reply is called within the task, so it must be able to run wherever
    // the lane runs its tasks.
    tasks.post_on(entry.lane, [&entry, job, &app] { job->second(run_guarded(entry, job->first, app)); });
}

// Binds the executor to invoke and gives a handler in the form the context expects. The executor
// is kept by reference and must outlive the returned handler; the application handle comes with
// each call instead.
context::InvokeHandler invoke_handler(context::Executor& tasks) {
    return [&tasks](std::string_view name, context::Payload payload, context::AppHandle& app, Reply reply) {
        // The result of invoke is passed through, so whoever calls the handler learns of an
        // unknown name from false and not through reply.
        return invoke(name, std::move(payload), app, tasks, std::move(reply));
    };
}

}  // namespace qnly::registry
