#include "qlng/map_table.hpp"

#include <algorithm>
#include <cstring>
#include <new>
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

Table::~Table() { release(); }

// Delegating, so an entry that fails to copy leaves the ones before it to
// the destructor.
Table::Table(const Table& other) : Table() {
    if (other.size_ == 0) return;
    // The same positions in blocks of the same sizes, so the index copies as it is.
    Index index(static_cast<std::uint64_t*>(std::malloc(other.capacity_ * sizeof(std::uint64_t))));
    if (!index) throw std::bad_alloc();
    std::memcpy(index.get(), other.index_.get(), other.capacity_ * sizeof(std::uint64_t));
    for (std::uint32_t at = 0; at < other.size_; ++at) {
        if (block_of(at) == blocks_.size()) add_block();
        new (&entry(at)) Entry(other.entry(at));
        size_ = at + 1;
    }
    index_ = std::move(index);
    capacity_ = other.capacity_;
}

Table& Table::operator=(const Table& other) {
    if (this != &other) {
        Table copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Table::Table(Table&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      size_(other.size_),
      index_(std::move(other.index_)),
      capacity_(other.capacity_),
      last_(other.last_) {
    other.forget();
}

Table& Table::operator=(Table&& other) noexcept {
    if (this != &other) {
        release();
        blocks_ = std::move(other.blocks_);
        size_ = other.size_;
        index_ = std::move(other.index_);
        capacity_ = other.capacity_;
        last_ = other.last_;
        other.forget();
    }
    return *this;
}

const Value& Table::at(std::string_view key) const {
    const Entry* e = find(key);
    if (e == nullptr) throw std::out_of_range("no such key in the map");
    return e->value;
}

const Table::Entry* Table::probe(std::string_view key, std::uint64_t hash, std::size_t& slot) const {
    slot = 0;
    if (capacity_ == 0) return nullptr;
    const std::size_t mask = capacity_ - 1;
    const std::uint64_t tag = hash >> 32;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = index_[i];
        if (s == 0) {
            slot = i;
            return nullptr;
        }
        if (s >> 32 == tag) {
            const auto at = static_cast<std::uint32_t>(s) - 1;
            const Entry& e = entry(at);
            if (same_key(e.key, key)) {
                last_ = at;
                return &e;
            }
        }
    }
}

std::size_t Table::free_slot(std::uint64_t hash) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = (hash >> 32) & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    return i;
}

void Table::grow_index() {
    const std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    // Zeroed memory is an empty index; a large one comes from the system
    // zeroed already, so nothing is written before the slots are placed.
    Index index(static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t))));
    if (!index) throw std::bad_alloc();
    // Every slot carries the half of the hash that picks its home, so the
    // entries themselves are not read.
    const std::size_t mask = capacity - 1;
    for (std::size_t j = 0; j < capacity_; ++j) {
        const std::uint64_t s = index_[j];
        if (s == 0) continue;
        std::size_t i = (s >> 32) & mask;
        while (index[i] != 0) i = (i + 1) & mask;
        index[i] = s;
    }
    index_ = std::move(index);
    capacity_ = capacity;
}

void Table::add_block() {
    const std::size_t count = kFirstCapacity << blocks_.size();
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::allocator<Entry>().allocate(count));
}

void Table::release() noexcept {
    // Detached first: destroying a value may reach this table again.
    std::vector<Entry*> blocks = std::move(blocks_);
    const std::uint32_t size = size_;
    forget();
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::size_t start = block_start(k);
        const std::size_t count = kFirstCapacity << k;
        if (start < size) std::destroy_n(blocks[k], std::min<std::size_t>(count, size - start));
        std::allocator<Entry>().deallocate(blocks[k], count);
    }
}

void Table::forget() noexcept {
    blocks_.clear();
    size_ = 0;
    index_.reset();
    capacity_ = 0;
    last_ = kNone;
}

void Table::clear() noexcept { release(); }

void Table::take_values(std::vector<Value>& into) {
    into.reserve(into.size() + size_);
    for (std::uint32_t at = 0; at < size_; ++at) into.push_back(std::move(entry(at).value));
    clear();
}

}  // namespace qlng::map
