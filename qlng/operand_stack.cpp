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

OperandStack::OperandStack(std::size_t max_entries, std::size_t first_entries) {
    // Address space only: the system charges nothing for it until a step
    // makes it usable.
    const std::size_t bytes = whole_pages(max_entries * sizeof(Value));
    // One large page more, so the part past the first can start on one.
    void* at =
        mmap(nullptr, bytes + kLargePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return;  // every push then ends its run at the limit
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) munmap(at, aligned - start);
    if (aligned + bytes < start + bytes + kLargePage)
        munmap(reinterpret_cast<void*>(aligned + bytes), start + kLargePage - aligned);
    entries_ = reinterpret_cast<Value*>(aligned);
    reserved_ = bytes;
    // A deep stack is filled a large page at a time where the system allows
    // it (a fraction of the cost of its small pages); a shallow one, the
    // common case, never takes one.
    if (bytes > kLargePage)
        madvise(reinterpret_cast<char*>(aligned) + kLargePage, bytes - kLargePage, MADV_HUGEPAGE);
    max_entries_ = max_entries;
    first_step_ = whole_pages(std::min(first_entries, max_entries) * sizeof(Value));
    commit(first_step_);
}

OperandStack::~OperandStack() {
    // Every entry is plain by now (the machine releases its stack before it
    // goes), so there is nothing to destroy.
    if (entries_ != nullptr) munmap(entries_, reserved_);
}

bool OperandStack::grow() {
    if (size_ >= max_entries_) return false;
    // Steps of an eighth keep what is usable but unused small against what
    // is used, and the steps few.
    const std::size_t step = std::max(first_step_, whole_pages(committed_ / 8));
    std::size_t end = committed_ + step;
    // Past the first large page, steps end on large pages.
    if (end > kLargePage) end = (end + kLargePage - 1) / kLargePage * kLargePage;
    return commit(std::min(reserved_, end));
}

bool OperandStack::commit(std::size_t bytes) {
    if (bytes <= committed_) return false;
    if (mprotect(reinterpret_cast<char*>(entries_) + committed_, bytes - committed_,
                 PROT_READ | PROT_WRITE) != 0)
        return false;
    // Filled in one call rather than a fault per page; where the system
    // cannot, the first writes below fault them in.
    madvise(reinterpret_cast<char*>(entries_) + committed_, bytes - committed_, MADV_POPULATE_WRITE);
    committed_ = bytes;
    const std::size_t usable = std::min(max_entries_, committed_ / sizeof(Value));
    for (std::size_t i = size_; i < usable; ++i) new (entries_ + i) Value();
    size_ = usable;
    return true;
}

}  // namespace qlng
