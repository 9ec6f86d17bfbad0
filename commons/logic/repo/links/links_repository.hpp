// A hub's links, held in memory and written through to the store: a change
// reaches the map only after the store took it. Not locked itself: the one
// instance lives in a `SharedLogicBlockLinkRepository`, whose lock callers take.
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

namespace commons::logic::repo::links {

using commons::error::Result;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlockLink;

inline constexpr std::string_view kLogTarget = "commons::logic::repo::links";
// Link errors name the link by its display form, without the blank of the block texts.
inline constexpr std::string_view kSaveError = "DB error saving logic block ID: {}, error: {}";
inline constexpr std::string_view kDeleteError = "DB error deleting logic block ID: {}, error: {}";
inline constexpr std::string_view kValueNotFound = "Value not found for link: {}";

class LogicBlockLinkRepository {
  public:
    explicit LogicBlockLinkRepository(std::shared_ptr<commons::storage::Storage> storage);

    // Empties the map and loads the hub's links; a record that does not read
    // is logged with its key, left in the store and remembered in skipped_keys.
    // Of two records with the same id the later listed wins.
    void init(std::string_view hub_id);

    // Every held link, in no defined order.
    std::vector<LogicBlockLink> get_all() const;

    // Stores the link, then holds it; answers the link held before under its id.
    Result<std::optional<LogicBlockLink>> save(std::string_view hub_id, LogicBlockLink link);
    // The link's id selects the record; the rest names it in the error text.
    Result<std::optional<LogicBlockLink>> remove(std::string_view hub_id, const LogicBlockLink& link);
    // Removes every link with the block at either end, each from the store
    // first: a failure stops there with memory and store still agreeing.
    Result<void> delete_from_block(std::string_view hub_id, const BlockId& block_id);

    // Appends to `out` the store changes that replace every stored record of
    // the hub with `records`: its keys removed, then each record written.
    void plan_replace(std::string_view hub_id, const std::vector<LogicBlockLink>& records,
                      std::vector<commons::storage::Storage::Change>& out) const;
    // Holds `records` alone, once plan_replace's changes are stored.
    void adopt(std::vector<LogicBlockLink> records);

    // The hub of the last init, if any: what the held records belong to.
    const std::optional<std::string>& loaded_hub() const { return loaded_hub_; }
    // Keys of the last load whose records did not read and are still stored.
    const std::vector<std::string>& skipped_keys() const { return skipped_; }
    // Removes the hub's skipped records from the store.
    Result<void> remove_skipped(std::string_view hub_id);

  private:
    std::shared_ptr<commons::storage::Storage> storage_;
    std::unordered_map<std::string, LogicBlockLink> links_;
    std::vector<std::string> skipped_;
    std::optional<std::string> loaded_hub_;
};

// The repository as the process shares it.
struct SharedLogicBlockLinkRepository {
    explicit SharedLogicBlockLinkRepository(std::shared_ptr<commons::storage::Storage> storage)
        : repository(std::move(storage)) {}

    mutable std::shared_mutex lock;  // guards repository
    LogicBlockLinkRepository repository;
};

}  // namespace commons::logic::repo::links
