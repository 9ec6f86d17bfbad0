// The logic page's configuration commands: restore from the hub, import,
// library refresh, rooms, editor commands with undo, blocks and links, clear,
// and the descriptor list. All but `logic_get` fail with a plain text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/error/error.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/editor/command.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "desktop/session/session.hpp"

namespace qnly::logic::interface::state {

inline constexpr std::string_view kLogTarget = "qnly::logic::interface::state";
inline constexpr std::string_view kNoHubId = "QHUB_ID not set";

using commons::error::Error;
using commons::error::TextResult;
using commons::error::UiResult;
using commons::logic::service::state::LogicBlockStateService;
using qnly::session::Session;

struct LogicBlockDescriptorWithOwner {
    commons::descriptors::block::LogicBlockDescriptor descriptor;
    bool local = false;
};
// {"descriptor", "local"}
commons::json::Value to_value(const LogicBlockDescriptorWithOwner& entry);

// Replaces the hub id's logic with the hub's, all or nothing.
UiResult<void> logic_get(const Session& session, LogicBlockStateService& service);
// Replaces the hub id's logic with the configuration text, all or nothing.
TextResult<void> logic_set_full_config(const Session& session, LogicBlockStateService& service,
                                       const std::string& config);
TextResult<void> logic_synchronize(LogicBlockStateService& service);

// JSON text of the array of rooms.
TextResult<std::string> logic_get_rooms(const Session& session, const LogicBlockStateService& service);
TextResult<void> logic_undo_command(const Session& session, LogicBlockStateService& service);
TextResult<void> logic_execute_command(const Session& session, LogicBlockStateService& service,
                                       commons::logic::editor::Command command);
// JSON text of {"blocks", "links"}.
TextResult<std::string> logic_get_linked_blocks(const LogicBlockStateService& service);
// JSON text of the new default room, the only one left.
TextResult<std::string> logic_clear_configuration(const Session& session, LogicBlockStateService& service);
TextResult<std::vector<LogicBlockDescriptorWithOwner>> logic_list_block_descriptors(
    const LogicBlockStateService& service);

}  // namespace qnly::logic::interface::state
