// One change the logic page makes: its type and its data as received. Once
// performed it remembers in `previous` what undoing it needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commons/json/record.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::editor {

using commons::error::Result;
using commons::logic::service::state::LogicBlockStateService;

inline constexpr std::string_view kLogTarget = "commons::logic::editor";

enum class CommandType : std::uint8_t {
    CreateBlock = 0,
    DeleteBlock = 1,
    UpdateBlock = 2,
    CreateLink = 3,
    DeleteLink = 4,
    CreateGroup = 5,
    UpdateGroup = 6,
    DeleteGroup = 7,
};

struct Command {
    // Set by execute only; a received command never carries it.
    std::optional<commons::json::Value> previous;
    CommandType cmd = CommandType::CreateBlock;
    commons::json::Value data;

    // Performs the command and sets `previous`.
    Result<void> execute(std::string_view hub_id, LogicBlockStateService& service);
    // Performs the inverse of what execute remembered.
    Result<void> undo(std::string_view hub_id, LogicBlockStateService& service) &&;

    // Reads "cmd" and "data" (object or [cmd, data]); writes the same two keys.
    static const commons::json::Record<Command>& json_record();
};

// Command { previous: .., cmd: .., data: .. }, with block configuration
// values shown as "***": they may hold secrets.
std::string debug_text(const Command& command);

// Performs the command and records it, unless it failed or changed a room.
Result<void> execute_editor_command(LogicBlockStateService& service, std::string_view hub_id,
                                    Command command);
// Undoes the last recorded command; see LogicBlockStateService::undo_editor_command.
Result<void> undo_editor_command(LogicBlockStateService& service, std::string_view hub_id);

}  // namespace commons::logic::editor

namespace commons::json {

template <>
struct Variants<commons::logic::editor::CommandType> {
    using E = commons::logic::editor::CommandType;
    static constexpr std::array<std::pair<E, std::string_view>, 8> list{{
        {E::CreateBlock, "CreateBlock"},
        {E::DeleteBlock, "DeleteBlock"},
        {E::UpdateBlock, "UpdateBlock"},
        {E::CreateLink, "CreateLink"},
        {E::DeleteLink, "DeleteLink"},
        {E::CreateGroup, "CreateGroup"},
        {E::UpdateGroup, "UpdateGroup"},
        {E::DeleteGroup, "DeleteGroup"},
    }};
};

}  // namespace commons::json
