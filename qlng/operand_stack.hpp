// The storage of a machine's operand stack, in two forms by depth.
//
// Up to `heap_entries` (by default 32,768 entries, 1.25 MB) it is an ordinary
// allocation that doubles, moving its entries each time. Nearly every run
// stays there, and a machine is made per stage run: a reservation of the
// whole range at the first growth cost every such machine tens of
// microseconds to map and unmap, and two of the process's mappings. The
// allocations a stack lets go are kept for the next stack (up to 8 MB, for
// the whole process, under a lock: machines live on any thread), since what
// a shallow stack costs is its fresh pages, each faulted, zeroed and later
// unmapped (on a virtual host about 30 us a page, 0.3 us a value, against
// 0.06 us to write a page already in use).
//
// Past that it moves once more, into one fixed address range for the whole
// limit, reserved then and made usable in steps of an eighth, in large pages
// where the system gives them. From there growing never moves an entry: a
// deep stack copies nothing more, no pointer into it changes, and its memory
// follows the deepest stack a run reached, about one entry's size per value.
//
// Nothing here throws past the constructor: a refused allocation, mapping or
// step is reported as such, apart from reaching the limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlng/value.hpp"

namespace qlng {

class OperandStack {
  public:
    static constexpr std::size_t kHeapEntries = std::size_t{1} << 15;

    enum class Growth : std::uint8_t { Grown, AtLimit, NoMemory };

    // Room for at most `max_entries`, the first `first_entries` usable now
    // (throws std::bad_alloc only here, when even those cannot be had).
    OperandStack(std::size_t max_entries, std::size_t first_entries, std::size_t heap_entries = kHeapEntries);
    ~OperandStack();
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;

    // Changes only when a growth moves the stack, never once it is reserved.
    Value* data() const { return entries_; }
    // Usable entries: [0, size()) are constructed, plain unless in use.
    std::size_t size() const { return size_; }
    std::size_t max_size() const { return max_entries_; }
    bool reserved() const { return reserved_ != 0; }

    // Makes more usable, up to max_size(): doubles an allocated stack, then
    // moves it into the reservation, then makes about an eighth more of that
    // usable. Changes nothing unless Grown.
    Growth grow();

  private:
    bool double_allocation();
    bool reserve();
    // Makes bytes [from, to) of the reservation at `entries` usable and
    // constructs the entries from `constructed` on that now fit whole.
    bool make_usable(Value* entries, std::size_t constructed, std::size_t from, std::size_t to) const;

    Value* entries_ = nullptr;
    std::size_t size_ = 0;
    std::size_t max_entries_ = 0;
    std::size_t heap_entries_ = 0;
    // The usable part and the whole reservation, whole pages each; 0 before
    // the reservation is made.
    std::size_t committed_ = 0;
    std::size_t reserved_ = 0;
    // Steps end on large pages: the reservation asked for them.
    bool large_pages_ = false;
};

// While set, every growth of the stacks this thread grows is refused as a
// system without memory would refuse it: lets the sanitized tests, which
// cannot run under an address-space limit, reach that path.
void refuse_stack_memory_for_testing(bool refuse);

}  // namespace qlng
