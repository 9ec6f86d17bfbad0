#include "qlng/map_table.hpp"

#include <cstring>
#include <stdexcept>

namespace qlng::map {
namespace {

inline std::uint64_t table_load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t table_load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// The two halves of a 128-bit product folded together: every input bit
// reaches every output bit.
inline std::uint64_t table_fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
constexpr std::uint64_t kTableMix0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kTableMix1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kTableMix2 = 0x8ebc6af09c88c6e3ull;

inline std::uint32_t slot_position(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
inline std::uint64_t slot_of(std::uint64_t hash, std::uint32_t at) { return (hash >> 32) << 32 | at; }

}  // namespace

// Keys are mostly short: up to 16 bytes take two loads and one fold.
std::uint64_t Table::hash_of(std::string_view key) {
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t seed = kTableMix0 ^ n;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n <= 16) {
        if (n >= 8) {
            a = table_load8(p);
            b = table_load8(p + n - 8);
        } else if (n >= 4) {
            a = table_load4(p) << 32 | table_load4(p + n - 4);
        } else if (n > 0) {
            a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
                std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                static_cast<unsigned char>(p[n - 1]);
        }
    } else {
        for (; n > 16; n -= 16, p += 16)
            seed = table_fold(table_load8(p) ^ kTableMix1, table_load8(p + 8) ^ seed);
        a = table_load8(p + n - 16);
        b = table_load8(p + n - 8);
    }
    return table_fold(kTableMix1 ^ key.size(), table_fold(a ^ kTableMix1, b ^ seed) ^ kTableMix2);
}

Table::Table(Table&& other) noexcept
    : entries_(std::move(other.entries_)),
      hashes_(std::move(other.hashes_)),
      index_(std::move(other.index_)),
      last_(other.last_) {
    other.clear();
}

Table& Table::operator=(Table&& other) noexcept {
    if (this != &other) {
        entries_ = std::move(other.entries_);
        hashes_ = std::move(other.hashes_);
        index_ = std::move(other.index_);
        last_ = other.last_;
        other.clear();
    }
    return *this;
}

const Value& Table::at(std::string_view key) const {
    const Entry* e = find(key);
    if (e == nullptr) throw std::out_of_range("no such key in the map");
    return e->value;
}

const Table::Entry* Table::find_hashed(std::string_view key, std::uint64_t hash) const {
    if (index_.empty()) return nullptr;
    const std::size_t mask = index_.size() - 1;
    const std::uint64_t tag = hash >> 32;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = index_[i];
        if (slot == kEmpty) return nullptr;
        if (slot >> 32 == tag) {
            const std::uint32_t at = slot_position(slot);
            if (same_key(entries_[at].key, key)) {
                last_ = at;
                return &entries_[at];
            }
        }
    }
}

void Table::place(std::uint64_t hash, std::uint32_t at) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i] != kEmpty) i = (i + 1) & mask;
    index_[i] = slot_of(hash, at);
}

void Table::grow() {
    const std::size_t capacity = index_.empty() ? kFirstCapacity : index_.size() * 2;
    // Reserved here too, so the entry that follows cannot fail halfway.
    entries_.reserve(capacity / 4 * 3);
    hashes_.reserve(capacity / 4 * 3);
    index_.assign(capacity, kEmpty);
    for (std::uint32_t at = 0; at < hashes_.size(); ++at) place(hashes_[at], at);
}

void Table::clear() noexcept {
    entries_.clear();
    hashes_.clear();
    index_.clear();
    last_ = kNone;
}

void Table::take_values(std::vector<Value>& into) {
    into.reserve(into.size() + entries_.size());
    for (auto& e : entries_) into.push_back(std::move(e.value));
    clear();
}

}  // namespace qlng::map
