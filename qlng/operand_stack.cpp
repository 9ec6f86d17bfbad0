#include "qlng/operand_stack.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace qlng {
namespace {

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
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return;  // every push then ends its run at the limit
    entries_ = static_cast<Value*>(at);
    reserved_ = bytes;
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
    return commit(std::min(reserved_, committed_ + step));
}

bool OperandStack::commit(std::size_t bytes) {
    if (bytes <= committed_) return false;
    if (mprotect(reinterpret_cast<char*>(entries_) + committed_, bytes - committed_, PROT_READ | PROT_WRITE) != 0)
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
