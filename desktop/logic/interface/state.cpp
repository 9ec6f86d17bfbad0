/*
 * Lets the page load, change, undo, list and clear the logic kept for a hub. The commands that act
 * on one hub take its id from the session and stop with an error if it is unset, before the
 * service is asked to change anything. Configurations are fetched or parsed in full before reset
 * replaces what is stored. Service errors become plain text, except in the restore from the hub,
 * which returns the richer error type. Lists go out as compact JSON text or, for descriptors, as
 * typed records.
 */
#include "desktop/logic/interface/state.hpp"

#include <utility>

#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/logic.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::logic::interface::state {

namespace {

// Turns a missing id into the text error that the commands share. The id is read afresh on each
// call, so a change of hub applies from the next command on.
TextResult<std::string> hub_id_of(const Session& session) {
    auto hub_id = session.get_qhub_id();
    if (!hub_id) return std::unexpected(std::string(kNoHubId));
    return std::move(*hub_id);
}

std::string text_of(const commons::error::InternalError& error) { return error.message(); }

}  // namespace

commons::json::Value to_value(const LogicBlockDescriptorWithOwner& entry) {
    using commons::json::Member;
    using commons::json::Value;
    return Value::object({Member{"descriptor", commons::json::write(entry.descriptor), {}},
                          Member{"local", Value::from_bool(entry.local), {}}});
}

UiResult<void> logic_get(const Session& session, LogicBlockStateService& service) {
    QLOG_INFO(kLogTarget, "logic_get");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // Nothing local changes before the hub's configuration is in hand.
    auto config = commons::qhub::rest::send(std::move(*call), commons::qhub::rest::get_logic);
    if (!config) return std::unexpected(std::move(config).error());
    const auto hub_id = session.get_qhub_id();
    // Building the hub call does not stand in for this check: the id is fetched separately, and
    // reset must not run without one.
    if (!hub_id) return std::unexpected(Error::other(std::string(kNoHubId)));
    if (auto reset = service.reset(*hub_id, *config); !reset) return std::unexpected(Error(reset.error()));
    return {};
}

TextResult<void> logic_set_full_config(const Session& session, LogicBlockStateService& service,
                                       const std::string& config) {
    // Parsing comes first, so a malformed text is reported even when no hub id is set, and neither
    // failure touches the stored logic.
    auto parsed = commons::logic::block::from_text<commons::logic::block::LogicConfig>(config);
    if (!parsed) return std::unexpected(text_of(parsed.error()));
    auto hub_id = hub_id_of(session);
    if (!hub_id) return std::unexpected(std::move(hub_id).error());
    if (auto reset = service.reset(*hub_id, *parsed); !reset) return std::unexpected(text_of(reset.error()));
    return {};
}

TextResult<void> logic_synchronize(LogicBlockStateService& service) {
    // A failed pull returns here, before load_config runs. The load gives back nothing that is
    // checked, so the pull alone decides whether this command fails.
    if (auto pulled = service.pull_config(); !pulled) return std::unexpected(text_of(pulled.error()));
    service.load_config();
    return {};
}

TextResult<std::string> logic_get_rooms(const Session& session, const LogicBlockStateService& service) {
    QLOG_INFO(kLogTarget, "logic:logic_get_rooms");
    auto hub_id = hub_id_of(session);
    if (!hub_id) return std::unexpected(std::move(hub_id).error());
    auto rooms = service.get_groups(*hub_id);
    if (!rooms) return std::unexpected(text_of(rooms.error()));
    std::vector<commons::json::Value> out;
    out.reserve(rooms->size());
    // Keeps the order the service returns. With no rooms the answer is an empty JSON array, not an
    // error.
    for (const auto& room : *rooms) out.push_back(room.serialize());
    return commons::json::compact(commons::json::Value::array(std::move(out)));
}

TextResult<void> logic_undo_command(const Session& session, LogicBlockStateService& service) {
    QLOG_DEBUG(kLogTarget, "logic:undo_command");
    auto hub_id = hub_id_of(session);
    if (!hub_id) return std::unexpected(std::move(hub_id).error());
    if (auto undone = commons::logic::editor::undo_editor_command(service, *hub_id); !undone)
        return std::unexpected(text_of(undone.error()));
    return {};
}

TextResult<void> logic_execute_command(const Session& session, LogicBlockStateService& service,
                                       commons::logic::editor::Command command) {
    // Block configuration values are masked: they may hold keys and tokens.
    QLOG_DEBUG(kLogTarget, "logic:execute_command {}", commons::logic::editor::debug_text(command));
    // The command is moved away below, so the log line above has to be written before that.
    auto hub_id = hub_id_of(session);
    if (!hub_id) return std::unexpected(std::move(hub_id).error());
    if (auto done = commons::logic::editor::execute_editor_command(service, *hub_id, std::move(command));
        !done)
        return std::unexpected(text_of(done.error()));
    return {};
}

TextResult<std::string> logic_get_linked_blocks(const LogicBlockStateService& service) {
    QLOG_INFO(kLogTarget, "logic:get_linked_blocks");
    using commons::json::Member;
    using commons::json::Value;
    // Needs no session and has no error path of its own: with nothing held, both members are still
    // present as empty arrays. Blocks and links come from two separate service calls.
    std::vector<Value> blocks;
    for (const auto& block : service.get_blocks({})) blocks.push_back(block.serialize());
    std::vector<Value> links;
    for (const auto& link : service.get_block_links({})) links.push_back(link.serialize());
    return commons::json::compact(Value::object({Member{"blocks", Value::array(std::move(blocks)), {}},
                                                 Member{"links", Value::array(std::move(links)), {}}}));
}

TextResult<std::string> logic_clear_configuration(const Session& session, LogicBlockStateService& service) {
    QLOG_INFO(kLogTarget, "logic_clear_configuration");
    auto hub_id = hub_id_of(session);
    if (!hub_id) return std::unexpected(std::move(hub_id).error());
    const auto room = commons::logic::block::LogicGroup::default_room();
    // The answer is written from the same room object that clear stores, so the page gets the id
    // that is really in the store. A second call to default_room would make a room with another
    // id. If the clear fails, this text is dropped and the error is returned instead.
    std::string text = commons::json::compact(room.serialize());
    // The room is stored in the clear's own transaction: a hub is never left half cleared or roomless.
    if (auto cleared = service.clear(*hub_id, {room}); !cleared)
        return std::unexpected(text_of(cleared.error()));
    return text;
}

TextResult<std::vector<LogicBlockDescriptorWithOwner>> logic_list_block_descriptors(
    const LogicBlockStateService& service) {
    QLOG_INFO(kLogTarget, "logic:list_block_descriptors");
    std::vector<LogicBlockDescriptorWithOwner> out;
    // Copies the service's entries into this interface's own record type, the one to_value
    // accepts. The non-const reference lets each descriptor be moved instead of copied. No step
    // here returns an error, so an empty list is a normal answer.
    for (auto& entry : service.get_descriptors_with_owner())
        out.push_back({std::move(entry.descriptor), entry.local});
    return out;
}

}  // namespace qnly::logic::interface::state
