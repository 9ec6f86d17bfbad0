/*
 * Answers queries and applies edits on a hub's logic through shared repositories that keep records
 * in memory and in a store. A block to be saved first passes through update_config, which reads
 * the descriptor registry, and reset sends its blocks the same way before it ends, like clear, in
 * replace_held. check_link goes from a pointer to its block's descriptor id, and from there to a
 * terminal in the registry. The constructor loads nothing: init_repositories brings in the blocks
 * and links, load_config the descriptors. New library content shows only after pull_config and
 * then load_config.
 */
#include "commons/logic/service/state/state_service.hpp"

#include <fmt/format.h>

#include "commons/library/repo_sync.hpp"
#include "commons/logger/log.hpp"

namespace commons::logic::service::state {

namespace db = commons::descriptors::block;
using commons::error::fail;

LogicBlockStateService::LogicBlockStateService(
    std::shared_ptr<commons::config::SharedConfig> config,
    std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms,
    std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links,
    std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks,
    std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors)
    : config_(std::move(config)),
      rooms_(std::move(rooms)),
      links_(std::move(links)),
      blocks_(std::move(blocks)),
      descriptors_(std::move(descriptors)) {}

// The hub id plays no part here: the answer is a copy of every block the repository holds,
// whichever hub was loaded.
std::vector<LogicBlock> LogicBlockStateService::get_blocks(std::string_view) const {
    std::shared_lock lock(blocks_->lock);
    return blocks_->repository.get_all();
}

std::vector<LogicBlockLink> LogicBlockStateService::get_block_links(std::string_view) const {
    std::shared_lock lock(links_->lock);
    return links_->repository.get_all();
}

// Takes no lock of its own, as get_all is called on the shared object and not on its inner
// repository. The answer can hold a room the store did not: after a reset without rooms the
// listing gives one named "Group #0".
Result<std::vector<LogicGroup>> LogicBlockStateService::get_groups(std::string_view hub_id) const {
    return rooms_->get_all(hub_id);
}

// Entries are copied out under the lock, so a later load_config cannot leave the caller with
// references into a registry that has been emptied.
std::vector<repo::descriptors::Entry> LogicBlockStateService::get_descriptors_with_owner() const {
    std::shared_lock lock(descriptors_->lock);
    std::vector<repo::descriptors::Entry> out;
    out.reserve(descriptors_->repository.size());
    for (const auto& [id, entry] : descriptors_->repository) out.push_back(entry);
    return out;
}

Result<void> LogicBlockStateService::create_block(std::string_view hub_id, LogicBlock block) {
    auto previous = update_block(hub_id, std::move(block));
    // Only the error is passed on. A block that was replaced under the same id is dropped here;
    // update_block hands it back.
    if (!previous) return std::unexpected(std::move(previous).error());
    return {};
}

Result<std::optional<LogicBlock>> LogicBlockStateService::update_block(std::string_view hub_id,
                                                                       LogicBlock block) {
    // Runs before the blocks lock is taken, so the descriptors lock is already released by then
    // and the two are never held together here.
    update_config(block);
    std::unique_lock lock(blocks_->lock);
    return blocks_->repository.save(hub_id, std::move(block));
}

Result<std::optional<LogicBlock>> LogicBlockStateService::delete_block(std::string_view hub_id,
                                                                       const BlockId& id) {
    {
        // The inner scope releases the links lock before the blocks lock is taken. clear and reset
        // take blocks before links, so holding both here in the opposite order could deadlock with
        // them.
        std::unique_lock lock(links_->lock);
        if (auto r = links_->repository.delete_from_block(hub_id, id); !r)
            return std::unexpected(std::move(r).error());
    }
    std::unique_lock lock(blocks_->lock);
    return blocks_->repository.remove(hub_id, id);
}

Result<std::optional<LogicBlockLink>> LogicBlockStateService::create_link(std::string_view hub_id,
                                                                          LogicBlockLink link) {
    std::unique_lock lock(links_->lock);
    return links_->repository.save(hub_id, std::move(link));
}

Result<std::optional<LogicBlockLink>> LogicBlockStateService::delete_link(std::string_view hub_id,
                                                                          const LogicBlockLink& link) {
    std::unique_lock lock(links_->lock);
    return links_->repository.remove(hub_id, link);
}

Result<std::optional<LogicGroup>> LogicBlockStateService::create_group(std::string_view hub_id,
                                                                       const LogicGroup& room) {
    std::unique_lock lock(rooms_->lock);
    return rooms_->repository.save(hub_id, room);
}

Result<std::optional<LogicGroup>> LogicBlockStateService::delete_group(std::string_view hub_id,
                                                                       const BlockId& id) {
    std::unique_lock lock(rooms_->lock);
    return rooms_->repository.remove(hub_id, id);
}

// Works on the entries the block already has and never adds one. With a "level" variable whose
// default is "5", {"level": ""} becomes {"level": "5"}, while {"level": "7"} and {} stay as they
// are.
void LogicBlockStateService::update_config(LogicBlock& block) const {
    std::shared_lock lock(descriptors_->lock);
    const auto* entry = descriptors_->repository.find(block.descriptor_id);
    // An unknown descriptor is no error: the block is saved with its entries as given.
    if (entry == nullptr) return;
    for (auto& [key, value] : block.config) {
        if (!value.empty()) continue;
        for (const auto& variable : entry->descriptor.config) {
            if (variable.id != key) continue;
            using T = db::LogicBlockDescriptorVariableType;
            // Schedule and operation mode entries stay empty even when the descriptor has a
            // default for them.
            if (variable.kind != T::Schedule && variable.kind != T::OperationMode)
                value = variable.default_value;
            // The id has matched, so the search ends whether or not a default was filled in.
            break;
        }
    }
}

// Steps run in a fixed order and the first failure is the answer: source block, destination block,
// source output, destination input, then equal kinds. With both blocks missing, the source lookup
// ends the check.
Result<void> LogicBlockStateService::check_link(const VirtualIOPointer& src,
                                                const VirtualIOPointer& dst) const {
    std::optional<db::LogicBlockDescriptorId> src_id;
    std::optional<db::LogicBlockDescriptorId> dst_id;
    {
        std::shared_lock lock(blocks_->lock);
        src_id = blocks_->repository.get_descriptor_id(src);
    }
    if (!src_id) return fail(std::string(kNoDescriptor));
    {
        std::shared_lock lock(blocks_->lock);
        dst_id = blocks_->repository.get_descriptor_id(dst);
    }
    if (!dst_id) return fail(std::string(kNoDescriptor));

    // Held until the return, because out and in point into the registry's own lists and a reload
    // would leave them dangling.
    std::shared_lock lock(descriptors_->lock);
    // Channels count from 1; 0 stands for the outside value, which has no terminal.
    const auto terminal = [&](const db::LogicBlockDescriptorId& id, std::uint32_t channel,
                              bool output) -> const db::LogicBlockDescriptorVariable* {
        const auto* entry = descriptors_->repository.find(id);
        if (entry == nullptr) return nullptr;
        const auto& list = output ? entry->descriptor.outputs : entry->descriptor.inputs;
        // Zero has to be ruled out before the subtraction below, since channel is unsigned and 0 -
        // 1 would wrap to a huge index. With two outputs, channels 1 and 2 give indexes 0 and 1,
        // and 3 is refused.
        if (channel == 0 || channel > list.size()) return nullptr;
        return &list[channel - 1].variable;
    };
    const auto* out = terminal(*src_id, src.channel_id, true);
    if (out == nullptr) return fail(std::string(kNoSourceType));
    const auto* in = terminal(*dst_id, dst.channel_id, false);
    if (in == nullptr) return fail(std::string(kNoDestinationType));
    if (out->kind != in->kind) return fail(std::string(kTypeMismatch));
    return {};
}

void LogicBlockStateService::init_repositories(std::string_view hub_id) {
    {
        std::unique_lock lock(blocks_->lock);
        blocks_->repository.init(hub_id);
    }
    {
        std::unique_lock lock(links_->lock);
        links_->repository.init(hub_id);
    }
    bool other_hub = false;
    {
        std::lock_guard lock(hub_mutex_);
        // An empty optional differs from any id, so the first call counts as a change of hub too.
        // Loading the same hub again keeps the history.
        other_hub = hub_id_ != hub_id;
        hub_id_ = std::string(hub_id);
    }
    if (other_hub) {
        std::unique_lock lock(history_lock_);
        history_.clear();
    }
}

std::optional<std::string> LogicBlockStateService::hub_id() const {
    std::lock_guard lock(hub_mutex_);
    return hub_id_;
}

// Refills the registry only. Blocks already saved keep the defaults they were given from the
// earlier descriptors.
void LogicBlockStateService::load_config() {
    std::unique_lock lock(descriptors_->lock);
    descriptors_->repository.init();
}

Result<void> LogicBlockStateService::pull_config() {
    // The write lock stays held for the whole sync, so whoever needs the configuration waits until
    // it ends. The registry is not touched.
    std::unique_lock lock(config_->lock);
    auto synced = commons::config::sync_remote_repo(config_->config);
    if (!synced) QLOG_ERROR(kLogTarget, "logic:state: pull_config: {}", synced.error().message());
    return synced;
}

Result<void> LogicBlockStateService::clear(std::string_view hub_id, const std::vector<LogicGroup>& rooms) {
    // One store transaction, as reset: a clear cut short or refused by the
    // store leaves the whole logic, never blocks that no room shows.
    std::unique_lock rooms_lock(rooms_->lock);
    std::unique_lock blocks_lock(blocks_->lock);
    std::unique_lock links_lock(links_->lock);
    // The listings log what goes, the rooms that do not read among it.
    (void)rooms_->repository.list(hub_id);
    (void)links_->repository.get_all();
    // Empty lists for blocks and links turn the replacement into a deletion.
    return replace_held(hub_id, rooms, {}, {});
}

Result<void> LogicBlockStateService::reset(std::string_view hub_id, const LogicConfig& config) {
    std::vector<LogicBlock> blocks = config.blocks;
    // Defaults are filled into a copy before the three write locks are taken, so the descriptors
    // lock is never held along with them.
    for (auto& block : blocks) update_config(block);
    // Links are keyed by id: those read without one would all share the default
    // id, and every one but the last would be lost.
    std::vector<LogicBlockLink> links = config.links;
    // Links that carry their own id keep it. The derived id depends on the two ends alone, so
    // links between different terminals no longer fall on one key.
    for (auto& link : links)
        if (link.id == LogicBlockLink::default_logic_block_id())
            link.id = LogicBlockLink::derived_id(link.src, link.dst);
    std::unique_lock rooms_lock(rooms_->lock);
    std::unique_lock blocks_lock(blocks_->lock);
    std::unique_lock links_lock(links_->lock);
    return replace_held(hub_id, config.groups, std::move(blocks), std::move(links));
}

Result<void> LogicBlockStateService::replace_held(std::string_view hub_id,
                                                  const std::vector<LogicGroup>& rooms,
                                                  std::vector<LogicBlock> blocks,
                                                  std::vector<LogicBlockLink> links) {
    // All three repositories add to this one list, which is applied through the rooms' storage, so
    // they must share the same store. The blocks and links are only lent to the planning and moved
    // away in adopt, after the commit.
    std::vector<commons::storage::Storage::Change> changes;
    rooms_->repository.plan_replace(hub_id, rooms, changes);
    blocks_->repository.plan_replace(hub_id, blocks, changes);
    links_->repository.plan_replace(hub_id, links, changes);
    // Memory follows only what the store committed.
    QNLY_TRY(rooms_->repository.storage().apply(changes));
    rooms_->repository.adopt();
    blocks_->repository.adopt(std::move(blocks));
    links_->repository.adopt(std::move(links));
    return {};
}

// The entry must not be null, as undo calls through it without a check.
void LogicBlockStateService::record(std::unique_ptr<HistoryEntry> entry) {
    std::unique_lock lock(history_lock_);
    history_.push_back(std::move(entry));
}

Result<void> LogicBlockStateService::undo_editor_command(std::string_view hub_id) {
    std::unique_lock lock(history_lock_);
    // Nothing to undo counts as success.
    if (history_.empty()) return {};
    auto last = std::move(history_.back());
    history_.pop_back();
    // The history lock is still held exclusively here and is not recursive. A command's undo may
    // therefore edit blocks, links and rooms through the service, but must not call record,
    // history_size or undo_editor_command, nor load another hub.
    return last->undo(hub_id, *this);
}

std::size_t LogicBlockStateService::history_size() const {
    std::shared_lock lock(history_lock_);
    return history_.size();
}

}  // namespace commons::logic::service::state
