// Where a hub's logic records live in the key-value store, and how a kind of
// them is loaded: only keys that really begin with the hub's prefix, and a
// record that does not read is skipped and named, never allowed to empty the
// rest. Never writes to the store.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::repo::stored {

using commons::error::Result;

inline constexpr std::string_view kBlocks = "logic/blocks/";
inline constexpr std::string_view kRooms = "logic/rooms/";
inline constexpr std::string_view kLinks = "logic/links/";
// "Skipped unreadable stored record {key}: {reader's text}"
inline constexpr std::string_view kSkippedRecord = "Skipped unreadable stored record {}: {}";

// qhub/{hub}/{kind}
std::string listing_prefix(std::string_view hub_id, std::string_view kind);
// qhub/{hub}/{kind}{id}
std::string record_key(std::string_view hub_id, std::string_view kind, std::string_view id);

// The keys the store lists for the prefix, keeping only those that begin with
// it byte for byte, whatever matching the store does.
std::vector<std::string> keys_with_prefix(const commons::storage::Storage& storage, std::string_view prefix);

// Parses stored text and reads it with `deserialize`; a text that is not JSON
// fails with `prefix` before the parser's message, as the reader's own errors do.
template <class T, class Deserialize>
Result<T> read_stored(std::string_view text, std::string_view prefix, Deserialize deserialize) {
    auto value = commons::json::parse(text);
    if (!value) return commons::error::fail(std::string(prefix) + value.error().message());
    return deserialize(*value);
}

template <class T>
struct Loaded {
    std::vector<T> records;            // in listing order
    std::vector<std::string> skipped;  // keys whose text did not read
};

// Reads every key of the prefix in listing order. An absent value goes to
// `on_absent(key)`; a value that does not read is logged at error level under
// `target` with its key and the reader's text, and its key is kept in `skipped`.
template <class T, class Read, class OnAbsent>
Loaded<T> load(const commons::storage::Storage& storage, std::string_view prefix, std::string_view target,
               Read read, OnAbsent on_absent) {
    Loaded<T> out;
    for (const std::string& key : keys_with_prefix(storage, prefix)) {
        auto text = storage.get(key);
        if (!text) {
            on_absent(key);
            continue;
        }
        Result<T> record = read(*text);
        if (!record) {
            QLOG_ERROR(target, kSkippedRecord, key, record.error().message());
            out.skipped.push_back(key);
            continue;
        }
        out.records.push_back(std::move(*record));
    }
    return out;
}

inline constexpr std::string_view kRemoveSkippedError = "DB error deleting unreadable record: {}, error: {}";

// Removes from the store the keys of `skipped` that belong to the hub's kind,
// forgetting each once it is gone; the first store failure stops there.
Result<void> remove_skipped(commons::storage::Storage& storage, std::vector<std::string>& skipped,
                            std::string_view hub_id, std::string_view kind);

// A key written or removed since the load is no longer an unreadable record.
void forget(std::vector<std::string>& skipped, std::string_view key);

}  // namespace commons::logic::repo::stored
