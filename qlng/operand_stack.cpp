#include "qlng/operand_stack.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace qlng {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t whole_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

}  // namespace

OperandStack::OperandStack(std::size_t max_entries, std::size_t first_entries)
    : size_(std::min(first_entries, max_entries)), max_entries_(max_entries) {
    // Most runs stay shallow: their stack is a small allocation, as cheap to
    // make and drop as any, and the reservation waits for the first run
    // that outgrows it.
    small_ = std::make_unique<Value[]>(size_);
    entries_ = small_.get();
}

OperandStack::~OperandStack() {
    // Every entry is plain by now (the machine releases its stack before it
    // goes), so the reservation holds nothing to destroy.
    if (reserved_ != 0) munmap(entries_, reserved_);
}

bool OperandStack::reserve() {
    // Address space only: the system charges nothing for it until a step
    // makes it usable.
    const std::size_t bytes = whole_pages(max_entries_ * sizeof(Value));
    // One large page more, so the part past the first can start on one.
    void* at =
        mmap(nullptr, bytes + kLargePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) munmap(at, aligned - start);
    if (aligned + bytes < start + bytes + kLargePage)
        munmap(reinterpret_cast<void*>(aligned + bytes), start + kLargePage - aligned);
    // A deep stack is filled a large page at a time where the system allows
    // it (a fraction of the cost of its small pages).
    if (bytes > kLargePage)
        madvise(reinterpret_cast<char*>(aligned) + kLargePage, bytes - kLargePage, MADV_HUGEPAGE);
    Value* const entries = reinterpret_cast<Value*>(aligned);
    const std::size_t first = whole_pages((size_ + size_ / 8 + 1) * sizeof(Value));
    if (!make_usable(entries, 0, 0, std::min(bytes, first))) {
        munmap(entries, bytes);
        return false;
    }
    // The one move a stack makes: the small part's entries, into the start
    // of the reservation, where they stay.
    for (std::size_t i = 0; i < size_; ++i) entries[i] = std::move(entries_[i]);
    small_.reset();
    entries_ = entries;
    reserved_ = bytes;
    committed_ = std::min(bytes, first);
    size_ = std::min(max_entries_, committed_ / sizeof(Value));
    return true;
}

bool OperandStack::grow() {
    if (size_ >= max_entries_) return false;
    if (reserved_ == 0) return reserve();
    // Steps of an eighth keep what is usable but unused small against what
    // is used, and the steps few.
    std::size_t end = committed_ + std::max(page_size(), whole_pages(committed_ / 8));
    // Past the first large page, steps end on large pages.
    if (end > kLargePage) end = (end + kLargePage - 1) / kLargePage * kLargePage;
    end = std::min(reserved_, end);
    if (!make_usable(entries_, size_, committed_, end)) return false;
    committed_ = end;
    size_ = std::min(max_entries_, committed_ / sizeof(Value));
    return true;
}

bool OperandStack::make_usable(Value* entries, std::size_t constructed, std::size_t from, std::size_t to) {
    char* const at = reinterpret_cast<char*>(entries);
    if (to <= from || mprotect(at + from, to - from, PROT_READ | PROT_WRITE) != 0) return false;
    // Filled in one call rather than a fault per page; where the system
    // cannot, the first writes below fault them in.
    madvise(at + from, to - from, MADV_POPULATE_WRITE);
    const std::size_t last = std::min(max_entries_, to / sizeof(Value));
    for (std::size_t i = constructed; i < last; ++i) new (entries + i) Value();
    return true;
}

}  // namespace qlng
