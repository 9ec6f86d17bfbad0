#include "qlng/operand_stack.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace qlng {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

thread_local bool refuse_memory = false;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t whole_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

std::size_t whole_large_pages(std::size_t bytes) {
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

// Allocations of a power of two entries (512 to 32,768) that stacks let go,
// for the next stack that grows to that size, up to kKeptBytes in all. Kept
// entries stay constructed and plain.
class KeptAllocations {
  public:
    static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
    static constexpr std::size_t kSmallest = 512;
    static constexpr std::size_t kSizes = 7;  // 512 to 32,768 entries
    static_assert(kSmallest << (kSizes - 1) == OperandStack::kHeapEntries);
    static constexpr std::size_t kEach = 8;

    // A kept allocation of exactly `count` entries, or null.
    Value* take(std::size_t count) {
        const std::size_t k = size_class(count);
        if (k == kSizes) return nullptr;
        const std::lock_guard lock(mutex_);
        if (held_[k] == 0) return nullptr;
        bytes_ -= count * sizeof(Value);
        return kept_[k][--held_[k]];
    }
    // Keeps `entries` (`count` of them, all plain) or frees it.
    void give(Value* entries, std::size_t count) {
        const std::size_t k = size_class(count);
        if (k < kSizes) {
            const std::lock_guard lock(mutex_);
            if (held_[k] < kEach && bytes_ + count * sizeof(Value) <= kKeptBytes) {
                kept_[k][held_[k]++] = entries;
                bytes_ += count * sizeof(Value);
                return;
            }
        }
        std::destroy_n(entries, count);
        ::operator delete(entries);
    }

  private:
    static std::size_t size_class(std::size_t count) {
        if (count < kSmallest || (count & (count - 1)) != 0) return kSizes;
        const auto k = static_cast<std::size_t>(std::countr_zero(count / kSmallest));
        return std::min(k, kSizes);
    }

    std::mutex mutex_;
    std::array<std::array<Value*, kEach>, kSizes> kept_{};
    std::array<std::size_t, kSizes> held_{};
    std::size_t bytes_ = 0;
};

// Never destroyed: a machine may outlive the statics of the process.
KeptAllocations& kept() {
    static KeptAllocations* const all = new KeptAllocations;
    return *all;
}

// `count` constructed plain entries: kept ones, or fresh; null when refused.
Value* allocate(std::size_t count) {
    if (Value* const entries = kept().take(count)) return entries;
    static_assert(alignof(Value) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* const raw = ::operator new(count * sizeof(Value), std::nothrow);
    if (raw == nullptr) return nullptr;
    Value* const entries = static_cast<Value*>(raw);
    std::uninitialized_default_construct_n(entries, count);
    return entries;
}

// Moves the `count` entries of an allocation to `to` and lets it go, its
// entries left plain, as a kept allocation's must be.
void move_out(Value* from, std::size_t count, Value* to) {
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = std::move(from[i]);
        from[i].release();
    }
    kept().give(from, count);
}

}  // namespace

void refuse_stack_memory_for_testing(bool refuse) { refuse_memory = refuse; }

OperandStack::OperandStack(std::size_t max_entries, std::size_t first_entries, std::size_t heap_entries)
    : size_(std::min(first_entries, max_entries)), max_entries_(max_entries), heap_entries_(heap_entries) {
    entries_ = allocate(size_);
    if (entries_ == nullptr) throw std::bad_alloc();
}

OperandStack::~OperandStack() {
    // Every entry is plain by now (the machine releases its stack before it
    // goes), so there is nothing to destroy.
    if (reserved_ != 0) {
        munmap(entries_, reserved_);
    } else {
        kept().give(entries_, size_);
    }
}

OperandStack::Growth OperandStack::grow() {
    if (size_ >= max_entries_) return Growth::AtLimit;
    if (reserved_ == 0 && size_ < heap_entries_)
        return double_allocation() ? Growth::Grown : Growth::NoMemory;
    if (reserved_ == 0) return reserve() ? Growth::Grown : Growth::NoMemory;
    // Steps of an eighth keep what is usable but unused small against what
    // is used, and the steps few.
    std::size_t end = committed_ + std::max(page_size(), whole_pages(committed_ / 8));
    if (large_pages_) end = whole_large_pages(end);
    end = std::min(reserved_, end);
    if (!make_usable(entries_, size_, committed_, end)) return Growth::NoMemory;
    committed_ = end;
    size_ = std::min(max_entries_, committed_ / sizeof(Value));
    return Growth::Grown;
}

bool OperandStack::double_allocation() {
    if (refuse_memory) return false;
    const std::size_t size = std::min({std::max<std::size_t>(size_ * 2, 16), heap_entries_, max_entries_});
    Value* const entries = allocate(size);
    if (entries == nullptr) return false;
    move_out(entries_, size_, entries);
    entries_ = entries;
    size_ = size;
    return true;
}

bool OperandStack::reserve() {
    if (refuse_memory) return false;
    // Address space only: the system charges nothing for it until a step
    // makes it usable.
    const std::size_t bytes = whole_pages(max_entries_ * sizeof(Value));
    // One large page more, so that the range can start on one.
    void* at =
        mmap(nullptr, bytes + kLargePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = whole_large_pages(start);
    if (aligned > start) munmap(at, aligned - start);
    if (aligned + bytes < start + bytes + kLargePage)
        munmap(reinterpret_cast<void*>(aligned + bytes), start + kLargePage - aligned);
    Value* const entries = reinterpret_cast<Value*>(aligned);
    std::size_t first = whole_pages((size_ + size_ / 8 + 1) * sizeof(Value));
    // A stack that arrives here half a large page deep or more is filled a
    // large page at a time where the system allows it (a fraction of the
    // cost of its small pages). The hint covers the whole range, so that the
    // usable part and the rest stay two mappings.
    const bool large = size_ * sizeof(Value) >= kLargePage / 2;
    madvise(entries, bytes, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    if (large) first = whole_large_pages(first);
    first = std::min(bytes, first);
    if (!make_usable(entries, 0, 0, first)) {
        munmap(entries, bytes);
        return false;
    }
    // The last move a stack makes: into the start of the reservation, where
    // its entries stay.
    move_out(entries_, size_, entries);
    entries_ = entries;
    reserved_ = bytes;
    committed_ = first;
    large_pages_ = large;
    size_ = std::min(max_entries_, committed_ / sizeof(Value));
    return true;
}

bool OperandStack::make_usable(Value* entries, std::size_t constructed, std::size_t from,
                               std::size_t to) const {
    char* const at = reinterpret_cast<char*>(entries);
    if (refuse_memory || to <= from || mprotect(at + from, to - from, PROT_READ | PROT_WRITE) != 0)
        return false;
    // Filled in one call rather than a fault per page. A system without the
    // call leaves it to the first writes below; one that has no memory for
    // the pages says so here, and the step is taken back.
    if (madvise(at + from, to - from, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
        madvise(at + from, to - from, MADV_DONTNEED);
        mprotect(at + from, to - from, PROT_NONE);
        return false;
    }
    const std::size_t last = std::min(max_entries_, to / sizeof(Value));
    std::uninitialized_default_construct_n(entries + constructed, last - constructed);
    return true;
}

}  // namespace qlng
