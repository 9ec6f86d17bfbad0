// A hub's rooms, read from the store on every request; nothing is held in
// memory but the keys of the last listing's unreadable records. The one
// instance lives in a `SharedLogicGroupRepository`: `list` runs under its read
// side; `get_all`, which may store the default room, and changes under its
// write side.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logic/block/records.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::repo::rooms {

using commons::error::Result;
using commons::logic::block::BlockId;
using commons::logic::block::LogicGroup;

inline constexpr std::string_view kLogTarget = "commons::logic::repo::rooms";
inline constexpr std::string_view kSaveError = "DB error saving logic group ID: {} , error: {}";
inline constexpr std::string_view kDeleteError = "DB error deleting logic room ID: {}, error: {}";
inline constexpr std::string_view kPreviousUnreadable = "Previous room record {} did not read: {}";

class LogicGroupRepository {
  public:
    explicit LogicGroupRepository(std::shared_ptr<commons::storage::Storage> storage);

    // Every room of the hub, oldest first, equal times in listing order. A
    // record that does not read is logged with its key, left in the store and
    // remembered in skipped_keys. Stores nothing: empty when no room read.
    std::vector<LogicGroup> list(std::string_view hub_id) const;
    // As list, but when no room read, the default room is stored and answered
    // alone; only its failing save is an error.
    Result<std::vector<LogicGroup>> get_all(std::string_view hub_id) const;

    // Stores the room; answers the room the store held under its key before
    // (none, after an error line, when that text does not read).
    Result<std::optional<LogicGroup>> save(std::string_view hub_id, const LogicGroup& room) const;
    // Removes the record; answers the removed room as save does.
    Result<std::optional<LogicGroup>> remove(std::string_view hub_id, const BlockId& id) const;

    // Appends to `out` the store changes that replace every stored room of
    // the hub with `rooms`; adopt once they are stored.
    void plan_replace(std::string_view hub_id, const std::vector<LogicGroup>& rooms,
                      std::vector<commons::storage::Storage::Change>& out) const;
    void adopt() const;
    // The store the logic's records live in.
    commons::storage::Storage& storage() const { return *storage_; }

    // Keys of the last listing whose records did not read and are still stored.
    std::vector<std::string> skipped_keys() const;
    // Removes the hub's skipped records from the store; under the write side.
    Result<void> remove_skipped(std::string_view hub_id) const;

  private:
    std::optional<LogicGroup> previous_room(const std::string& key,
                                            const std::optional<std::string>& text) const;

    std::shared_ptr<commons::storage::Storage> storage_;
    // Listings run side by side under the holder's read lock, so the one thing
    // they change has a lock of its own, taken last and never held over the store.
    mutable std::mutex skipped_mutex_;
    mutable std::vector<std::string> skipped_;  // guarded by skipped_mutex_
};

// The repository as the process shares it; the setup hook's "storage holder".
struct SharedLogicGroupRepository {
    explicit SharedLogicGroupRepository(std::shared_ptr<commons::storage::Storage> storage)
        : repository(std::move(storage)) {}

    // The rooms as a listing answers them: listed under the read side; when
    // none read, listed again under the write side, which stores the default
    // room, so that two listings at once never store two.
    Result<std::vector<LogicGroup>> get_all(std::string_view hub_id) const;

    mutable std::shared_mutex lock;  // guards repository
    LogicGroupRepository repository;
};

}  // namespace commons::logic::repo::rooms
