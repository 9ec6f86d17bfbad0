/*
 * Keeps a hub's logic blocks in a map and mirrors each change to the key-value store. init fills
 * the map from the store; save and remove write to the store first and touch the map only on
 * success. Replacing everything takes two steps: plan_replace lists the store changes, the caller
 * applies them, and adopt then swaps the map. Keys of unreadable records are tracked beside the
 * map and dropped from that list once their record is rewritten or removed.
 */
#include "commons/logic/repo/blocks/blocks_repository.hpp"

#include <utility>

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/stored/stored_records.hpp"

namespace commons::logic::repo::blocks {

namespace stored = commons::logic::repo::stored;

LogicBlockRepository::LogicBlockRepository(std::shared_ptr<commons::storage::Storage> storage)
    : storage_(std::move(storage)) {}

void LogicBlockRepository::init(std::string_view hub_id) {
    QLOG_DEBUG(kLogTarget, "LogicBlockRepository:init");
    // Cleared before loading, so that blocks of a previously loaded hub cannot mix with the new
    // ones; the map is keyed by block id alone.
    blocks_.clear();
    skipped_.clear();
    loaded_hub_ = std::string(hub_id);
    QLOG_DEBUG(kLogTarget, "LogicBlockRepository:get_all");
    auto loaded = stored::load<LogicBlock>(
        *storage_, stored::listing_prefix(hub_id, stored::kBlocks), kLogTarget,
        [](std::string_view text) {
            return stored::read_stored<LogicBlock>(text, commons::logic::block::kBlockReadError,
                                                   &LogicBlock::deserialize);
        },
        [](const std::string&) {});
    for (auto& block : loaded.records) {
        // The key needs its own copy, because the block that holds the id is moved into the map in
        // the same call.
        BlockId id = block.id;
        blocks_.insert_or_assign(std::move(id), std::move(block));
    }
    skipped_ = std::move(loaded.skipped);
}

std::optional<LogicBlock> LogicBlockRepository::get(const BlockId& id) const {
    const auto it = blocks_.find(id);
    if (it == blocks_.end()) return std::nullopt;
    return it->second;
}

std::optional<LogicBlockDescriptorId> LogicBlockRepository::get_descriptor_id(
    const VirtualIOPointer& pointer) const {
    // Just the block part of the pointer is looked up, and the descriptor id is copied without
    // copying the whole block.
    const auto it = blocks_.find(pointer.block_id);
    if (it == blocks_.end()) return std::nullopt;
    return it->second.descriptor_id;
}

std::vector<LogicBlock> LogicBlockRepository::get_all() const {
    std::vector<LogicBlock> out;
    out.reserve(blocks_.size());
    for (const auto& [id, block] : blocks_) out.push_back(block);
    return out;
}

Result<std::optional<LogicBlock>> LogicBlockRepository::save(std::string_view hub_id, LogicBlock block) {
    // The map does not record a hub, so callers must pass the hub whose blocks are held.
    const std::string key = stored::record_key(hub_id, stored::kBlocks, block.id.value);
    if (auto set = storage_->set(key, commons::json::compact(block.serialize())); !set)
        return commons::error::fail(fmt::format(kSaveError, block.id.value, set.error().message()));
    stored::forget(skipped_, key);
    std::optional<LogicBlock> previous;
    // This leaves a moved-from block in the map for a moment; the insert_or_assign below
    // overwrites it under the same key.
    if (auto it = blocks_.find(block.id); it != blocks_.end()) previous = std::move(it->second);
    BlockId id = block.id;
    blocks_.insert_or_assign(std::move(id), std::move(block));
    return previous;
}

Result<std::optional<LogicBlock>> LogicBlockRepository::remove(std::string_view hub_id, const BlockId& id) {
    const std::string key = stored::record_key(hub_id, stored::kBlocks, id.value);
    if (auto removed = storage_->remove(key); !removed)
        return commons::error::fail(fmt::format(kDeleteError, id.value, removed.error().message()));
    stored::forget(skipped_, key);
    const auto it = blocks_.find(id);
    // The store removal has already happened by now, so this path also clears away a record that
    // was stored but never held, such as a skipped one.
    if (it == blocks_.end()) return std::optional<LogicBlock>();
    std::optional<LogicBlock> out(std::move(it->second));
    blocks_.erase(it);
    return out;
}

Result<void> LogicBlockRepository::remove_skipped(std::string_view hub_id) {
    return stored::remove_skipped(*storage_, skipped_, hub_id, stored::kBlocks);
}

void LogicBlockRepository::plan_replace(std::string_view hub_id, const std::vector<LogicBlock>& records,
                                        std::vector<commons::storage::Storage::Change>& out) const {
    // Keys come from the store and not from the map, so unreadable records are replaced too.
    // Removals must precede writes: with b1 and b2 stored and records b2 and b3, the list is
    // remove b1, remove b2, set b2, set b3, and b2 survives.
    for (auto& key : stored::keys_with_prefix(*storage_, stored::listing_prefix(hub_id, stored::kBlocks)))
        out.push_back({std::move(key), std::nullopt});
    for (const auto& r : records)
        out.push_back(
            {stored::record_key(hub_id, stored::kBlocks, r.id.value), commons::json::compact(r.serialize())});
}

void LogicBlockRepository::adopt(std::vector<LogicBlock> records) {
    blocks_.clear();
    // The planned removals covered the unreadable records as well, so no skipped key is left to
    // remember.
    skipped_.clear();
    for (auto& r : records) {
        BlockId id = r.id;
        blocks_.insert_or_assign(std::move(id), std::move(r));
    }
}

}  // namespace commons::logic::repo::blocks
