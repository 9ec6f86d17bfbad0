/*
 * Turns an editor command into calls on the block state service and keeps what is needed to
 * reverse it. execute_editor_command runs the command, which parses its data, calls the service
 * and stores the earlier state in `previous`; a successful block or link command is then moved
 * into the service's history. An undo request goes to the service, and a history entry calls
 * Command::undo, which reads `previous` back in the form execute gave it for that type. The two
 * switches must therefore agree case by case.
 */
#include "commons/logic/editor/command.hpp"

#include <memory>

#include "commons/logger/log.hpp"

namespace commons::logic::editor {

namespace cj = commons::json;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockLink;
using commons::logic::block::LogicGroup;

// `previous` is left out on purpose: a "previous" key in received JSON is ignored like any unknown
// key, so a sender cannot choose what undo restores.
const cj::Record<Command>& Command::json_record() {
    static const cj::Record<Command> record("Command", {
                                                           cj::field("cmd", &Command::cmd),
                                                           cj::field("data", &Command::data),
                                                       });
    return record;
}

namespace {

// The id commands carry as a bare JSON string.
Result<BlockId> read_id(const cj::Value& value) {
    auto text = cj::read<std::string>(value);
    if (!text) return std::unexpected(std::move(text).error());
    return BlockId{std::move(*text)};
}

// An empty optional means the service had no earlier record; it leaves `previous` empty, which
// undo takes as nothing to do.
template <class T>
std::optional<cj::Value> written(const std::optional<T>& record) {
    if (!record) return std::nullopt;
    return record->serialize();
}

// A block's configuration may hold keys and passwords: logs see only its keys.
cj::Value masked_block(cj::Value value) {
    // Takes its value by copy, so the command keeps the real configuration. A bare id, as in
    // DeleteBlock's data, passes through unchanged.
    if (value.kind() != cj::Kind::Object) return value;
    for (auto& member : value.members())
        if (member.key == "config" && member.value.kind() == cj::Kind::Object)
            for (auto& entry : member.value.members()) entry.value = cj::Value::from_string("***");
    return value;
}

// A new command type whose data or `previous` holds a block must be added here, or debug_text
// prints its configuration as it is.
bool holds_block(CommandType type) {
    return type == CommandType::CreateBlock || type == CommandType::UpdateBlock ||
           type == CommandType::DeleteBlock;
}

}  // namespace

std::string debug_text(const Command& command) {
    const bool block = holds_block(command.cmd);
    std::optional<cj::Value> previous = command.previous;
    if (previous && block) previous = masked_block(std::move(*previous));
    const cj::Value data = block ? masked_block(command.data) : command.data;
    return "Command { previous: " + cj::debug(previous) + ", cmd: " + cj::debug(command.cmd) +
           ", data: " + cj::debug(data) + " }";
}

Result<void> Command::execute(std::string_view hub_id, LogicBlockStateService& service) {
    switch (cmd) {
        case CommandType::CreateBlock: {
            auto block = QNLY_TRY(LogicBlock::deserialize(data));
            // The id is copied out before the block is moved into the service. Undoing a creation
            // needs no more than this id.
            previous = cj::Value::from_string(block.id.value);
            return service.create_block(hub_id, std::move(block));
        }
        case CommandType::DeleteBlock: {
            const BlockId id = QNLY_TRY(read_id(data));
            previous = written(QNLY_TRY(service.delete_block(hub_id, id)));
            return {};
        }
        case CommandType::UpdateBlock: {
            auto block = QNLY_TRY(LogicBlock::deserialize(data));
            // Updating a block that was not stored yields no earlier record, so undoing it changes
            // nothing.
            previous = written(QNLY_TRY(service.update_block(hub_id, std::move(block))));
            return {};
        }
        case CommandType::CreateLink: {
            auto link = QNLY_TRY(LogicBlockLink::deserialize(data));
            // The terminal check is made here, apart from create_link, so that undo can put a
            // deleted link back without it.
            QNLY_TRY(service.check_link(link.src, link.dst));
            previous = link.serialize();
            QNLY_TRY(service.create_link(hub_id, std::move(link)));
            return {};
        }
        case CommandType::DeleteLink: {
            const auto link = QNLY_TRY(LogicBlockLink::deserialize(data));
            previous = written(QNLY_TRY(service.delete_link(hub_id, link)));
            return {};
        }
        case CommandType::CreateGroup:
        case CommandType::UpdateGroup: {
            const auto room = QNLY_TRY(LogicGroup::deserialize(data));
            // Creating and updating a room differ in this log text alone; both go through
            // create_group.
            QLOG_INFO(kLogTarget, "{}{}", cmd == CommandType::CreateGroup ? "GRUPA " : "UPDATING GROUP ",
                      cj::debug(room));
            previous = written(QNLY_TRY(service.create_group(hub_id, room)));
            return {};
        }
        case CommandType::DeleteGroup: {
            const BlockId id = QNLY_TRY(read_id(data));
            previous = written(QNLY_TRY(service.delete_group(hub_id, id)));
            return {};
        }
    }
    return {};
}

// Callable on an rvalue only, as the command is spent after one undo. `previous` is an id string
// for CreateBlock and the whole serialized record for the other block and link types.
Result<void> Command::undo(std::string_view hub_id, LogicBlockStateService& service) && {
    QLOG_DEBUG(kLogTarget, "UNDO {}", debug_text(*this));
    if (!previous) return {};
    switch (cmd) {
        case CommandType::CreateBlock: {
            const BlockId id = QNLY_TRY(read_id(*previous));
            QNLY_TRY(service.delete_block(hub_id, id));
            return {};
        }
        case CommandType::DeleteBlock:
            // The links that went with the block stay deleted.
            return service.create_block(hub_id, QNLY_TRY(LogicBlock::deserialize(*previous)));
        case CommandType::UpdateBlock:
            QNLY_TRY(service.update_block(hub_id, QNLY_TRY(LogicBlock::deserialize(*previous))));
            return {};
        case CommandType::CreateLink:
            QNLY_TRY(service.delete_link(hub_id, QNLY_TRY(LogicBlockLink::deserialize(*previous))));
            return {};
        case CommandType::DeleteLink:
            // Restores what was there, so no terminal check.
            QNLY_TRY(service.create_link(hub_id, QNLY_TRY(LogicBlockLink::deserialize(*previous))));
            return {};
        case CommandType::CreateGroup:
        case CommandType::UpdateGroup:
        case CommandType::DeleteGroup: return {};
    }
    return {};
}

namespace {

// Adapts a Command to the history's interface and owns it until the entry is dropped.
class Recorded final : public commons::logic::service::state::HistoryEntry {
  public:
    explicit Recorded(Command command) : command_(std::move(command)) {}
    Result<void> undo(std::string_view hub_id, LogicBlockStateService& service) override {
        return std::move(command_).undo(hub_id, service);
    }

  private:
    Command command_;
};

}  // namespace

Result<void> execute_editor_command(LogicBlockStateService& service, std::string_view hub_id,
                                    Command command) {
    // A failure returns here, before anything is recorded, so the history holds only commands that
    // were performed.
    QNLY_TRY(command.execute(hub_id, service));
    switch (command.cmd) {
        case CommandType::CreateGroup:
        case CommandType::UpdateGroup:
        case CommandType::DeleteGroup: return {};  // rooms are never undone
        default: service.record(std::make_unique<Recorded>(std::move(command))); return {};
    }
}

Result<void> undo_editor_command(LogicBlockStateService& service, std::string_view hub_id) {
    return service.undo_editor_command(hub_id);
}

}  // namespace commons::logic::editor
