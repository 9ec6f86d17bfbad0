// A hub's blocks, held in memory and written through to the store: a change
// reaches the map only after the store took it. Not locked itself: the one
// instance lives in a `SharedLogicBlockRepository`, whose lock callers take.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commons/logic/block/records.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::repo::blocks {

using commons::error::Result;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockDescriptorId;
using commons::logic::block::VirtualIOPointer;

inline constexpr std::string_view kLogTarget = "commons::logic::repo::blocks";
inline constexpr std::string_view kSaveError = "DB error saving logic block ID: {} , error: {}";
inline constexpr std::string_view kDeleteError = "DB error deleting logic block ID: {}, error: {}";

class LogicBlockRepository {
  public:
    explicit LogicBlockRepository(std::shared_ptr<commons::storage::Storage> storage);

    // Empties the map and loads the hub's blocks; a record that does not read
    // is logged with its key, left in the store and remembered in skipped_keys.
    // Of two records with the same id the later listed wins.
    void init(std::string_view hub_id);

    std::optional<LogicBlock> get(const BlockId& id) const;
    // The descriptor of the block the pointer names.
    std::optional<LogicBlockDescriptorId> get_descriptor_id(const VirtualIOPointer& pointer) const;
    // Every held block, in no defined order.
    std::vector<LogicBlock> get_all() const;

    // Stores the block, then holds it; answers the block held before under its id.
    Result<std::optional<LogicBlock>> save(std::string_view hub_id, LogicBlock block);
    // Removes the record from the store, then from memory; an id not held is no error.
    Result<std::optional<LogicBlock>> remove(std::string_view hub_id, const BlockId& id);

    // Appends to `out` the store changes that replace every stored record of
    // the hub with `records`: its keys removed, then each record written.
    void plan_replace(std::string_view hub_id, const std::vector<LogicBlock>& records,
                      std::vector<commons::storage::Storage::Change>& out) const;
    // Holds `records` alone, once plan_replace's changes are stored.
    void adopt(std::vector<LogicBlock> records);

    // The hub of the last init, if any: what the held records belong to.
    const std::optional<std::string>& loaded_hub() const { return loaded_hub_; }
    // Keys of the last load whose records did not read and are still stored.
    const std::vector<std::string>& skipped_keys() const { return skipped_; }
    // Removes the hub's skipped records from the store.
    Result<void> remove_skipped(std::string_view hub_id);

  private:
    std::shared_ptr<commons::storage::Storage> storage_;
    std::unordered_map<BlockId, LogicBlock> blocks_;
    std::vector<std::string> skipped_;
    std::optional<std::string> loaded_hub_;
};

// The repository as the process shares it.
struct SharedLogicBlockRepository {
    explicit SharedLogicBlockRepository(std::shared_ptr<commons::storage::Storage> storage)
        : repository(std::move(storage)) {}

    mutable std::shared_mutex lock;  // guards repository
    LogicBlockRepository repository;
};

}  // namespace commons::logic::repo::blocks
