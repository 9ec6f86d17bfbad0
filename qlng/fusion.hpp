// Load-time fusion: finds short runs of instructions (two operands, one
// operator, where the result goes) that the interpreter can execute in one
// step, and lays out the per-byte dispatch table it runs on. Only what the
// bytes decide is checked here; a fused handler that meets anything else at
// run time replays the plain instructions, so results, codes and their order
// stay those of the plain path.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qlng/image.hpp"
#include "qlng/value.hpp"

namespace qlng::fusion {

// Where the two operands come from.
enum class Shape : std::uint8_t {
    LocalConst,   // a local, an integer constant
    LocalLocal,   // two locals
    TopConst,     // the stack top, an integer constant
    LocalDouble,  // a local, a double constant; + - * / and the orderings only
};

// Where the result goes.
enum class Sink : std::uint8_t {
    Push,    // onto the stack
    Store,   // into a local (a STORE_LOCAL followed)
    Branch,  // a comparison deciding a JUMP_IF_FALSE that followed
    Return,  // returned from the function (a RETURN followed); not for LocalDouble
};

struct Run {
    union {
        std::int64_t constant;   // an integer shape's
        double double_constant;  // LocalDouble's
    };
    std::uint32_t next;    // pc after the run
    std::uint16_t target;  // JUMP_IF_FALSE target, checked at load
    Shape shape;
    std::uint8_t op;
    std::uint8_t left;   // local slot
    std::uint8_t right;  // local slot
    Sink sink;
    std::uint8_t store_slot;
    // For a combining run: ADD, SUB or MUL of the stack top and the result.
    std::uint8_t outer;
    // left, right and store_slot as byte offsets into the slots, so a
    // handler adds them to its slot base without scaling.
    std::uint16_t left_at;
    std::uint16_t right_at;
    std::uint16_t store_at;
};
// A handler finds its run with a shift.
static_assert(sizeof(Run) == 32);

// How a run changes the stack, as its plain instructions would: two
// operands pushed (one already on top for TopConst), one operator, and one
// more taken by a store or branch sink (a return sink leaves the function,
// so this holds up to its RETURN).
constexpr int net_effect(const Run& run) {
    const int operands = run.shape == Shape::TopConst ? 1 : 2;
    return operands - 1 - (run.sink == Sink::Push || run.sink == Sink::Return ? 0 : 1);
}

// Dispatch bytes: an opcode dispatches as itself, a byte that is no opcode
// as kUnknown, a fused run as kFusedBase + (shape * 4 + sink) * 16 + its
// operator's index, so each handler knows its shape and sink without a test
// (LocalDouble has one handler per sink for all its operators, from
// kLocalDouble), the entry past a function's last byte as kEndOfCode.
inline constexpr std::uint8_t kUnknown = 38;
inline constexpr std::uint8_t kEndOfCode = 39;
inline constexpr std::uint8_t kLocalDouble = 48;
// ADD, SUB or MUL of the two stack operands directly followed by
// STORE_LOCAL: kStackStore + 0, 1, 2; a: slot, next: past the store.
inline constexpr std::uint8_t kStackStore = 52;
// Plain instructions whose operands are complete and in range, checked at
// load: their handlers read the operands from the dispatch word and skip
// those checks. A failing one keeps its plain dispatch and codes.
inline constexpr std::uint8_t kLoadLocal = 40;   // a: slot
inline constexpr std::uint8_t kPushConst = 41;   // a: pool index
inline constexpr std::uint8_t kStoreLocal = 42;  // a: slot
inline constexpr std::uint8_t kJump = 43;        // a: target
inline constexpr std::uint8_t kCallUser = 44;    // a: callee's function index, b: argument count
inline constexpr std::uint8_t kCallNative = 45;  // a: pool index, b: argument count
// LOAD_LOCAL or PUSH_CONST for each argument of the CALL_NATIVE that directly
// follows: a: the first instruction's operand (its plain handler replays
// the whole sequence), b: the index in `Decoded::lent_calls`.
inline constexpr std::uint8_t kCallNativeLent = 46;
// A CALL_USER of a function whose code starts with a fused run of integer
// ADD, SUB or MUL of its arguments (or one and a constant) returned at once:
// computed without a frame. a, b as kCallUser (its handler takes over
// whenever the run would not finish); next: the callee's run index.
inline constexpr std::uint8_t kCallLeaf = 47;
// A LocalConst run of integers (or LocalDouble) directly followed by ADD, SUB
// or MUL that takes the stack top as left operand and the run's result as
// right one, then pushed or stored (a STORE_LOCAL followed): kCombineInt (or
// kCombineDouble) + outer operator index + 3 for a store.
inline constexpr std::uint8_t kCombineInt = 55;
inline constexpr std::uint8_t kCombineDouble = 26;  // bytes that are no opcode
// LOAD_LOCAL or PUSH_CONST for each argument of the CALL_USER that directly
// follows (a callee of the image, not a frameless one): the arguments go
// from where they lie straight into the callee's slots. a: the first
// instruction's operand (its plain handler replays the whole sequence),
// b: the index in `Decoded::user_calls`.
inline constexpr std::uint8_t kCallUserLent = 61;
// The same for a single argument that is a local, the common case.
inline constexpr std::uint8_t kCallUserLocal = 62;
// An integer ADD of a local and a constant (kSelfAddConst) or of two locals
// (kSelfAddLocal) stored back into its left operand's slot (`i = i + 1`,
// `s = s + i`): the slot has just been read as an integer, so the store
// needs no test of its own. Entry as any fused run's.
inline constexpr std::uint8_t kSelfAddLocal = 51;  // the sink LocalDouble lacks
inline constexpr std::uint8_t kSelfAddConst = 63;
inline constexpr std::uint8_t kFusedBase = 64;

// The handler order of the fusable operators: ADD SUB MUL DIV MOD BAND BOR
// XOR SHL SHR EQ NE LT LE GT GE; -1 for the others.
int operator_index(std::uint8_t op);

constexpr std::uint8_t dispatch_byte(Shape shape, Sink sink, int operator_index) {
    if (shape == Shape::LocalDouble) return static_cast<std::uint8_t>(kLocalDouble + static_cast<int>(sink));
    return static_cast<std::uint8_t>(
        kFusedBase + (static_cast<int>(shape) * 4 + static_cast<int>(sink)) * 16 + operator_index);
}
static_assert(dispatch_byte(Shape::TopConst, Sink::Return, 15) == 255);
static_assert(dispatch_byte(Shape::LocalDouble, Sink::Branch, 0) < kFusedBase);

// Runs whose operands travel in the dispatch word itself, so that a handler
// waits on no run record, and whose successor, where the run follows no
// JUMP, is a fixed distance on, so that the next dispatch waits on no load:
// the integer loop's test and its two counters. They take bytes no handler
// uses, since an arithmetic operator never gets a branch sink. The run record
// is still made, for the replay and the debug checks.
//
// `a = a + b`: a: a's slot offset, b: b's slot offset (a run's b field is 24
// bits), next as any run's. kSelfAddLocal itself then takes this form too.
inline constexpr std::uint8_t kSelfAddLocalNear =
    dispatch_byte(Shape::LocalConst, Sink::Branch, 0);  // pc + 8
// `a = a + k` with k within 24 bits: a: a's slot offset, b: k, next.
inline constexpr std::uint8_t kSelfAddConstWord = kSelfAddLocalNear + 1;
inline constexpr std::uint8_t kSelfAddConstNear = kSelfAddLocalNear + 2;  // pc + 9
// `local OP k` deciding the JUMP_IF_FALSE that follows, k within 24 bits,
// no JUMP after: kBranchNear + EQ NE LT LE GT GE (operator index - 10);
// a: the target, b: k, the next field: the local's slot offset (the pc after
// is pc + 9).
inline constexpr std::uint8_t kBranchNear = dispatch_byte(Shape::LocalLocal, Sink::Branch, 0);
// LOAD_LOCAL or PUSH_CONST for each argument of the kCallLeaf that directly
// follows: the run reads them where they lie. a, b as kCallUserLent's.
inline constexpr std::uint8_t kCallLeafLent = kSelfAddLocalNear + 3;
// Whether a dispatch byte from kFusedBase on is one of the above, whose b
// field is no run index.
constexpr bool word_run(std::uint8_t d) {
    return (d >= kSelfAddLocalNear && d <= kCallLeafLent) || (d >= kBranchNear && d < kBranchNear + 6);
}
// A constant of a word run, and whether it fits.
constexpr bool fits_word(std::int64_t k) {
    return k >= -(std::int64_t{1} << 23) && k < std::int64_t{1} << 23;
}
constexpr std::uint32_t word_bits(std::int64_t k) { return static_cast<std::uint32_t>(k) & 0xFFFFFF; }
constexpr std::int64_t word_constant(std::uint32_t b) { return static_cast<std::int32_t>(b << 8) >> 8; }
static_assert(word_constant(word_bits(-5)) == -5 && word_constant(word_bits((1 << 23) - 1)) == (1 << 23) - 1);

// One dispatch entry: the dispatch byte and, for a fused run, what the
// handler needs to find its successor with a single load (the pc after the
// run, the branch target) and the run's index in `Decoded::runs`. The pc
// after the run is the top field, so taking it out is one shift: it lies
// on the chain from one dispatch to the next.
using Op = std::uint64_t;
constexpr Op make_op(std::uint8_t dispatch, std::uint32_t next = 0, std::uint16_t target = 0,
                     std::uint32_t run = 0) {
    return Op{dispatch} | Op{target} << 8 | Op{run & 0xFFFFFF} << 24 | Op{next & 0xFFFF} << 48;
}
constexpr std::uint8_t op_dispatch(Op op) { return static_cast<std::uint8_t>(op); }
constexpr std::uint32_t op_next(Op op) { return static_cast<std::uint32_t>(op >> 48); }
constexpr std::uint32_t op_target(Op op) { return static_cast<std::uint32_t>(op >> 8 & 0xFFFF); }
constexpr std::uint32_t op_run(Op op) { return static_cast<std::uint32_t>(op >> 24 & 0xFFFFFF); }
// The same operands of a checked plain instruction, in the same fields.
constexpr Op make_plain_op(std::uint8_t dispatch, std::uint16_t a, std::uint32_t b = 0) {
    return make_op(dispatch, 0, a, b);
}
constexpr std::uint32_t op_a(Op op) { return op_target(op); }
constexpr std::uint32_t op_b(Op op) { return op_run(op); }
static_assert(255u * 0xFFFFu < (1u << 24));

// A native call whose arguments are all locals or constants, handed to the
// native where they lie when it has a lending form.
inline constexpr std::size_t kMaxLent = 3;
struct LentCall {
    struct Arg {
        bool constant;  // a pool index, else a local slot
        std::uint16_t index;
    };
    std::uint32_t next;    // pc after the CALL_NATIVE
    std::uint16_t native;  // pool index of the native's id
    std::uint8_t argc;
    Arg args[kMaxLent];
};

// What a call switches to, per function, read from one record.
struct Callee {
    const std::uint8_t* code;
    const Op* ops;
    std::uint32_t length;
    std::uint8_t slots;
};

// A script call whose arguments are all locals or constants.
inline constexpr std::size_t kMaxCallArgs = 4;
struct UserCall {
    Callee fn;
    std::uint32_t next;         // pc after the CALL_USER
    std::uint32_t callee;       // function index
    std::uint8_t caller_slots;  // the calling function's, where the callee's start
    std::uint8_t argc;
    LentCall::Arg args[kMaxCallArgs];
    // For a frameless callee (kCallLeafLent): its run, and whether a RETURN
    // follows the call, so the result is returned at once.
    std::uint32_t leaf_run;
    bool returns;
};

// What the interpreter runs on, for every function of one image.
struct Decoded {
    // Per code byte of every function plus one end entry each (concatenated,
    // main first).
    std::vector<Op> ops;
    std::vector<std::uint32_t> base;  // per function: its first entry
    std::vector<Run> runs;
    std::vector<LentCall> lent_calls;
    std::vector<UserCall> user_calls;
    // Per function; `ops` points into `ops`, which stays put once decoded.
    std::vector<Callee> callees;

    void clear();
};

// Fills `out` (reusing its storage) for these functions over this pool;
// `slot_size` is the size of one of the interpreter's slots.
void decode(std::span<const UserFunction> functions, std::span<const Value> pool, std::size_t slot_size,
            Decoded& out);

}  // namespace qlng::fusion
