// The virtual machine: loads a compiled image and interprets it on one
// operand stack with per-function local slots and saved frames. It never
// logs; every failure ends the run with one numbered code. Single-threaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qlng/flat.hpp"
#include "qlng/fusion.hpp"
#include "qlng/image.hpp"
#include "qlng/native_catalogue.hpp"
#include "qlng/natives.hpp"
#include "qlng/objects.hpp"
#include "qlng/operand_stack.hpp"
#include "qlng/value.hpp"

namespace qlng {

struct StdFunction {
    std::uint64_t id;
    NativeFunction function;
    void* user;
    // The function's lending form, if it has one.
    LendingNative lending = nullptr;
};

class Vm {
  public:
    // The outermost function plus at most this many nested script calls.
    static constexpr std::size_t kMaxFrames = 20;
    // Live operand-stack entries of one run over all its calls: 1,000,000.
    // Expression statements leave their value behind, so a loop of them
    // would otherwise take memory until there is none; reaching this ends the
    // run with 313. The stack takes about one value's size per entry in use
    // (at most 40 MB at the limit) and moves only while it is shallow.
    static constexpr std::size_t kMaxOperandStack = QLNG_OPERAND_STACK_LIMIT;
    static_assert(kMaxOperandStack == 1'000'000);

    // Why the last run ended, where its code alone does not tell.
    enum class Fault : std::uint8_t {
        None = QLNG_FAULT_NONE,
        OperandStack = QLNG_FAULT_OPERAND_STACK,
        Budget = QLNG_FAULT_BUDGET,
        Memory = QLNG_FAULT_MEMORY,
    };

    Vm();
    ~Vm();
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    // Ignored for an id outside 0 to 24 or a null function.
    void registerFunction(StdFunctionId id, NativeFunction function, void* user);
    // Replaces the entry with the name's id, or appends one; a null function is ignored.
    void registerFunction(std::string_view name, NativeFunction function, void* user);

    static std::uint64_t calculate_function_id(std::string_view name);

    // Runs the main function; 0 or an error code. A run started from inside
    // a run on the same machine is refused with 313, and so is a run the
    // system refuses memory, with Fault::Memory.
    std::int32_t execute(std::size_t length, const std::uint8_t* image);
    // Runs the function with that id; the arguments are moved out of `args`,
    // the result is copied to `*ret` on success when `ret` is not null.
    std::int32_t execute(std::size_t length, const std::uint8_t* image, std::uint64_t id, std::uint8_t argc,
                         Value* args, Value* ret);
    std::int32_t execute(std::size_t length, const std::uint8_t* image, std::string_view name,
                         std::uint8_t argc, Value* args, Value* ret);

    // Steps each later run may take, counted at backward jumps and calls
    // only; 0 is no limit. Past it the run ends with 313 and Fault::Budget.
    void set_budget(std::uint64_t steps) { budget_ = steps; }
    std::uint64_t budget() const { return budget_; }

    std::span<const StdFunction> natives() const { return natives_; }
    Fault fault() const { return fault_; }

  private:
    // A local-variable slot, empty while its value is vacant, so a test of
    // the value's kind also tells that it is occupied. The block depth a store
    // carries has no effect and nothing reads it back, so it is not kept.
    struct Slot {
        Value value{Value::Vacant{}};
        bool occupied() const { return !value.isVacant(); }
        void clear() noexcept { value.set_vacant(); }
    };
    // A function of the run, running or waiting for its callee (then `pc`
    // is where it goes on). Stack and locals are one contiguous sequence
    // each; a frame owns the part above its bases.
    struct Frame {
        fusion::Callee fn;  // copied whole from the callee's record
        std::uint32_t pc;
        // Where its stack and slots start; moved with the storage.
        Value* base;
        Slot* locals;
    };

    void reset();
    void release_stack_above(std::size_t keep);
    // Makes more of the operand stack usable, up to its limit; false (and
    // the fault set) once the limit is reached or the system has no memory
    // for more. A growth that moves the stack moves the frames' bases with it.
    [[gnu::cold, gnu::noinline]] bool grow_stack(Frame* last);
    // Resizes the slots to `size`, moving the frames' slot pointers along.
    [[gnu::cold, gnu::noinline]] void grow_locals(Frame* last, std::size_t size);
    std::int32_t execute_main(std::size_t length, const std::uint8_t* image);
    std::int32_t execute_function(std::size_t length, const std::uint8_t* image, std::uint64_t id,
                                  std::uint8_t argc, Value* args, Value* ret);
    std::int32_t load(std::size_t length, const std::uint8_t* image);
    std::int32_t run(const UserFunction& entry, Value& ret);
    void invalidate_caches();

    static constexpr std::size_t kInitialStack = 256;
    // Constructed storage of the operand stack; [0, sp_) is live.
    OperandStack stack_;
    std::size_t sp_ = 0;
    std::vector<Slot> locals_;
    std::vector<Value> pool_;
    // The running function's frame and its callers', outermost first: one
    // fixed array, nothing allocated or copied back per call.
    std::array<Frame, kMaxFrames + 1> frames_{};
    std::vector<UserFunction> functions_;
    std::vector<StdFunction> natives_;
    // Per pool index: the resolved native or function index, -1 until first use.
    std::vector<std::int32_t> native_cache_;
    std::vector<std::int32_t> function_cache_;
    // What the interpreter dispatches on, with the fused runs of the image.
    fusion::Decoded decoded_;
    ObjectTracker tracker_;
    // Set while a run is in progress: a host function that starts another
    // run on this machine would pull the state from under the running one.
    bool running_ = false;
    Fault fault_ = Fault::None;
    std::uint64_t budget_ = 0;
    struct Running {
        explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
        ~Running() { flag_ = false; }
        bool& flag_;
    };
};

}  // namespace qlng
