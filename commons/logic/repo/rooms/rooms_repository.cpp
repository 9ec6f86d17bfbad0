/*
 * Reads and writes a hub's rooms straight in the store and holds no copy of them. The one state
 * kept is the list of unreadable keys from the last listing, guarded by its own mutex because
 * const methods change it. get_all builds on list and stores a default room when that comes back
 * empty; the shared wrapper adds the locking this needs. For a full replacement the caller stores
 * the changes from plan_replace and then calls adopt.
 */
#include "commons/logic/repo/rooms/rooms_repository.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/stored/stored_records.hpp"

namespace commons::logic::repo::rooms {

namespace stored = commons::logic::repo::stored;

namespace {

Result<LogicGroup> read_room(std::string_view text) {
    return stored::read_stored<LogicGroup>(text, commons::logic::block::kGroupReadError,
                                           &LogicGroup::deserialize);
}

}  // namespace

LogicGroupRepository::LogicGroupRepository(std::shared_ptr<commons::storage::Storage> storage)
    : storage_(std::move(storage)) {}

std::vector<LogicGroup> LogicGroupRepository::list(std::string_view hub_id) const {
    QLOG_DEBUG(kLogTarget, "LogicRoomRepository:get_all");
    // The empty callback ignores keys whose value is gone, without a log line.
    auto loaded = stored::load<LogicGroup>(*storage_, stored::listing_prefix(hub_id, stored::kRooms),
                                           kLogTarget, &read_room, [](const std::string&) {});
    {
        // Callers holding only the shared lock can get here at the same time, so that lock does
        // not protect this assignment.
        std::lock_guard guard(skipped_mutex_);
        skipped_ = std::move(loaded.skipped);
    }
    std::vector<LogicGroup> rooms = std::move(loaded.records);
    // The stable sort keeps rooms with equal create_date in the order the store listed them.
    std::stable_sort(rooms.begin(), rooms.end(),
                     [](const LogicGroup& a, const LogicGroup& b) { return a.create_date < b.create_date; });
    return rooms;
}

// May write despite being const. A hub whose records are all unreadable also counts as empty and
// gets the default room; if saving it fails, the error is returned instead of a room.
Result<std::vector<LogicGroup>> LogicGroupRepository::get_all(std::string_view hub_id) const {
    std::vector<LogicGroup> rooms = list(hub_id);
    if (!rooms.empty()) return rooms;
    LogicGroup room = LogicGroup::default_room();
    QNLY_TRY(save(hub_id, room));
    return std::vector<LogicGroup>{std::move(room)};
}

std::optional<LogicGroup> LogicGroupRepository::previous_room(const std::string& key,
                                                              const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    auto room = read_room(*text);
    // The store has already taken the change by now, so an unreadable old record is logged and
    // reported as absent rather than as a failure.
    if (!room) {
        QLOG_ERROR(kLogTarget, kPreviousUnreadable, key, room.error().message());
        return std::nullopt;
    }
    return std::move(*room);
}

Result<std::optional<LogicGroup>> LogicGroupRepository::save(std::string_view hub_id,
                                                             const LogicGroup& room) const {
    const std::string key = stored::record_key(hub_id, stored::kRooms, room.id.value);
    auto previous = storage_->set(key, commons::json::compact(room.serialize()));
    if (!previous)
        return commons::error::fail(fmt::format(kSaveError, room.id.value, previous.error().message()));
    {
        std::lock_guard guard(skipped_mutex_);
        // The key holds a readable room again, so remove_skipped must no longer delete it.
        stored::forget(skipped_, key);
    }
    return previous_room(key, *previous);
}

Result<std::optional<LogicGroup>> LogicGroupRepository::remove(std::string_view hub_id,
                                                               const BlockId& id) const {
    const std::string key = stored::record_key(hub_id, stored::kRooms, id.value);
    auto removed = storage_->remove(key);
    if (!removed) return commons::error::fail(fmt::format(kDeleteError, id.value, removed.error().message()));
    {
        std::lock_guard guard(skipped_mutex_);
        stored::forget(skipped_, key);
    }
    return previous_room(key, *removed);
}

std::vector<std::string> LogicGroupRepository::skipped_keys() const {
    std::lock_guard guard(skipped_mutex_);
    return skipped_;
}

Result<void> LogicGroupRepository::remove_skipped(std::string_view hub_id) const {
    // Works on a copy, so the mutex is not held during store calls. The list is written back on
    // failure too.
    std::vector<std::string> keys = skipped_keys();
    auto done = stored::remove_skipped(*storage_, keys, hub_id, stored::kRooms);
    std::lock_guard guard(skipped_mutex_);
    skipped_ = std::move(keys);
    return done;
}

void LogicGroupRepository::plan_replace(std::string_view hub_id, const std::vector<LogicGroup>& rooms,
                                        std::vector<commons::storage::Storage::Change>& out) const {
    // Removals come before writes, so a room that keeps its id is not deleted again after being
    // written.
    for (auto& key : stored::keys_with_prefix(*storage_, stored::listing_prefix(hub_id, stored::kRooms)))
        out.push_back({std::move(key), std::nullopt});
    for (const auto& room : rooms)
        out.push_back({stored::record_key(hub_id, stored::kRooms, room.id.value),
                       commons::json::compact(room.serialize())});
}

Result<std::vector<LogicGroup>> SharedLogicGroupRepository::get_all(std::string_view hub_id) const {
    {
        // Rooms usually exist, so a shared lock is tried first. It must be released before the
        // exclusive one is taken, and another caller may store the default room in between;
        // repository.get_all therefore lists again. Of two callers that both saw an empty hub, the
        // second finds the first one's room.
        std::shared_lock read(lock);
        auto rooms = repository.list(hub_id);
        if (!rooms.empty()) return rooms;
    }
    std::unique_lock write(lock);
    return repository.get_all(hub_id);
}

// There are no held rooms to swap; plan_replace removed the unreadable records along with the
// rest, so just their keys are dropped.
void LogicGroupRepository::adopt() const {
    std::lock_guard guard(skipped_mutex_);
    skipped_.clear();
}

}  // namespace commons::logic::repo::rooms
