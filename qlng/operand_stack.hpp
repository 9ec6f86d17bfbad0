// The storage of a machine's operand stack: one fixed address range for the
// whole limit, reserved when the machine is made and made usable in steps as
// the stack grows (past the first 2 MB in large pages, where the system
// gives them). Growing never moves an entry, so it copies nothing and no
// pointer into the stack changes; the memory it takes follows the deepest
// stack a run reached, about one entry's size per value.
#pragma once

#include <cstddef>

#include "qlng/value.hpp"

namespace qlng {

class OperandStack {
  public:
    // Reserves room for `max_entries` and makes the first `first_entries` usable.
    OperandStack(std::size_t max_entries, std::size_t first_entries);
    ~OperandStack();
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;

    Value* data() const { return entries_; }
    // Usable entries: [0, size()) are constructed, plain unless in use.
    std::size_t size() const { return size_; }
    std::size_t max_size() const { return max_entries_; }

    // Makes about an eighth more usable (past the first large page, up to
    // the next), up to max_size(); false when it is reached or the system
    // has no memory for more.
    bool grow();

  private:
    bool commit(std::size_t bytes);

    Value* entries_ = nullptr;
    std::size_t size_ = 0;
    std::size_t max_entries_ = 0;
    // The usable part and the whole reservation, whole pages each.
    std::size_t committed_ = 0;
    std::size_t reserved_ = 0;
    std::size_t first_step_ = 0;
};

}  // namespace qlng
