/*
 * Keeps a hub's links in a map by link id and answers reads from it without going to the store.
 * Writers change the store first and return on its error, so the map follows only stored changes;
 * delete_from_block relies on remove for this. The map's keys do not contain the hub, so writers
 * must be given the hub whose links are held. Replacing everything takes two steps: plan_replace
 * lists the changes, and adopt follows once the caller has stored them.
 */
#include "commons/logic/repo/links/links_repository.hpp"

#include <utility>

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/stored/stored_records.hpp"

namespace commons::logic::repo::links {

namespace stored = commons::logic::repo::stored;

LogicBlockLinkRepository::LogicBlockLinkRepository(std::shared_ptr<commons::storage::Storage> storage)
    : storage_(std::move(storage)) {}

// Clears first, so nothing of a hub loaded earlier remains.
void LogicBlockLinkRepository::init(std::string_view hub_id) {
    QLOG_DEBUG(kLogTarget, "LogicBlockLinkRepository:init");
    links_.clear();
    skipped_.clear();
    loaded_hub_ = std::string(hub_id);
    QLOG_DEBUG(kLogTarget, "LogicBlockLinkRepository:get_all");
    // A key whose value is missing is only logged, while a record that does not read ends up in
    // skipped.
    auto loaded = stored::load<LogicBlockLink>(
        *storage_, stored::listing_prefix(hub_id, stored::kLinks), kLogTarget,
        [](std::string_view text) {
            return stored::read_stored<LogicBlockLink>(text, commons::logic::block::kLinkReadError,
                                                       &LogicBlockLink::deserialize);
        },
        [](const std::string& key) { QLOG_ERROR(kLogTarget, kValueNotFound, key); });
    QLOG_DEBUG(kLogTarget, "LogicBlockLinkRepository:get_all - {}", loaded.records.size());
    for (auto& link : loaded.records) {
        // The id is copied out before the link is moved from.
        std::string id = link.id;
        links_.insert_or_assign(std::move(id), std::move(link));
    }
    skipped_ = std::move(loaded.skipped);
}

std::vector<LogicBlockLink> LogicBlockLinkRepository::get_all() const {
    QLOG_DEBUG(kLogTarget, "LogicBlockLinkRepository:get_all");
    std::vector<LogicBlockLink> out;
    out.reserve(links_.size());
    for (const auto& [id, link] : links_) out.push_back(link);
    return out;
}

Result<std::optional<LogicBlockLink>> LogicBlockLinkRepository::save(std::string_view hub_id,
                                                                     LogicBlockLink link) {
    const std::string key = stored::record_key(hub_id, stored::kLinks, link.id);
    if (auto set = storage_->set(key, commons::json::compact(link.serialize())); !set)
        return commons::error::fail(fmt::format(kSaveError, link.display_text(), set.error().message()));
    // The key now holds a readable link; left on the list, remove_skipped would delete it.
    stored::forget(skipped_, key);
    std::optional<LogicBlockLink> previous;
    // The answer comes from the map, so it is empty for a link that was stored but never loaded.
    if (auto it = links_.find(link.id); it != links_.end()) previous = std::move(it->second);
    std::string id = link.id;
    links_.insert_or_assign(std::move(id), std::move(link));
    return previous;
}

Result<std::optional<LogicBlockLink>> LogicBlockLinkRepository::remove(std::string_view hub_id,
                                                                       const LogicBlockLink& link) {
    const std::string key = stored::record_key(hub_id, stored::kLinks, link.id);
    if (auto removed = storage_->remove(key); !removed)
        return commons::error::fail(
            fmt::format(kDeleteError, link.display_text(), removed.error().message()));
    stored::forget(skipped_, key);
    const auto it = links_.find(link.id);
    // A link not held is still removed from the store; the answer is then empty.
    if (it == links_.end()) return std::optional<LogicBlockLink>();
    std::optional<LogicBlockLink> out(std::move(it->second));
    links_.erase(it);
    return out;
}

Result<void> LogicBlockLinkRepository::delete_from_block(std::string_view hub_id, const BlockId& block_id) {
    // remove erases from links_, which would invalidate the iterator of a loop over it, so matches
    // are copied first. A link with the block at both ends is listed once.
    std::vector<LogicBlockLink> touching;
    for (const auto& [id, link] : links_)
        if (link.src.block_id == block_id || link.dst.block_id == block_id) touching.push_back(link);
    for (const auto& link : touching) QNLY_TRY(remove(hub_id, link));
    return {};
}

Result<void> LogicBlockLinkRepository::remove_skipped(std::string_view hub_id) {
    return stored::remove_skipped(*storage_, skipped_, hub_id, stored::kLinks);
}

void LogicBlockLinkRepository::plan_replace(std::string_view hub_id,
                                            const std::vector<LogicBlockLink>& records,
                                            std::vector<commons::storage::Storage::Change>& out) const {
    // Removals go first: an id both stored and in records would otherwise be written and then
    // deleted. With l1 and l2 stored and l2 and l3 given, the result is l2 and l3.
    for (auto& key : stored::keys_with_prefix(*storage_, stored::listing_prefix(hub_id, stored::kLinks)))
        out.push_back({std::move(key), std::nullopt});
    for (const auto& r : records)
        out.push_back(
            {stored::record_key(hub_id, stored::kLinks, r.id), commons::json::compact(r.serialize())});
}

void LogicBlockLinkRepository::adopt(std::vector<LogicBlockLink> records) {
    links_.clear();
    // The planned removals cover unreadable records too, so no skipped key remains.
    skipped_.clear();
    for (auto& r : records) {
        std::string id = r.id;
        links_.insert_or_assign(std::move(id), std::move(r));
    }
}

}  // namespace commons::logic::repo::links
