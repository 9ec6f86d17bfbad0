// The table behind a script map: entries in one sequence, in the order their
// keys were first put, found by hash through an open-addressing index of
// power-of-two size. Iteration follows the sequence, so `map::keys` and
// `map::values` list entries in an order that depends only on the puts since
// the last clear, never on the index's size or on growing it. Growing never
// moves an entry: the sequence is kept in blocks of doubling size, and the
// index is rebuilt from the old index alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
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

    // Walks the entries in order.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() = default;
        const Entry& operator*() const { return table_->entry(at_); }
        const Entry* operator->() const { return &table_->entry(at_); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

      private:
        friend class Table;
        const_iterator(const Table* table, std::uint32_t at) : table_(table), at_(at) {}
        const Table* table_ = nullptr;
        std::uint32_t at_ = 0;
    };

    Table() = default;
    ~Table();
    Table(const Table& other);
    Table& operator=(const Table& other);
    // The source is left empty, as a cleared table.
    Table(Table&& other) noexcept;
    Table& operator=(Table&& other) noexcept;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // The entry under the key, or null. The entry found last is tried first,
    // so a put, contains and get of one key hash it once.
    const Entry* find(std::string_view key) const {
        if (last_ < size_ && same_key(entry(last_).key, key)) return &entry(last_);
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
    // Block k holds the 8 << k entries from position (8 << k) - 8 on.
    static constexpr unsigned kFirstBlockBits = 3;
    static constexpr std::size_t kFirstCapacity = 8;

    struct FreeIndex {
        void operator()(std::uint64_t* index) const { std::free(index); }
    };
    using Index = std::unique_ptr<std::uint64_t[], FreeIndex>;

    static std::size_t block_of(std::uint32_t at) {
        return static_cast<std::size_t>(std::bit_width(std::uint64_t{at} + kFirstCapacity)) -
               kFirstBlockBits - 1;
    }
    static std::size_t block_start(std::size_t block) { return (kFirstCapacity << block) - kFirstCapacity; }
    Entry& entry(std::uint32_t at) const {
        const std::size_t block = block_of(at);
        return blocks_[block][at - block_start(block)];
    }

    template <class V>
    std::pair<const Entry*, bool> emplace_with(std::string_view key, V&& value) {
        if (last_ < size_ && same_key(entry(last_).key, key)) return {&entry(last_), false};
        const std::uint64_t hash = hash_of(key);
        std::size_t slot = 0;
        if (const Entry* found = probe(key, hash, slot)) return {found, false};
        // Room first, so a failed allocation changes nothing.
        if ((std::size_t{size_} + 1) * 4 > capacity_ * 3) {
            grow_index();
            slot = free_slot(hash);
        }
        if (block_of(size_) == blocks_.size()) add_block();
        Entry* e = &entry(size_);
        new (e) Entry{std::string(key), Value(std::forward<V>(value))};
        last_ = size_++;
        index_[slot] = slot_of(hash, last_);
        return {e, true};
    }

    // A slot holds the top half of its entry's hash over its position plus
    // one; 0 is a free slot. The hash's half also picks the home slot, so
    // the index can be rebuilt from itself.
    static std::uint64_t slot_of(std::uint64_t hash, std::uint32_t at) {
        return (hash >> 32) << 32 | (at + 1ull);
    }

    const Entry* find_hashed(std::string_view key, std::uint64_t hash) const {
        std::size_t slot;
        return probe(key, hash, slot);
    }
    // The entry under the key, or null with `slot` the free slot that ends
    // its probe sequence.
    const Entry* probe(std::string_view key, std::uint64_t hash, std::size_t& slot) const;
    std::size_t free_slot(std::uint64_t hash) const;
    // Doubles the index (first making it) and places every slot again.
    void grow_index();
    void add_block();
    // The entries go, each destroyed once the table no longer holds it.
    void release() noexcept;
    // Empty, without destroying what it held (moved elsewhere, or released).
    void forget() noexcept;

    // Storage of the entries in order: [0, size_) constructed.
    std::vector<Entry*> blocks_;
    std::uint32_t size_ = 0;
    // Slots, 0 or a power of two of them.
    Index index_;
    std::size_t capacity_ = 0;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    mutable std::uint32_t last_ = kNone;
};

}  // namespace qlng::map
