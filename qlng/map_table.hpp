// The table behind a script map: entries in one dense sequence, in the order
// their keys were first put, found by hash through an open-addressing index
// of power-of-two size. Iteration follows the sequence, so `map::keys` and
// `map::values` list entries in an order that depends only on the puts since
// the last clear, never on the index's size or on growing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qlng/value.hpp"

namespace qlng::map {

// Key equality without a library call: keys are mostly a few bytes, and a
// call of memcmp costs more than the comparison.
inline bool same_key(const std::string& a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    const auto load = [](const char* at, std::size_t bytes) {
        std::uint64_t v = 0;
        std::memcpy(&v, at, bytes);
        return v;
    };
    if (n >= 8) {
        if (n > 16) return std::memcmp(p, q, n) == 0;
        return load(p, 8) == load(q, 8) && load(p + n - 8, 8) == load(q + n - 8, 8);
    }
    if (n >= 4) return load(p, 4) == load(q, 4) && load(p + n - 4, 4) == load(q + n - 4, 4);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

class Table {
  public:
    struct Entry {
        std::string key;
        Value value;
    };

    Table() = default;
    Table(const Table&) = default;
    Table& operator=(const Table&) = default;
    // The source is left empty, as a cleared table.
    Table(Table&& other) noexcept;
    Table& operator=(Table&& other) noexcept;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Entry* begin() const { return entries_.data(); }
    const Entry* end() const { return entries_.data() + entries_.size(); }

    // The entry under the key, or null. The entry found last is tried first,
    // so a put, contains and get of one key hash it once.
    const Entry* find(std::string_view key) const {
        if (last_ < entries_.size() && same_key(entries_[last_].key, key)) return &entries_[last_];
        return find_hashed(key, hash_of(key));
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value under the key; std::out_of_range when there is none.
    const Value& at(std::string_view key) const;

    // Adds the key with the value at the end of the order unless the key is
    // there; an existing entry keeps its value and its place. The entry under
    // the key, and whether it was added.
    std::pair<const Entry*, bool> try_emplace(std::string_view key, const Value& value) {
        return emplace_with(key, value);
    }
    std::pair<const Entry*, bool> try_emplace(std::string_view key, Value&& value) {
        return emplace_with(key, std::move(value));
    }

    // Removes every entry; the next put starts the order afresh.
    void clear() noexcept;
    // Moves every value, in order, to the end of `into` and clears the table.
    void take_values(std::vector<Value>& into);

    static std::uint64_t hash_of(std::string_view key);

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static constexpr std::size_t kFirstCapacity = 8;

    template <class V>
    std::pair<const Entry*, bool> emplace_with(std::string_view key, V&& value) {
        if (last_ < entries_.size() && same_key(entries_[last_].key, key)) return {&entries_[last_], false};
        const std::uint64_t hash = hash_of(key);
        if (const Entry* found = find_hashed(key, hash)) return {found, false};
        // Grown before the entry is added, so a failed allocation changes nothing.
        if ((entries_.size() + 1) * 4 > index_.size() * 3) grow();
        entries_.push_back({std::string(key), Value(std::forward<V>(value))});
        hashes_.push_back(hash);
        last_ = static_cast<std::uint32_t>(entries_.size() - 1);
        place(hash, last_);
        return {&entries_.back(), true};
    }

    const Entry* find_hashed(std::string_view key, std::uint64_t hash) const;
    // Records entry `at` in the first free index slot of its probe sequence.
    void place(std::uint64_t hash, std::uint32_t at);
    // Doubles the index (first allocating it) and places every entry again.
    void grow();

    // In order of first put; `hashes_` runs parallel to `entries_`.
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> hashes_;
    // Per slot the top half of the entry's hash over its position, or kEmpty,
    // so a probe reads an entry only when the halves agree. Its size is 0 or
    // a power of two.
    std::vector<std::uint64_t> index_;
    mutable std::uint32_t last_ = kNone;
};

}  // namespace qlng::map
