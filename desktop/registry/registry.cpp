#include "desktop/registry/registry.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "desktop/beditor/interface.hpp"
#include "desktop/mdns/interface.hpp"
#include "desktop/mdns/model_json.hpp"
#include "desktop/registry/command.hpp"
#include "desktop/settings/env_info_json.hpp"
#include "desktop/settings/interface.hpp"
#include "desktop/settings/local_settings.hpp"

namespace qnly::registry {

bool is_prod() {
    return true;
}

namespace {

using context::Mode;
namespace settings = qnly::settings::interface;
namespace editor = qnly::beditor::interface;
using Descriptor = commons::descriptors::block::LogicBlockDescriptor;
using State = Service<"state", qnly::settings::LocalSettings>;
using AppHandleParam = App<"appHandle">;

// The whole table. A later subsystem adds its commands here, one row each:
// name, where it runs, handler, then its parameters in the handler's order.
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
    // settings_get_data_dir joins once the session exists: its "state" is the managed
    // qnly::session::Session, whose storage directory settings::settings_get_data_dir answers.
    command<"settings_get_blocks_dir", Mode::Sync, &settings::settings_get_blocks_dir, State>(),
    command<"settings_update_blocks_dir", Mode::Sync, &settings::settings_update_blocks_dir, State,
            Arg<"dir", std::string>>(),
    command<"settings_get_logger_verbose", Mode::Sync, &settings::settings_get_logger_verbose,
            State>(),
    command<"settings_update_logger_verbose", Mode::Sync, &settings::settings_update_logger_verbose,
            State, Arg<"verbose", bool>>(),
    command<"settings_export_storage", Mode::Sync, &settings::settings_export_storage, State>(),
    command<"settings_import_storage", Mode::Sync, &settings::settings_import_storage,
            AppHandleParam, State, Arg<"data", std::string>>(),
    command<"settings_clear_storage", Mode::Sync, &settings::settings_clear_storage, AppHandleParam,
            State>(),

    command<"save_block", Mode::Sync, &editor::save_block, State,
            Service<"blocksEditor", qnly::beditor::BlocksEditorService>,
            Arg<"provider", std::string>, Arg<"version", std::uint32_t>,
            Arg<"descriptor", Descriptor>, Arg<"code", std::string>>(),
    command<"compile_code", Mode::Sync, &editor::compile_code, Arg<"code", std::string>>(),
    command<"check_block_descriptor", Mode::Sync, &editor::check_block_descriptor,
            Arg<"descriptor", Descriptor>>(),

    command<"get_servers", Mode::Sync, &qnly::mdns::interface::get_servers,
            Service<"repo", qnly::mdns::listener::MdnsListener>>(),
};

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        for (std::size_t j = i + 1; j < kTable.size(); ++j)
            if (kTable[i].name == kTable[j].name)
                return false;
    return true;
}
static_assert(names_are_unique(), "a command name is registered twice");

constexpr std::size_t kMinName = [] {
    std::size_t n = kTable[0].name.size();
    for (const Entry& e : kTable)
        n = std::min(n, e.name.size());
    return n;
}();
constexpr std::size_t kMaxName = [] {
    std::size_t n = 0;
    for (const Entry& e : kTable)
        n = std::max(n, e.name.size());
    return n;
}();

// The table's rows grouped by name length: the rows of length L are
// order[start[L]] .. order[start[L + 1] - 1].
struct ByLength {
    std::array<std::uint16_t, kTable.size()> order{};
    std::array<std::uint16_t, kMaxName + 2> start{};
};

constexpr ByLength by_length() {
    ByLength index;
    std::array<std::uint16_t, kMaxName + 2> count{};
    for (const Entry& e : kTable)
        ++count[e.name.size()];
    for (std::size_t len = 1; len < index.start.size(); ++len)
        index.start[len] = static_cast<std::uint16_t>(index.start[len - 1] + count[len - 1]);
    std::array<std::uint16_t, kMaxName + 2> next = index.start;
    for (std::size_t i = 0; i < kTable.size(); ++i)
        index.order[next[kTable[i].name.size()]++] = static_cast<std::uint16_t>(i);
    return index;
}
constexpr ByLength kByLength = by_length();

}  // namespace

std::span<const Entry> commands() {
    return kTable;
}

const Entry* find(std::string_view name) {
    const std::size_t len = name.size();
    if (len < kMinName || len > kMaxName)
        return nullptr;
    for (std::size_t i = kByLength.start[len]; i < kByLength.start[len + 1]; ++i) {
        const Entry& e = kTable[kByLength.order[i]];
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

bool invoke(std::string_view name, context::Payload payload, context::AppHandle& app,
            context::Executor& tasks, Reply reply) {
    const Entry* entry = find(name);
    if (entry == nullptr)
        return false;
    run_entry(*entry, std::move(payload), app, tasks, std::move(reply));
    return true;
}

void run_entry(const Entry& entry, context::Payload payload, context::AppHandle& app,
               context::Executor& tasks, Reply reply) {
    if (entry.mode == Mode::Sync) {
        reply(entry.run(entry.name, payload, app));
        return;
    }
    // Shared so that the posted closure stays copyable; nothing is read before the task starts.
    auto job =
        std::make_shared<std::pair<context::Payload, Reply>>(std::move(payload), std::move(reply));
    tasks.post([&entry, job, &app] { job->second(entry.run(entry.name, job->first, app)); });
}

bool install(context::CommandTable& table) {
    bool all = true;
    for (const Entry& e : kTable) {
        all &= table.add(std::string(e.name), e.mode,
                         [&e](const context::Payload& payload, context::AppHandle& app) {
                             return e.run(e.name, payload, app);
                         });
    }
    return all;
}

}  // namespace qnly::registry
