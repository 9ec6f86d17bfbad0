// A hub's logic as the editor sees it: blocks, rooms and links in their
// repositories, configuration defaults from the descriptors, the link check,
// the whole-configuration operations and the editor history. Every lock is
// taken for one repository call and released before the next, but for clear
// and reset, which hold the rooms, blocks and links write locks, in that
// order, over their one transaction; an undo holds the history lock while its
// service call takes its own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commons/library/shared_config.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/repo/blocks/blocks_repository.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/repo/links/links_repository.hpp"
#include "commons/logic/repo/rooms/rooms_repository.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::service::state {

using commons::error::Result;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockLink;
using commons::logic::block::LogicConfig;
using commons::logic::block::LogicGroup;
using commons::logic::block::VirtualIOPointer;

inline constexpr std::string_view kLogTarget = "commons::logic::service::state";
inline constexpr std::string_view kNoDescriptor = "no descriptor found";
inline constexpr std::string_view kNoSourceType = "no source type found";
inline constexpr std::string_view kNoDestinationType = "no destination type found";
inline constexpr std::string_view kTypeMismatch = "link terminals type mismatch";

class LogicBlockStateService;

// One recorded editor command: it knows how to undo itself. The editor
// defines the commands; the service only keeps them in order.
class HistoryEntry {
  public:
    virtual ~HistoryEntry() = default;
    virtual Result<void> undo(std::string_view hub_id, LogicBlockStateService& service) = 0;
};

class LogicBlockStateService {
  public:
    LogicBlockStateService(
        std::shared_ptr<commons::config::SharedConfig> config,
        std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms,
        std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links,
        std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks,
        std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors);

    std::vector<LogicBlock> get_blocks(std::string_view hub_id) const;
    std::vector<LogicBlockLink> get_block_links(std::string_view hub_id) const;
    Result<std::vector<LogicGroup>> get_groups(std::string_view hub_id) const;
    std::vector<repo::descriptors::Entry> get_descriptors_with_owner() const;

    Result<void> create_block(std::string_view hub_id, LogicBlock block);
    Result<std::optional<LogicBlock>> update_block(std::string_view hub_id, LogicBlock block);
    // The block's links go first; when that fails the block stays.
    Result<std::optional<LogicBlock>> delete_block(std::string_view hub_id, const BlockId& id);
    // No terminal check here: the editor checks before it calls.
    Result<std::optional<LogicBlockLink>> create_link(std::string_view hub_id, LogicBlockLink link);
    Result<std::optional<LogicBlockLink>> delete_link(std::string_view hub_id, const LogicBlockLink& link);
    // Creates or replaces a room.
    Result<std::optional<LogicGroup>> create_group(std::string_view hub_id, const LogicGroup& room);
    Result<std::optional<LogicGroup>> delete_group(std::string_view hub_id, const BlockId& id);

    // Fills the block's empty configuration entries from its descriptor's defaults.
    void update_config(LogicBlock& block) const;
    Result<void> check_link(const VirtualIOPointer& src, const VirtualIOPointer& dst) const;

    // Loads the hub's blocks, then its links. Connecting to another hub also
    // forgets the editor history: its records belong to the hub before.
    void init_repositories(std::string_view hub_id);
    // The hub of the last init_repositories, if any.
    std::optional<std::string> hub_id() const;
    // Reloads the descriptor registry from the library clone.
    void load_config();
    // Re-clones the library.
    Result<void> pull_config();
    // Deletes every room, block and link of the hub, and the records that did
    // not read, leaving `rooms` as its only rooms, in one store transaction:
    // on failure the previous logic stays, in the store and in memory.
    Result<void> clear(std::string_view hub_id, const std::vector<LogicGroup>& rooms = {});
    // Replaces every room, block and link of the hub, and the records that
    // did not read, with the given ones in one store transaction: on failure
    // the previous logic stays, in the store and in memory.
    Result<void> reset(std::string_view hub_id, const LogicConfig& config);

    // Appends a performed command to the editor history.
    void record(std::unique_ptr<HistoryEntry> entry);
    // Removes the last recorded command and undoes it; removed even when the undo fails.
    Result<void> undo_editor_command(std::string_view hub_id);
    std::size_t history_size() const;

  private:
    // Under the rooms, blocks and links write locks: stores the records as
    // the hub's only ones in one transaction, then holds them.
    Result<void> replace_held(std::string_view hub_id, const std::vector<LogicGroup>& rooms,
                              std::vector<LogicBlock> blocks, std::vector<LogicBlockLink> links);

    std::shared_ptr<commons::config::SharedConfig> config_;
    std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms_;
    std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links_;
    std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks_;
    std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors_;

    mutable std::shared_mutex history_lock_;
    std::vector<std::unique_ptr<HistoryEntry>> history_;  // guarded by history_lock_

    mutable std::mutex hub_mutex_;
    std::optional<std::string> hub_id_;  // guarded by hub_mutex_
};

}  // namespace commons::logic::service::state
