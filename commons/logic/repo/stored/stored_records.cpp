/*
 * Builds the store keys of a hub's logic records and clears out the ones that did not read. Record
 * keys and listings share one prefix builder, so a record stored under its key falls under its
 * kind's listing. The list of skipped keys belongs to the caller and is edited in place, without a
 * lock here.
 */
#include "commons/logic/repo/stored/stored_records.hpp"

namespace commons::logic::repo::stored {

std::string listing_prefix(std::string_view hub_id, std::string_view kind) {
    std::string out = "qhub/";
    out += hub_id;
    out += '/';
    out += kind;
    return out;
}

std::string record_key(std::string_view hub_id, std::string_view kind, std::string_view id) {
    std::string out = listing_prefix(hub_id, kind);
    out += id;
    return out;
}

std::vector<std::string> keys_with_prefix(const commons::storage::Storage& storage, std::string_view prefix) {
    std::vector<std::string> keys = storage.get_keys(prefix);
    // Without this, a store that ignores case would give hub `AB` the records of `ab`.
    std::erase_if(keys, [&](const std::string& key) { return !key.starts_with(prefix); });
    return keys;
}

Result<void> remove_skipped(commons::storage::Storage& storage, std::vector<std::string>& skipped,
                            std::string_view hub_id, std::string_view kind) {
    const std::string prefix = listing_prefix(hub_id, kind);
    for (auto it = skipped.begin(); it != skipped.end();) {
        if (!it->starts_with(prefix)) {
            ++it;
            continue;
        }
        // Store first, list second: after a failure the key is still listed and a later call can
        // try it again.
        if (auto removed = storage.remove(*it); !removed)
            return commons::error::fail(fmt::format(kRemoveSkippedError, *it, removed.error().message()));
        it = skipped.erase(it);
    }
    return {};
}

void forget(std::vector<std::string>& skipped, std::string_view key) {
    std::erase_if(skipped, [&](const std::string& k) { return k == key; });
}

}  // namespace commons::logic::repo::stored
