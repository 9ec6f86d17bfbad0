// The storage of a machine's operand stack. It starts as a small allocation;
// the first run that outgrows it moves it, once, into one fixed address range
// for the whole limit, reserved then and made usable in steps as the stack
// grows (past the first 2 MB in large pages, where the system gives them).
// From there growing never moves an entry, so it copies nothing and no
// pointer into the stack changes; the memory it takes follows the deepest
// stack a run reached, about one entry's size per value.
#pragma once

#include <cstddef>
#include <memory>

#include "qlng/value.hpp"

namespace qlng {

class OperandStack {
  public:
    // Reserves room for `max_entries` and makes the first `first_entries` usable.
    OperandStack(std::size_t max_entries, std::size_t first_entries);
    ~OperandStack();
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;

    // Changes only at the first growth past the small start.
    Value* data() const { return entries_; }
    // Usable entries: [0, size()) are constructed, plain unless in use.
    std::size_t size() const { return size_; }
    std::size_t max_size() const { return max_entries_; }

    // Makes about an eighth more usable (past the first large page, up to
    // the next), up to max_size(); false when it is reached or the system
    // has no memory for more.
    bool grow();

  private:
    // Moves the small start into a new reservation; false, changing
    // nothing, when the system refuses one.
    bool reserve();
    // Makes bytes [from, to) of a reservation usable and constructs the
    // entries from `constructed` on that now fit whole.
    bool make_usable(Value* entries, std::size_t constructed, std::size_t from, std::size_t to);

    std::unique_ptr<Value[]> small_;
    Value* entries_ = nullptr;
    std::size_t size_ = 0;
    std::size_t max_entries_ = 0;
    // The usable part and the whole reservation, whole pages each; 0 before
    // the reservation is made.
    std::size_t committed_ = 0;
    std::size_t reserved_ = 0;
};

}  // namespace qlng
