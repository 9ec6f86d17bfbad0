/*
 * Loads compiled images and interprets them. An execute call clears the machine, has read_image
 * fill the constant pool and function list, lets fusion::decode turn the byte code into dispatch
 * words, and passes the chosen function to run. Operands, locals and call frames live in members,
 * which run caches in local pointers and refreshes after anything that may move them. Fused
 * handlers do the work of several instructions at once; when a check fails they go back to the
 * plain instructions with nothing changed, so results and error codes stay those of the byte code.
 */
#include "qlng/vm.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <limits>
#include <new>

#include "qlng/error_code.hpp"
#include "qlng/fusion.hpp"
#include "qlng/hash.hpp"

namespace qlng {
namespace {

// Stands in for a catalogue function the host has not supplied. Calling it gives kNotRegistered,
// which sets it apart from an id that is in no table entry at all, where the call gives kNoNative.
std::int32_t not_registered(std::uint8_t, Value*, Value*, void*) { return code::kNotRegistered; }

// Operands are stored high byte first: 01 02 reads as 258. The caller has to make sure both bytes
// lie inside the code.
inline std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Dividing this by -1 has no 64-bit result, so the division handlers test for the pair before they
// divide.
constexpr std::int64_t kVmMinInt = std::numeric_limits<std::int64_t>::min();

// For a number: an integer widens, a double stays.
inline double as_double(const Value& v) {
    return v.isInteger() ? static_cast<double>(v.asInteger()) : v.asDouble();
}

// Integer 0 or a double of all zero bits, as Value::div decides.
inline bool divisor_is_zero(const Value& v) {
    return v.isInteger() ? v.asInteger() == 0 : std::bit_cast<std::uint64_t>(v.asDouble()) == 0;
}

}  // namespace

// The native table is filled here and survives reset, so functions registered by the host stay
// available from one image to the next.
Vm::Vm() : stack_(kMaxOperandStack, kInitialStack) {
    natives_.reserve(64);
    // Host functions start as placeholders until the host registers them.
    for (const NativeEntry& e : kNativeCatalogue)
        natives_.push_back({hash::murmur3(e.name), e.is_builtin() ? e.function : not_registered, nullptr,
                            e.is_builtin() ? lending_form(e.function) : nullptr});
    // Nested calls can use up to 256 slots in total before the locals have to move.
    locals_.reserve(256);
}

// The reset comes first: it drops the references held by operands, locals and constants, so that
// the collection can find objects kept alive only by one another.
Vm::~Vm() {
    reset();
    tracker_.collect_cycles();
}

// The same hash identifies natives in registerFunction and script functions in execute by name, so
// an id computed here fits both.
std::uint64_t Vm::calculate_function_id(std::string_view name) { return hash::murmur3(name); }

void Vm::registerFunction(StdFunctionId id, NativeFunction function, void* user) {
    if (const auto name = std_function_name(id)) registerFunction(*name, function, user);
}

// A known name has its entry replaced in place, which is how a placeholder turns into a host
// function; a new name is appended. The user pointer is stored beside the function and handed back
// to it on a plain call.
void Vm::registerFunction(std::string_view name, NativeFunction function, void* user) {
    if (function == nullptr) return;  // a null entry would crash the first call
    const std::uint64_t id = hash::murmur3(name);
    // Forgetting the resolved positions is allowed in the middle of a run: the next plain call
    // searches natives_ again, and op_call_native_lent replays the plain instructions while it
    // finds -1.
    invalidate_caches();
    for (auto& n : natives_) {
        if (n.id == id) {
            n.function = function;
            n.user = user;
            // Must change along with the function, or lent calls would go on using the previous
            // one.
            n.lending = lending_form(function);
            return;
        }
    }
    natives_.push_back({id, function, user, lending_form(function)});
}

// Overwrites the entries but keeps the sizes, because the call handlers index native_cache_ on the
// understanding that it has one entry for each constant in the pool.
void Vm::invalidate_caches() {
    std::fill(native_cache_.begin(), native_cache_.end(), -1);
    std::fill(function_cache_.begin(), function_cache_.end(), -1);
}

// Empties what belongs to an image but keeps the natives. Operands go through release_stack_above
// so that strings and objects on the stack are freed; the locals are destroyed by clearing.
void Vm::reset() {
    release_stack_above(0);
    locals_.clear();
    pool_.clear();
    functions_.clear();
    native_cache_.clear();
    function_cache_.clear();
    decoded_.clear();
}

std::int32_t Vm::load(std::size_t length, const std::uint8_t* image) {
    // Done before the image is read, so a rejected image leaves an empty machine and not the
    // previous program.
    reset();
    // Garbage cycles of an earlier run on this machine go now.
    tracker_.collect_cycles();
    auto loaded = read_image(image, length);
    if (!loaded) return loaded.error();
    pool_ = std::move(loaded->pool);
    functions_ = std::move(loaded->functions);
    // One entry for each constant, since call instructions name their target by a pool index; -1
    // means not resolved yet.
    native_cache_.assign(pool_.size(), -1);
    function_cache_.assign(pool_.size(), -1);
    // Runs after the pool and functions are in place. The slot size goes in so that fused runs can
    // store locals as byte offsets, which QLNG_SLOT_AT adds to the frame's first slot.
    fusion::decode(functions_, pool_, sizeof(Slot), decoded_);
    return code::kOk;
}

// A refused allocation anywhere in a run (a native's, the image's, the
// locals') ends it as the stack's own refusal does; nothing throws past here.
std::int32_t Vm::execute(std::size_t length, const std::uint8_t* image) {
    try {
        return execute_main(length, image);
    } catch (const std::bad_alloc&) {
        // kBadArgument is shared by several failures; fault_ lets the host tell a refused
        // allocation from an exhausted budget or a full operand stack.
        fault_ = Fault::Memory;
        return code::kBadArgument;
    }
}

std::int32_t Vm::execute(std::size_t length, const std::uint8_t* image, std::uint64_t id, std::uint8_t argc,
                         Value* args, Value* ret) {
    try {
        return execute_function(length, image, id, argc, args, ret);
    } catch (const std::bad_alloc&) {
        fault_ = Fault::Memory;
        return code::kBadArgument;
    }
}

// Runs function 0 with its slots at the front of locals_. What the script returns at top level is
// dropped; the caller gets the code only.
std::int32_t Vm::execute_main(std::size_t length, const std::uint8_t* image) {
    // A call made from within a run must not wipe the fault state of that outer run.
    if (!running_) fault_ = Fault::None;
    if (length == 0 || image == nullptr) return code::kTruncated;
    // Loading another image would destroy the pool, functions and locals the current run is using,
    // so a native cannot start a second run on the same machine.
    if (running_) return code::kBadArgument;
    // Marks the machine as running until this call ends, by return or by exception.
    Running guard(running_);
    if (const auto rc = load(length, image); rc != code::kOk) return rc;
    ObjectTracker::Scope scope(tracker_);
    locals_.resize(functions_[0].slots);
    Value ret(std::int64_t{0});
    return run(functions_[0], ret);
}

// The arguments are moved from args into the first locals, so the caller's values are used up.
// That happens only once the image has loaded and the function has been found; a failure before
// that moves nothing out of args.
std::int32_t Vm::execute_function(std::size_t length, const std::uint8_t* image, std::uint64_t id,
                                  std::uint8_t argc, Value* args, Value* ret) {
    if (!running_) fault_ = Fault::None;
    if (argc > 0 && args == nullptr) return code::kBadArgument;
    if (running_) return code::kBadArgument;
    Running guard(running_);
    // Containers handed in may join cycles the script builds.
    for (std::uint8_t i = 0; i < argc; ++i)
        if (args[i].isAny()) tracker_.track(args[i].asAny());
    if (const auto rc = load(length, image); rc != code::kOk) return rc;

    // The cast keeps the bits, so an id with the top bit set is a negative constant. The
    // comparison wants the same alternative, so a double of equal size does not match.
    const Value wanted(static_cast<std::int64_t>(id));
    std::optional<std::uint16_t> id_index;
    // The function is found in two steps: first the position of the id among the constants, then
    // the function whose id_index is that position. A miss in either is kNoFunction.
    for (std::size_t i = 0; i < pool_.size(); ++i) {
        if (pool_[i] == wanted) {
            id_index = static_cast<std::uint16_t>(i);
            break;
        }
    }
    if (!id_index) return code::kNoFunction;
    const UserFunction* fn = nullptr;
    for (const auto& f : functions_) {
        if (f.id_index == *id_index) {
            fn = &f;
            break;
        }
    }
    if (fn == nullptr) return code::kNoFunction;

    ObjectTracker::Scope scope(tracker_);
    locals_.resize(fn->slots);
    for (std::uint8_t i = 0; i < argc; ++i) {
        // An argument beyond the function's slots ends the call with kLocal before any code runs,
        // with the arguments before it already moved.
        if (i >= fn->slots) return code::kLocal;
        locals_[i].value = std::move(args[i]);
    }
    Value result(std::int64_t{0});
    const auto rc = run(*fn, result);
    // Written on success only; after a failure the caller's value is unchanged.
    if (rc == code::kOk && ret != nullptr) *ret = result;
    return rc;
}

std::int32_t Vm::execute(std::size_t length, const std::uint8_t* image, std::string_view name,
                         std::uint8_t argc, Value* args, Value* ret) {
    return execute(length, image, hash::murmur3(name), argc, args, ret);
}

// Returns false with fault_ saying why, and the caller then ends the run. last is the running
// frame and is itself adjusted.
bool Vm::grow_stack(Frame* last) {
    // Remembered because frames hold pointers into the stack. When the block moves, a base that
    // was 12 entries from the old start is placed 12 entries from the new one.
    Value* const was = stack_.data();
    switch (stack_.grow()) {
        case OperandStack::Growth::Grown: break;
        case OperandStack::Growth::AtLimit: fault_ = Fault::OperandStack; return false;
        case OperandStack::Growth::NoMemory: fault_ = Fault::Memory; return false;
    }
    // Only a shallow stack moves.
    if (stack_.data() != was)
        for (Frame* f = frames_.data(); f <= last; ++f) f->base = stack_.data() + (f->base - was);
    return true;
}

// Frames point into locals_, and resize may move it, so the positions are taken as offsets before
// and turned back into pointers after. Measuring them after the resize would use dangling
// pointers.
void Vm::grow_locals(Frame* last, std::size_t size) {
    // Room for the entry function's frame and kMaxFrames nested calls.
    std::array<std::size_t, kMaxFrames + 1> at;
    for (Frame* f = frames_.data(); f <= last; ++f) at[f - frames_.data()] = f->locals - locals_.data();
    locals_.resize(size);
    for (Frame* f = frames_.data(); f <= last; ++f) f->locals = locals_.data() + at[f - frames_.data()];
}

// release turns strings and objects into the integer 0, so the entries above the new top are
// plain, as run expects of them. It depends on sp_ being current, which SyncSp in run takes care
// of.
void Vm::release_stack_above(std::size_t keep) {
    for (std::size_t i = keep; i < sp_; ++i) stack_.data()[i].release();
    sp_ = keep;
}

// The interpreter. Invariants: the live operand stack is stack_[0, sp) and
// the current function owns [fp->base, sp); entries at and above sp hold
// plain values only, so pushing is a plain store. The current locals are
// fp->locals[0, fp->fn.slots). The return slot starts as the integer 0 and
// changes only by the outermost RETURN.
//
// Dispatch is threaded (one indirect jump per handler, so each opcode gets
// its own branch history). Integer and double operands are handled inline;
// everything else goes through Value's general rules, which agree with the
// inline paths. A comparison directly followed by JUMP_IF_FALSE branches
// without materialising the bool.
std::int32_t Vm::run(const UserFunction& entry, Value& ret) {
    std::size_t pc = 0;  // as wide as an index: no zero extension before each dispatch
    // entry has to be an element of functions_, as its index comes from its address.
    const std::size_t entry_index = static_cast<std::size_t>(&entry - functions_.data());
    // The words of the functions sit in one array, and base gives the start of this one's. From
    // there ops[pc] and code[pc] describe the same position, which lets a handler switch between
    // the decoded and the plain form without converting pc.
    const fusion::Op* ops = decoded_.ops.data() + decoded_.base[entry_index];
    // The running function's frame: its fields stay in the array and a call
    // only fills the next entry, so returning restores nothing but the
    // cached pc, ops, base and locals below.
    Frame* fp = frames_.data();
    // The last frame a call may fill.
    Frame* const frames_end = frames_.data() + kMaxFrames;
    *fp = {{entry.code, ops, entry.length, entry.slots}, 0, stack_.data(), locals_.data()};

    // Cached in registers: stores through values would otherwise force the
    // vectors' fields to be reloaded on every instruction.
    const Value* const pool = pool_.data();
    const std::size_t pool_size = pool_.size();
    Slot* frame_locals = locals_.data();
    // The end of locals_, which only a call moves. Slots above the running
    // function's are empty (unoccupied, plain), so a call need not construct
    // them again.
    Slot* locals_end = locals_.data() + locals_.size();
    Value* stack = stack_.data();
    Value* sp = stack + sp_;
    // One past the last usable entry. A push with sp at limit must grow the stack first, and
    // growing replaces stack, sp, limit and base together.
    Value* limit = stack + stack_.size();
    // The stack is empty here, since loading an image resets it, so the entry function's base can
    // be the very start.
    Value* base = stack;
    // Side tables for the dispatch words: a word names a record here by index when its operands
    // need more room than its own fields offer.
    const fusion::Run* const fused = decoded_.runs.data();
    const fusion::LentCall* const lent_calls = decoded_.lent_calls.data();
    const fusion::UserCall* const user_calls = decoded_.user_calls.data();
    const fusion::Callee* const callees = decoded_.callees.data();
    // Shared by the fused handlers.
    const fusion::Run* fx;
    // The word being executed. QLNG_NEXT sets it just before the jump, so a handler reached by
    // dispatch can read its fields directly.
    fusion::Op fw;
    // Operands handed from a checked handler to the shared body.
    std::uint16_t k_index;
    std::uint8_t k_argc;
    std::int32_t k_found;
    // The scalar a fused run with a return sink hands back.
    Value fused_result;
    // Left operand, right operand and result of the integer runs. They are declared up here
    // because handlers pass them on by goto: op_call_leaf_lent leaves its result in fr for
    // fused_return_int.
    std::int64_t fa;
    std::int64_t fb;
    std::int64_t fr;
    // Without a budget the count cannot run out in any real run.
    std::uint64_t steps_left = budget_ == 0 ? std::numeric_limits<std::uint64_t>::max() : budget_;
#ifndef NDEBUG
    std::ptrdiff_t fused_depth = 0;
#endif
    // Keeps sp_ right whenever control leaves the loop.
    struct SyncSp {
        // Holds references, so its destructor sees the final sp and stack even when the stack has
        // moved. It runs on an ordinary return and on a bad_alloc alike; with a stale sp_, the
        // next reset would miss live operands or release the wrong number of entries.
        Vm& vm;
        Value*& sp;
        Value*& stack;
        ~SyncSp() { vm.sp_ = static_cast<std::size_t>(sp - stack); }
    } sync{*this, sp, stack};

    // Indexed by the dispatch byte of a word and, from fused_replay, by a raw opcode byte. Label
    // addresses exist only inside this function, so the table is built at the start of a run.
    const void* table[256];
    // A byte not assigned below must still have a target, as the jump itself checks nothing.
    for (auto& t : table) t = &&op_unknown;
    table[to_byte(Opcode::NOP)] = &&op_nop;
    table[to_byte(Opcode::PUSH_CONST)] = &&op_push_const;
    table[to_byte(Opcode::ADD)] = &&op_add;
    table[to_byte(Opcode::SUB)] = &&op_sub;
    table[to_byte(Opcode::MUL)] = &&op_mul;
    table[to_byte(Opcode::DIV)] = &&op_div;
    table[to_byte(Opcode::MOD)] = &&op_mod;
    table[to_byte(Opcode::EQ)] = &&op_eq;
    table[to_byte(Opcode::NE)] = &&op_ne;
    table[to_byte(Opcode::LE)] = &&op_le;
    table[to_byte(Opcode::LT)] = &&op_lt;
    table[to_byte(Opcode::GE)] = &&op_ge;
    table[to_byte(Opcode::GT)] = &&op_gt;
    table[to_byte(Opcode::AND)] = &&op_binary;
    table[to_byte(Opcode::OR)] = &&op_binary;
    table[to_byte(Opcode::JUMP)] = &&op_jump;
    table[to_byte(Opcode::JUMP_IF_FALSE)] = &&op_jump_if_false;
    table[to_byte(Opcode::RETURN)] = &&op_return;
    table[to_byte(Opcode::POP)] = &&op_pop;
    table[to_byte(Opcode::STORE_LOCAL)] = &&op_store_local;
    table[to_byte(Opcode::LOAD_LOCAL)] = &&op_load_local;
    table[to_byte(Opcode::CALL_NATIVE)] = &&op_call_native;
    table[to_byte(Opcode::CALL_USER)] = &&op_call_user;
    table[to_byte(Opcode::NEG)] = &&op_neg;
    table[to_byte(Opcode::DUP)] = &&op_dup;
    table[to_byte(Opcode::CLEAR_LOCAL)] = &&op_clear_local;
    table[to_byte(Opcode::BAND)] = &&op_band;
    table[to_byte(Opcode::BOR)] = &&op_bor;
    table[to_byte(Opcode::SHL)] = &&op_shl;
    table[to_byte(Opcode::SHR)] = &&op_shr;
    table[to_byte(Opcode::XOR)] = &&op_xor;
    table[to_byte(Opcode::BNOT)] = &&op_bnot;
// Fills sixteen neighbouring entries for one shape and sink. Their order must match the operator
// number that fusion::dispatch_byte takes as its last argument, or an ADD would run another
// operator's handler.
#define QLNG_FUSED_TABLE(KIND, SINK, SHAPE)                                           \
    do {                                                                              \
        const void** t_ = table + fusion::dispatch_byte(KIND, fusion::Sink::SINK, 0); \
        t_[0] = &&op_f_##SHAPE##_##SINK##_add;                                        \
        t_[1] = &&op_f_##SHAPE##_##SINK##_sub;                                        \
        t_[2] = &&op_f_##SHAPE##_##SINK##_mul;                                        \
        t_[3] = &&op_f_##SHAPE##_##SINK##_div;                                        \
        t_[4] = &&op_f_##SHAPE##_##SINK##_mod;                                        \
        t_[5] = &&op_f_##SHAPE##_##SINK##_band;                                       \
        t_[6] = &&op_f_##SHAPE##_##SINK##_bor;                                        \
        t_[7] = &&op_f_##SHAPE##_##SINK##_xor;                                        \
        t_[8] = &&op_f_##SHAPE##_##SINK##_shl;                                        \
        t_[9] = &&op_f_##SHAPE##_##SINK##_shr;                                        \
        t_[10] = &&op_f_##SHAPE##_##SINK##_eq;                                        \
        t_[11] = &&op_f_##SHAPE##_##SINK##_ne;                                        \
        t_[12] = &&op_f_##SHAPE##_##SINK##_lt;                                        \
        t_[13] = &&op_f_##SHAPE##_##SINK##_le;                                        \
        t_[14] = &&op_f_##SHAPE##_##SINK##_gt;                                        \
        t_[15] = &&op_f_##SHAPE##_##SINK##_ge;                                        \
    } while (0)
// The four places a result can go: the stack, a local, a conditional jump, or the function's
// return.
#define QLNG_FUSED_TABLES(KIND, SHAPE)     \
    QLNG_FUSED_TABLE(KIND, Push, SHAPE);   \
    QLNG_FUSED_TABLE(KIND, Store, SHAPE);  \
    QLNG_FUSED_TABLE(KIND, Branch, SHAPE); \
    QLNG_FUSED_TABLE(KIND, Return, SHAPE)
    // Three shapes with four sinks and sixteen operators take 192 of the 256 entries.
    QLNG_FUSED_TABLES(fusion::Shape::LocalConst, local_const);
    QLNG_FUSED_TABLES(fusion::Shape::LocalLocal, local_local);
    QLNG_FUSED_TABLES(fusion::Shape::TopConst, top_const);
#undef QLNG_FUSED_TABLES
#undef QLNG_FUSED_TABLE
    // A double run has one handler for each sink and picks its operator in a switch, so it needs
    // one entry where the integer shapes need sixteen.
    table[fusion::dispatch_byte(fusion::Shape::LocalDouble, fusion::Sink::Push, 0)] =
        &&op_f_local_double_Push;
    table[fusion::dispatch_byte(fusion::Shape::LocalDouble, fusion::Sink::Store, 0)] =
        &&op_f_local_double_Store;
    table[fusion::dispatch_byte(fusion::Shape::LocalDouble, fusion::Sink::Branch, 0)] =
        &&op_f_local_double_Branch;
    table[fusion::kLoadLocal] = &&op_load_local_k;
    table[fusion::kPushConst] = &&op_push_const_k;
    table[fusion::kStoreLocal] = &&op_store_local_k;
    table[fusion::kJump] = &&op_jump_k;
    table[fusion::kCallUser] = &&op_call_user_k;
    table[fusion::kCallLeaf] = &&op_call_leaf;
    table[fusion::kCallLeafLent] = &&op_call_leaf_lent;
    table[fusion::kCallUserLent] = &&op_call_user_lent;
    table[fusion::kCallUserLocal] = &&op_call_user_local;
    // Combined runs: offsets 0 to 2 leave the outcome of add, sub and mul on the stack, offsets 3
    // to 5 store it in a local.
    table[fusion::kCombineInt + 0] = &&op_c_int_add_Push;
    table[fusion::kCombineInt + 1] = &&op_c_int_sub_Push;
    table[fusion::kCombineInt + 2] = &&op_c_int_mul_Push;
    table[fusion::kCombineInt + 3] = &&op_c_int_add_Store;
    table[fusion::kCombineInt + 4] = &&op_c_int_sub_Store;
    table[fusion::kCombineInt + 5] = &&op_c_int_mul_Store;
    table[fusion::kCombineDouble + 0] = &&op_c_double_add_Push;
    table[fusion::kCombineDouble + 1] = &&op_c_double_sub_Push;
    table[fusion::kCombineDouble + 2] = &&op_c_double_mul_Push;
    table[fusion::kCombineDouble + 3] = &&op_c_double_add_Store;
    table[fusion::kCombineDouble + 4] = &&op_c_double_sub_Store;
    table[fusion::kCombineDouble + 5] = &&op_c_double_mul_Store;
    table[fusion::kCallNative] = &&op_call_native_k;
    table[fusion::kCallNativeLent] = &&op_call_native_lent;
    // Three ways of adding to a local in place: operands in a run record, operands in the word,
    // and the near forms, whose next instruction follows directly.
    table[fusion::kSelfAddConst] = &&op_self_add_const;
    table[fusion::kSelfAddLocal] = &&op_self_add_local;
    table[fusion::kSelfAddLocalNear] = &&op_self_add_local_near;
    table[fusion::kSelfAddConstWord] = &&op_self_add_const_w;
    table[fusion::kSelfAddConstNear] = &&op_self_add_const_near;
    // The offsets stand for eq, ne, lt, le, gt and ge, the order also used for the comparisons in
    // QLNG_FUSED_TABLE.
    table[fusion::kBranchNear + 0] = &&op_b_near_eq;
    table[fusion::kBranchNear + 1] = &&op_b_near_ne;
    table[fusion::kBranchNear + 2] = &&op_b_near_lt;
    table[fusion::kBranchNear + 3] = &&op_b_near_le;
    table[fusion::kBranchNear + 4] = &&op_b_near_gt;
    table[fusion::kBranchNear + 5] = &&op_b_near_ge;
    table[fusion::kStackStore + 0] = &&op_s_add;
    table[fusion::kStackStore + 1] = &&op_s_sub;
    table[fusion::kStackStore + 2] = &&op_s_mul;
    // Sits where the code ends, so running past the last instruction needs no test of pc in the
    // dispatch.
    table[fusion::kEndOfCode] = &&op_end;

// The dev build checks the loop's invariants before every dispatch; a
// release build compiles them out.
#ifdef NDEBUG
#define QLNG_NEXT()                           \
    do {                                      \
        fw = ops[pc];                         \
        goto* table[fusion::op_dispatch(fw)]; \
    } while (0)
#define QLNG_FUSED_ENTER()
#else
// Loads the word at pc and jumps to its handler. Apart from the bounds, the asserts check that the
// cached frame_locals, base and locals_end agree with the frame and vector they mirror, which
// catches a handler that forgot to refresh them.
#define QLNG_NEXT()                                                             \
    do {                                                                        \
        assert(pc <= fp->fn.length);                                            \
        assert(stack <= base && base <= sp && sp <= limit);                     \
        assert(static_cast<std::size_t>(sp - stack) <= kMaxOperandStack);       \
        assert(sp == limit || (!sp->isString() && !sp->isAny()));               \
        assert(fp - frames_.data() <= static_cast<std::ptrdiff_t>(kMaxFrames)); \
        assert(frame_locals == fp->locals && base == fp->base);                 \
        assert(locals_end == locals_.data() + locals_.size());                  \
        assert(frame_locals + fp->fn.slots <= locals_end);                      \
        fw = ops[pc];                                                           \
        goto* table[fusion::op_dispatch(fw)];                                   \
    } while (0)
#define QLNG_FUSED_ENTER() fused_depth = sp - base
#endif
// A run may end by following a JUMP, which may lead back.
#define QLNG_FUSED_NEXT()                           \
    do {                                            \
        if (fusion::op_next(fw) <= pc) QLNG_STEP(); \
        pc = fusion::op_next(fw);                   \
    } while (0)
// A fused run leaves the stack as its plain instructions would.
#define QLNG_FUSED_LEAVE() assert(sp - base == fused_depth + fusion::net_effect(*fx))
// n is the number of operand bytes after the opcode. With pc at 10 and two operand bytes, a length
// of 13 passes and 12 is truncated.
#define QLNG_NEED(n)                                   \
    do {                                               \
        if (pc + 1 + (n) > fp->fn.length) [[unlikely]] \
            return code::kTruncated;                   \
    } while (0)
// Counts from base, so a function cannot reach the operands of its caller.
#define QLNG_DEPTH() static_cast<std::size_t>(sp - base)
// One step of the budget: taken by every backward jump and every call.
#define QLNG_STEP()                         \
    do {                                    \
        if (steps_left == 0) [[unlikely]] { \
            fault_ = Fault::Budget;         \
            return code::kBadArgument;      \
        }                                   \
        --steps_left;                       \
    } while (0)
// Makes sure there is an entry to push into. Growing may move the stack, so a reference to an
// operand taken before this is not valid after it, and the cached pointers are taken anew. The
// frames' own bases are corrected by grow_stack.
#define QLNG_RESERVE()                                              \
    do {                                                            \
        if (sp == limit) [[unlikely]] {                             \
            const auto used = static_cast<std::size_t>(sp - stack); \
            if (!grow_stack(fp)) return code::kBadArgument;         \
            stack = stack_.data();                                  \
            sp = stack + used;                                      \
            limit = stack + stack_.size();                          \
            base = fp->base;                                        \
        }                                                           \
    } while (0)
// The release leaves a plain entry behind, which lets a later push overwrite it with a plain
// store.
#define QLNG_POP() (--sp)->release()
// Two operands on the stack, named `left` and `right`.
#define QLNG_BINARY()                                        \
    pc += 1;                                                 \
    if (sp - base < 2) [[unlikely]]                          \
        return code::kStackEmpty;                            \
    Value& left = sp[-2];                                    \
    const Value& right = sp[-1];                             \
    const bool ints = left.isInteger() && right.isInteger(); \
    const bool nums = left.isNumber() && right.isNumber()
// Replaces two plain operands with a plain result.
#define QLNG_RESULT(v)     \
    do {                   \
        left.set_plain(v); \
        --sp;              \
        QLNG_NEXT();       \
    } while (0)
// A comparison result; fused with a following JUMP_IF_FALSE.
#define QLNG_CONDITION(cond)                                                                \
    do {                                                                                    \
        const bool r_ = (cond);                                                             \
        if (pc + 3 <= fp->fn.length && fp->fn.code[pc] == to_byte(Opcode::JUMP_IF_FALSE)) { \
            const std::uint16_t target_ = u16_at(fp->fn.code + pc + 1);                     \
            pc += 3;                                                                        \
            sp -= 2;                                                                        \
            if (!r_) {                                                                      \
                if (target_ > fp->fn.length) return code::kJumpTarget;                      \
                if (target_ < pc) QLNG_STEP();                                              \
                pc = target_;                                                               \
            }                                                                               \
            QLNG_NEXT();                                                                    \
        }                                                                                   \
        QLNG_RESULT(r_);                                                                    \
    } while (0)
// Integers compare exactly, a pair with a double compares in double. Other operands go to
// binary_slow, where Value::compare rejects them.
#define QLNG_COMPARE(OP)                                                 \
    {                                                                    \
        QLNG_BINARY();                                                   \
        if (ints) QLNG_CONDITION(left.asInteger() OP right.asInteger()); \
        if (nums) QLNG_CONDITION(as_double(left) OP as_double(right));   \
        goto binary_slow;                                                \
    }

    QLNG_NEXT();

op_nop:
    pc += 1;
    QLNG_NEXT();

// Checks the operand bytes, then the constant's index, then room for the push. Runs that replay
// rely on this order for their error codes.
op_push_const : {
    QLNG_NEED(2);
    const std::uint16_t index = u16_at(fp->fn.code + pc + 1);
    pc += 3;
    if (index >= pool_size) return code::kConstIndex;
    QLNG_RESERVE();
    *sp++ = pool[index];
    QLNG_NEXT();
}
// Makes no test of the operand, so the decoder may emit it only for a complete instruction with a
// valid index. It also serves lent calls that replay, whose word keeps the first argument's index
// in the same field.
op_push_const_k : {
    const std::uint32_t index = fusion::op_a(ops[pc]);
    pc += 3;
    QLNG_RESERVE();
    *sp++ = pool[index];
    QLNG_NEXT();
}

op_add : {
    QLNG_BINARY();
    if (ints) {
        std::int64_t r;
        // The largest integer plus 1 ends the run with kOperation; there is no switch to double.
        if (__builtin_add_overflow(left.asInteger(), right.asInteger(), &r)) return code::kOperation;
        QLNG_RESULT(r);
    }
    if (nums) QLNG_RESULT(as_double(left) + as_double(right));
    goto binary_slow;
}
op_sub : {
    QLNG_BINARY();
    if (ints) {
        std::int64_t r;
        if (__builtin_sub_overflow(left.asInteger(), right.asInteger(), &r)) return code::kOperation;
        QLNG_RESULT(r);
    }
    if (nums) QLNG_RESULT(as_double(left) - as_double(right));
    goto binary_slow;
}
op_mul : {
    QLNG_BINARY();
    if (ints) {
        std::int64_t r;
        if (__builtin_mul_overflow(left.asInteger(), right.asInteger(), &r)) return code::kOperation;
        QLNG_RESULT(r);
    }
    if (nums) QLNG_RESULT(as_double(left) * as_double(right));
    goto binary_slow;
}
op_div : {
    QLNG_BINARY();
    if (ints) {
        const std::int64_t a = left.asInteger();
        const std::int64_t b = right.asInteger();
        // Zero, and the one quotient that does not fit.
        if (b == 0 || (b == -1 && a == kVmMinInt)) return code::kOperation;
        QLNG_RESULT(a / b);
    }
    if (nums) {
        // Tested on the bits, as in the slow path: dividing 1 by 0.0 fails, while by -0.0 it gives
        // minus infinity.
        if (divisor_is_zero(right)) return code::kOperation;
        QLNG_RESULT(as_double(left) / as_double(right));
    }
    goto binary_slow;
}
// A remainder with a double is left to Value::mod, which uses fmod.
op_mod : {
    QLNG_BINARY();
    (void)nums;
    if (ints) {
        const std::int64_t a = left.asInteger();
        const std::int64_t b = right.asInteger();
        if (b == 0) return code::kOperation;
        // The remainder by -1 is 0; only the hardware instruction would trap.
        QLNG_RESULT(b == -1 ? std::int64_t{0} : a % b);
    }
    goto binary_slow;
}
// Only integers are compared inline. Value::equals compares numbers with a double by their bits,
// so a plain == here would answer differently for 0.0 and -0.0 and for NaN.
op_eq : {
    QLNG_BINARY();
    (void)nums;
    if (ints) QLNG_CONDITION(left.asInteger() == right.asInteger());
    goto binary_slow;
}
op_ne : {
    QLNG_BINARY();
    (void)nums;
    if (ints) QLNG_CONDITION(left.asInteger() != right.asInteger());
    goto binary_slow;
}
op_lt:
    QLNG_COMPARE(<)
op_le:
    QLNG_COMPARE(<=)
op_gt:
    QLNG_COMPARE(>)
op_ge:
    QLNG_COMPARE(>=)

op_band : {
    QLNG_BINARY();
    (void)nums;
    if (ints) QLNG_RESULT(left.asInteger() & right.asInteger());
    goto binary_slow;
}
op_bor : {
    QLNG_BINARY();
    (void)nums;
    if (ints) QLNG_RESULT(left.asInteger() | right.asInteger());
    goto binary_slow;
}
op_xor : {
    QLNG_BINARY();
    (void)nums;
    if (ints) QLNG_RESULT(left.asInteger() ^ right.asInteger());
    goto binary_slow;
}
op_shl : {
    QLNG_BINARY();
    (void)nums;
    if (ints) {
        const std::int64_t b = right.asInteger();
        // Refused before masking, which would turn -1 into 63.
        if (b < 0) return code::kOperation;
        // A count of 65 shifts by 1; the unsigned type lets bits leave at the top without
        // overflow.
        QLNG_RESULT(static_cast<std::int64_t>(static_cast<std::uint64_t>(left.asInteger()) << (b & 63)));
    }
    goto binary_slow;
}
op_shr : {
    QLNG_BINARY();
    (void)nums;
    if (ints) {
        const std::int64_t b = right.asInteger();
        if (b < 0) return code::kOperation;
        QLNG_RESULT(left.asInteger() >> (b & 63));
    }
    goto binary_slow;
}

op_binary:
    pc += 1;
    if (QLNG_DEPTH() < 2) return code::kStackEmpty;
// Shared end for operand kinds without an inline path; the handlers that jump here have already
// checked that two operands exist.
binary_slow : {
    // pc is already past the opcode.
    auto result = sp[-2].binaryOperation(fp->fn.code[pc - 1], sp[-1]);
    if (!result) return code::kOperation;
    // The result is complete by now, so both operands may go: the right one is popped and the left
    // one is overwritten.
    QLNG_POP();
    sp[-1] = std::move(*result);
    QLNG_NEXT();
}

op_jump : {
    QLNG_NEED(2);
    const std::uint16_t target = u16_at(fp->fn.code + pc + 1);
    // The length itself is a valid target and ends the run at op_end.
    if (target > fp->fn.length) return code::kJumpTarget;
    // A jump to itself counts as backward, so even a one-instruction loop uses up the budget.
    if (target <= pc) QLNG_STEP();
    pc = target;
    QLNG_NEXT();
}
op_jump_k : {
    const std::uint32_t target = fusion::op_a(ops[pc]);
    if (target <= pc) QLNG_STEP();
    pc = target;
    QLNG_NEXT();
}

op_jump_if_false : {
    QLNG_NEED(2);
    const std::uint16_t target = u16_at(fp->fn.code + pc + 1);
    // pc moves on before the target is compared, so backward here means before the next
    // instruction. QLNG_CONDITION and the near branches count in the same way, or a loop would
    // spend its budget at a different rate depending on the form it runs in.
    pc += 3;
    if (QLNG_DEPTH() < 1) return code::kStackEmpty;
    // There is no notion of truthiness: an integer 0 as a condition is an error, not a false.
    if (!sp[-1].isBool()) return code::kConditionNotBool;
    const bool go = !sp[-1].asBool();
    --sp;  // a bool: nothing to release
    if (go) {
        if (target > fp->fn.length) return code::kJumpTarget;
        if (target < pc) QLNG_STEP();
        pc = target;
    }
    QLNG_NEXT();
}

// Back to the caller, once the callee's stack and slots are released.
#define QLNG_RESTORE_CALLER()      \
    do {                           \
        --fp;                      \
        frame_locals = fp->locals; \
        ops = fp->fn.ops;          \
        pc = fp->pc;               \
        base = fp->base;           \
    } while (0)
// Room for a callee's slots above the caller's; growing may move them.
#define QLNG_CALLEE_ROOM(CALLER_SLOTS, CALLEE_SLOTS)                                                 \
    do {                                                                                             \
        if (frame_locals + (CALLER_SLOTS) + (CALLEE_SLOTS) > locals_end) [[unlikely]] {              \
            grow_locals(fp, static_cast<std::size_t>(frame_locals + (CALLER_SLOTS)-locals_.data()) + \
                                (CALLEE_SLOTS));                                                     \
            locals_end = locals_.data() + locals_.size();                                            \
            frame_locals = fp->locals;                                                               \
        }                                                                                            \
    } while (0)
// Into the callee, its slots at TO, once the caller's resume pc is saved.
#define QLNG_ENTER_CALLEE(CALLEE, TO, RESUME) \
    do {                                      \
        fp->pc = (RESUME);                    \
        ++fp;                                 \
        *fp = {(CALLEE), 0, sp, (TO)};        \
        ops = (CALLEE).ops;                   \
        pc = 0;                               \
        base = sp;                            \
        frame_locals = (TO);                  \
    } while (0)
// Uses the callee's frame, so it has to come before QLNG_RESTORE_CALLER. Emptying the slots also
// prepares them for the next call, which moves arguments in without looking at what was there.
#define QLNG_RELEASE_LOCALS() \
    for (Slot* s_ = frame_locals, *e_ = frame_locals + fp->fn.slots; s_ != e_; ++s_) s_->clear();
// Three cases: a scalar from a called function, the end of the run, and the rest. A function that
// left nothing on its stack returns nothing, and its caller gains no operand.
op_return : {
    pc += 1;
    // The usual case: one scalar result in a called function.
    if (sp == base + 1 && fp != frames_.data() &&
        (sp[-1].isInteger() || sp[-1].isDouble() || sp[-1].isBool())) {
        const Value value = sp[-1];
        --sp;
        QLNG_RELEASE_LOCALS();
        QLNG_RESTORE_CALLER();
        // The callee's base was below its result: there is room.
        std::construct_at(sp++, value);
        QLNG_NEXT();
    }
    const bool has_value = sp != base;
    Value value;
    if (has_value) {
        // Moved out before the locals and remaining operands go, so a string or object survives
        // them.
        value = std::move(sp[-1]);
        QLNG_POP();
    }
    // ret still holds the integer 0 when the function left no value. Leftover operands stay on the
    // stack until the next reset.
    if (fp == frames_.data()) {
        if (has_value) ret = std::move(value);
        return code::kOk;
    }
    // Whatever the callee left behind is discarded with its locals.
    while (sp > base) QLNG_POP();
    QLNG_RELEASE_LOCALS();
    QLNG_RESTORE_CALLER();
    if (has_value) {
        QLNG_RESERVE();
        *sp++ = std::move(value);
    }
    QLNG_NEXT();
}

// Popping an empty stack is allowed and does nothing.
op_pop:
    pc += 1;
    if (QLNG_DEPTH() > 0) QLNG_POP();
    QLNG_NEXT();

op_store_local : {
    QLNG_NEED(2);
    const std::uint16_t address = u16_at(fp->fn.code + pc + 1);
    pc += 3;
    if (QLNG_DEPTH() < 1) return code::kStackEmpty;
    // Only the low byte of the operand selects the slot: 0x0103 means slot 3.
    const std::uint8_t slot = address & 0xFF;
    if (slot >= fp->fn.slots) return code::kLocal;
    Slot& s = frame_locals[slot];
    Value& v = sp[-1];
    // A local keeps the kind of its first value, except that integers and doubles may replace each
    // other. An empty slot takes anything.
    if (s.occupied() && !s.value.isAssignableTo(v)) return code::kLocalType;
    s.value = std::move(v);
    // The move may leave a moved-from string or object on top; the pop destroys it.
    QLNG_POP();
    QLNG_NEXT();
}
// As op_store_local, minus the tests of operand and slot number, which the decoder must have made.
op_store_local_k : {
    fw = ops[pc];
    pc += 3;
    if (sp == base) return code::kStackEmpty;
    Slot& s = frame_locals[fusion::op_a(fw)];
    Value& v = sp[-1];
    if (s.occupied() && !s.value.isAssignableTo(v)) return code::kLocalType;
    s.value = std::move(v);
    QLNG_POP();
    QLNG_NEXT();
}

op_load_local : {
    QLNG_NEED(1);
    const std::uint8_t slot = fp->fn.code[pc + 1];
    pc += 2;
    // Reading a slot nothing was stored in is the same error as a slot number out of range.
    if (slot >= fp->fn.slots || !frame_locals[slot].occupied()) return code::kLocal;
    QLNG_RESERVE();
    *sp++ = frame_locals[slot].value;
    QLNG_NEXT();
}
op_load_local_k : {
    // The reference stays valid across QLNG_RESERVE, which can move the operand stack but not the
    // locals. Lent calls replay through here too, as their word keeps the first local's slot in
    // the same field.
    const Slot& l = frame_locals[fusion::op_a(ops[pc])];
    pc += 2;
    if (!l.occupied()) return code::kLocal;
    QLNG_RESERVE();
    *sp++ = l.value;
    QLNG_NEXT();
}

op_clear_local : {
    QLNG_NEED(1);
    const std::uint8_t slot = fp->fn.code[pc + 1];
    pc += 2;
    if (slot >= fp->fn.slots) return code::kLocal;
    // An emptied slot has no kind any more, so the next store may put any kind of value there.
    frame_locals[slot].clear();
    QLNG_NEXT();
}

// The call takes four bytes: the opcode, a two-byte constant index and the argument count. Both
// entries leave them behind before they meet at call_native.
op_call_native_k:
    fw = ops[pc];
    k_index = static_cast<std::uint16_t>(fusion::op_a(fw));
    k_argc = static_cast<std::uint8_t>(fusion::op_b(fw));
    pc += 4;
    goto call_native;
op_call_native:
    QLNG_NEED(3);
    k_index = u16_at(fp->fn.code + pc + 1);
    k_argc = fp->fn.code[pc + 3];
    pc += 4;
    if (k_index >= pool_size) return code::kConstIndex;
call_native : {
    const std::uint16_t index = k_index;
    const std::uint8_t argc = k_argc;
    // Position in natives_, found by a search the first time this constant is called and taken
    // from the cache afterwards.
    std::int32_t entry_index = native_cache_[index];
    if (entry_index < 0) {
        const Value& idv = pool[index];
        // The constant has to be the id, an integer; the search then compares it with the name
        // hashes in natives_.
        if (!idv.isInteger()) return code::kBadArgument;
        const auto id = static_cast<std::uint64_t>(idv.asInteger());
        for (std::size_t i = 0; i < natives_.size(); ++i) {
            if (natives_[i].id == id) {
                entry_index = static_cast<std::int32_t>(i);
                break;
            }
        }
        if (entry_index < 0) return code::kNoNative;
        native_cache_[index] = entry_index;
    }
    // Checked before the budget step and before the call, so the native is not reached with fewer
    // arguments than it is told.
    if (QLNG_DEPTH() < argc) return code::kStackEmpty;
    QLNG_STEP();
    // Copied out: a host function may register others meanwhile.
    const NativeFunction fn = natives_[static_cast<std::size_t>(entry_index)].function;
    void* const user = natives_[static_cast<std::size_t>(entry_index)].user;
    // The native sees the operands in place, first argument first, and may change them, as they
    // are popped afterwards.
    Value* const first = sp - argc;
    // A native that writes nothing returns the integer 0.
    Value result(std::int64_t{0});
    const std::int32_t rc = fn(argc, argc ? first : nullptr, &result, user);
    while (sp > first) QLNG_POP();  // the arguments go in either case
    if (rc != code::kOk) return rc;
    // Needed when there were no arguments: then the pops have freed no entry.
    QLNG_RESERVE();
    *sp++ = std::move(result);
    QLNG_NEXT();
}

// The arguments stay where they are; anything unusual (an empty local, a
// native not yet resolved or without a lending form, a stack without room for
// the copies) replays the plain instructions.
op_call_native_lent : {
    // The word stands at the first argument's instruction, and pc stays there until the call has
    // succeeded, so a replay begins with that instruction.
    const fusion::LentCall& lc = lent_calls[fusion::op_b(ops[pc])];
    // Nothing is searched here. An unresolved native takes the plain call once, which fills the
    // cache, and later passes come through here.
    const std::int32_t entry_index = native_cache_[lc.native];
    if (entry_index < 0 || limit - sp < lc.argc) [[unlikely]]
        goto lent_replay;
    {
        const LendingNative fn = natives_[static_cast<std::size_t>(entry_index)].lending;
        if (fn == nullptr) goto lent_replay;
        const Value* args[fusion::kMaxLent];
        for (std::uint8_t i = 0; i < lc.argc; ++i) {
            const fusion::LentCall::Arg a = lc.args[i];
            if (a.constant) {
                // Pointers to the constant or the local itself: no argument is copied, so no
                // string is duplicated and no reference count changes.
                args[i] = pool + a.index;
            } else {
                const Slot& l = frame_locals[a.index];
                if (!l.occupied()) [[unlikely]]
                    goto lent_replay;
                args[i] = &l.value;
            }
        }
        // Taken after the last possible replay, since the plain call takes a step of its own and
        // the budget would be charged twice.
        QLNG_STEP();
        // The result is made where it is pushed (room checked above): the
        // entry there is plain, and starts as the integer 0 as any return
        // slot does.
        sp->set_plain(std::int64_t{0});
        // A lending native gets no user pointer and writes straight into the entry above the
        // stack, which joins the stack with the increment below.
        const std::int32_t rc = fn(lc.argc, args, sp);
        if (rc != code::kOk) {
            sp->release();  // entries above the stack stay plain
            return rc;
        }
        pc = lc.next;
        ++sp;
        QLNG_NEXT();
    }
lent_replay:
    // The first argument tells which plain handler stands for the word at pc. Later arguments and
    // the call then dispatch from their own words.
    if (lc.args[0].constant) goto op_push_const_k;
    goto op_load_local_k;
}

// The callee's arguments are on the stack where its run would read them as
// locals; anything but two integers and a result in range is left to the call.
op_call_leaf : {
    // Runs a callee that is a single integer add, sub or mul without a frame. With 2 and 3 on the
    // stack and a callee adding its two parameters, the arguments go and 5 is pushed.
    fw = ops[pc];
    const std::uint8_t argc = static_cast<std::uint8_t>(fusion::op_b(fw));
    // Both cases go to the full call, which reports the error itself.
    if (QLNG_DEPTH() < argc || fp == frames_end) goto op_call_user_k;
    {
        // This word's next field holds the index of the callee's run, not a successor.
        const fusion::Run& r = fused[fusion::op_next(fw)];
        Value* const args = sp - argc;
        const Value& left = args[r.left];
        // With a constant on the right there is no second operand, and left stands in so that one
        // type test serves both shapes.
        const Value& right = r.shape == fusion::Shape::LocalLocal ? args[r.right] : left;
        if (!left.isInteger() || !right.isInteger()) goto op_call_user_k;
        fa = left.asInteger();
        fb = r.shape == fusion::Shape::LocalLocal ? right.asInteger() : r.constant;
        bool overflow;
        // No other operator is tested for; anything but ADD and SUB is taken as MUL, so the
        // decoder must limit leaf runs to the three.
        switch (static_cast<Opcode>(r.op)) {
            case Opcode::ADD: overflow = __builtin_add_overflow(fa, fb, &fr); break;
            case Opcode::SUB: overflow = __builtin_sub_overflow(fa, fb, &fr); break;
            default: overflow = __builtin_mul_overflow(fa, fb, &fr); break;
        }
        if (overflow) goto op_call_user_k;
        QLNG_STEP();
        pc += 4;
        // Arguments the run read are integers: only the others may need releasing.
        if (argc == (r.shape == fusion::Shape::LocalLocal && r.left != r.right ? 2 : 1)) [[likely]]
            sp = args;
        else
            while (sp > args) QLNG_POP();
        (sp++)->set_plain(fr);  // the arguments left room
        QLNG_NEXT();
    }
}

// As op_call_leaf with the arguments read where they lie (locals, constants);
// anything unusual (an empty local, a stack without room for the plain
// pushes, the depth limit, a run that would not finish) replays the plain
// instructions before any change.
op_call_leaf_lent : {
    const fusion::UserCall& uc = user_calls[fusion::op_b(ops[pc])];
    if (fp == frames_end || limit - sp < uc.argc) [[unlikely]]
        goto user_lent_replay;
    // Covers arguments the callee does not use, too: the plain load of an empty local would fail
    // whether or not its value matters.
    for (std::uint8_t i = 0; i < uc.argc; ++i)
        if (!uc.args[i].constant && !frame_locals[uc.args[i].index].occupied()) [[unlikely]]
            goto user_lent_replay;
    const fusion::Run& r = fused[uc.leaf_run];
    // Maps the callee's parameter number to where the caller has the argument. If the run's left
    // operand is parameter 1, uc.args[1] names the local or constant to read.
    const fusion::LentCall::Arg la = uc.args[r.left];
    const Value& left = la.constant ? pool[la.index] : frame_locals[la.index].value;
    if (!left.isInteger()) goto user_lent_replay;
    fa = left.asInteger();
    if (r.shape == fusion::Shape::LocalLocal) {
        const fusion::LentCall::Arg ra = uc.args[r.right];
        const Value& right = ra.constant ? pool[ra.index] : frame_locals[ra.index].value;
        if (!right.isInteger()) goto user_lent_replay;
        fb = right.asInteger();
    } else {
        fb = r.constant;
    }
    bool overflow;
    switch (static_cast<Opcode>(r.op)) {
        case Opcode::ADD: overflow = __builtin_add_overflow(fa, fb, &fr); break;
        case Opcode::SUB: overflow = __builtin_sub_overflow(fa, fb, &fr); break;
        default: overflow = __builtin_mul_overflow(fa, fb, &fr); break;
    }
    if (overflow) goto user_lent_replay;
    // From here nothing replays, so the step is charged once.
    QLNG_STEP();
    // `return f(a, b)`: the RETURN after the call takes the result at once.
    if (uc.returns) goto fused_return_int;
    // The recorded successor lies past the arguments and the call, which were not executed one by
    // one.
    pc = uc.next;
    (sp++)->set_plain(fr);  // room checked above
    QLNG_NEXT();
}

op_call_user_k:
    fw = ops[pc];
    // Here the field is already a position in callees, so neither the constant nor the cache is
    // consulted.
    k_found = static_cast<std::int32_t>(fusion::op_a(fw));
    k_argc = static_cast<std::uint8_t>(fusion::op_b(fw));
    pc += 4;
    goto call_found;
op_call_user:
    QLNG_NEED(3);
    k_index = u16_at(fp->fn.code + pc + 1);
    k_argc = fp->fn.code[pc + 3];
    pc += 4;
    {
        const std::uint16_t index = k_index;
        // The constant's index is all that counts: a function matches when its id_index is the
        // same, and the constant's value is not read. An index beyond the cache is searched for
        // without being remembered.
        std::int32_t found = index < function_cache_.size() ? function_cache_[index] : -1;
        if (found < 0) {
            for (std::size_t i = 0; i < functions_.size(); ++i) {
                if (functions_[i].id_index == index) {
                    found = static_cast<std::int32_t>(i);
                    break;
                }
            }
            if (found < 0) return code::kNoFunction;
            if (index < function_cache_.size()) function_cache_[index] = found;
        }
        k_found = found;
    }
call_found : {
    const std::int32_t found = k_found;
    const std::uint8_t argc = k_argc;
    QLNG_STEP();
    const fusion::Callee& callee = callees[found];
    // May move the locals, so the callee's slots are located only afterwards.
    QLNG_CALLEE_ROOM(fp->fn.slots, callee.slots);
    Slot* const callee_locals = frame_locals + fp->fn.slots;
    // The quick path needs all arguments present and a slot for each.
    if (argc <= QLNG_DEPTH() && argc <= callee.slots) {
        // The slots above the caller's are empty, so each argument is a move
        // into a plain value.
        Slot* s = callee_locals + argc;
        // The last argument is on top, so the slots fill from the highest down; argument 0 ends up
        // in slot 0.
        for (int i = argc; i > 0; --i) {
            --s;
            s->value = std::move(*--sp);
            sp->release();
        }
    } else {
        // Reached only when arguments are missing or outnumber the slots, so it returns an error
        // before the loop is through. Taking the arguments one by one decides which error: with
        // two arguments, two slots and a single operand, the first round succeeds and the second
        // gives kStackEmpty.
        for (int i = argc - 1; i >= 0; --i) {
            if (QLNG_DEPTH() < 1) return code::kStackEmpty;
            if (i >= callee.slots) return code::kLocal;
            Slot& s = callee_locals[i];
            s.value = std::move(sp[-1]);
            QLNG_POP();
        }
    }
    // kMaxFrames calls are already nested and there is no frame to fill. Tested after the
    // arguments, so a bad argument list is reported first.
    if (fp == frames_end) return code::kCallDepth;
    QLNG_ENTER_CALLEE(callee, callee_locals, pc);
    QLNG_NEXT();
}

// The arguments go from the caller's slots and the pool straight into the
// callee's; anything unusual (an empty local, a stack without room for the
// plain pushes, the depth limit) replays the plain instructions before any
// change, so their codes and order stay.
op_call_user_lent : {
    const fusion::UserCall& uc = user_calls[fusion::op_b(ops[pc])];
    if (fp == frames_end || limit - sp < uc.argc) [[unlikely]]
        goto user_lent_replay;
    for (std::uint8_t i = 0; i < uc.argc; ++i)
        if (!uc.args[i].constant && !frame_locals[uc.args[i].index].occupied()) [[unlikely]]
            goto user_lent_replay;
    // After this there is no way back to the plain instructions, which would charge a second step.
    QLNG_STEP();
    const fusion::Callee& callee = uc.fn;
    // frame_locals may change here; the copies below read the caller's slots through the new
    // pointer.
    QLNG_CALLEE_ROOM(fp->fn.slots, callee.slots);
    // Empty and plain, as every slot above the caller's.
    Slot* const to = frame_locals + fp->fn.slots;
    // Copies, not moves: the arguments are the caller's own locals and constants and stay in use.
    for (std::uint8_t i = 0; i < uc.argc; ++i) {
        const fusion::LentCall::Arg a = uc.args[i];
        std::construct_at(&to[i].value, a.constant ? pool[a.index] : frame_locals[a.index].value);
    }
    // Nothing was pushed, so the callee's operands start at the caller's present sp. On return the
    // caller goes on at uc.next, past the loads and the call.
    QLNG_ENTER_CALLEE(callee, to, uc.next);
    QLNG_NEXT();
}
user_lent_replay:
    // Serves op_call_leaf_lent as well. The word keeps the first argument's slot or constant index
    // where the plain forms look for it.
    if (user_calls[fusion::op_b(ops[pc])].args[0].constant) goto op_push_const_k;
    goto op_load_local_k;

// As above for one argument, a local: its slot is the checked load's operand.
op_call_user_local : {
    fw = ops[pc];
    // sp at limit is the one-argument form of the room test: the plain load would have to grow the
    // stack.
    if (fp == frames_end || sp == limit || !frame_locals[fusion::op_a(fw)].occupied()) [[unlikely]]
        goto op_load_local_k;
    QLNG_STEP();
    const fusion::UserCall& uc = user_calls[fusion::op_b(fw)];
    // The record repeats the caller's slot count, saving a read of the frame; this checks that the
    // two agree.
    assert(uc.caller_slots == fp->fn.slots);
    QLNG_CALLEE_ROOM(uc.caller_slots, uc.fn.slots);
    Slot* const to = frame_locals + uc.caller_slots;
    std::construct_at(&to->value, frame_locals[fusion::op_a(fw)].value);
    QLNG_ENTER_CALLEE(uc.fn, to, uc.next);
    QLNG_NEXT();
}

op_neg : {
    pc += 1;
    if (QLNG_DEPTH() < 1) return code::kStackEmpty;
    Value& v = sp[-1];
    if (v.isInteger()) {
        v = Value(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v.asInteger())));
        QLNG_NEXT();
    }
    // Doubles change sign and bools are inverted; strings and objects fail.
    auto result = v.neg();
    if (!result) return code::kOperation;
    v = std::move(*result);
    QLNG_NEXT();
}

op_bnot : {
    pc += 1;
    if (QLNG_DEPTH() < 1) return code::kStackEmpty;
    Value& v = sp[-1];
    if (v.isInteger()) {
        v = Value(~v.asInteger());
        QLNG_NEXT();
    }
    auto result = v.bitNot();
    if (!result) return code::kOperation;
    v = std::move(*result);
    QLNG_NEXT();
}

op_dup : {
    pc += 1;
    if (QLNG_DEPTH() < 1) return code::kDupEmpty;
    // Before sp[-1] is read, since growing can move the operand being duplicated.
    QLNG_RESERVE();
    *sp = sp[-1];
    ++sp;
    QLNG_NEXT();
}

op_unknown:
    return code::kUnknownOpcode;

// The code ended without a RETURN: that counts as success, and ret keeps the integer 0.
op_end:
    return code::kOk;

    // One handler per operand shape, operator and sink, so none needs a switch
    // or a test of where its result goes.
    static_assert(sizeof(Slot) * 0xFF <= 0xFFFF, "a slot's byte offset fits a run's 16 bits");
// Adds a byte offset to the first slot, which saves multiplying a slot number by sizeof(Slot).
// Slot 3 has the offset 3 * sizeof(Slot).
#define QLNG_SLOT_AT(OFFSET) (*reinterpret_cast<Slot*>(reinterpret_cast<char*>(frame_locals) + (OFFSET)))
// Loads fa and fb or replays. The kind test also catches an empty slot, which is no integer, and
// the plain load then reports it.
#define QLNG_FETCH_local_const()                      \
    fx = fused + fusion::op_run(fw);                  \
    QLNG_FUSED_ENTER();                               \
    {                                                 \
        const Slot& l_ = QLNG_SLOT_AT(fx->left_at);   \
        if (!l_.value.isInteger()) goto fused_replay; \
        fa = l_.value.asInteger();                    \
    }                                                 \
    fb = fx->constant
// Both slots are tested before either is read; they may be the same slot, as in a * a.
#define QLNG_FETCH_local_local()                                               \
    fx = fused + fusion::op_run(fw);                                           \
    QLNG_FUSED_ENTER();                                                        \
    {                                                                          \
        const Slot& l_ = QLNG_SLOT_AT(fx->left_at);                            \
        const Slot& r_ = QLNG_SLOT_AT(fx->right_at);                           \
        if (!l_.value.isInteger() || !r_.value.isInteger()) goto fused_replay; \
        fa = l_.value.asInteger();                                             \
        fb = r_.value.asInteger();                                             \
    }
// The test against base keeps the run from taking an operand of the caller. The operand stays on
// the stack here and is removed by QLNG_TAKE_top_const once no replay can follow.
#define QLNG_FETCH_top_const()                                \
    fx = fused + fusion::op_run(fw);                          \
    QLNG_FUSED_ENTER();                                       \
    if (sp == base || !sp[-1].isInteger()) goto fused_replay; \
    fa = sp[-1].asInteger();                                  \
    fb = fx->constant
// The stack top operand of TopConst is an integer: nothing to release.
#define QLNG_TAKE_local_const()
#define QLNG_TAKE_local_local()
#define QLNG_TAKE_top_const() --sp
// Where a result goes; `R` is a plain integer, double or bool.
#define QLNG_SINK_Push(SHAPE, R) \
    QLNG_TAKE_##SHAPE();         \
    QLNG_RESERVE();              \
    (sp++)->set_plain(R);        \
    QLNG_FUSED_LEAVE();          \
    QLNG_FUSED_NEXT();           \
    QLNG_NEXT()
// The slot takes the result when it is empty or holds the result's kind;
// anything else replays for the plain path's code.
#define QLNG_SINK_STORE(SHAPE, R, FITS)                  \
    {                                                    \
        Slot& s_ = QLNG_SLOT_AT(fx->store_at);           \
        if (!(FITS) && s_.occupied()) goto fused_replay; \
        QLNG_TAKE_##SHAPE();                             \
        s_.value.set_plain(R);                           \
        QLNG_FUSED_LEAVE();                              \
        QLNG_FUSED_NEXT();                               \
        QLNG_NEXT();                                     \
    }
// A slot holding either kind of number takes either kind of result, as Value::isAssignableTo
// allows.
#define QLNG_SINK_Store(SHAPE, R) QLNG_SINK_STORE(SHAPE, R, s_.value.isNumber())
// Only comparisons get a branch sink.
#define QLNG_SINK_Branch(SHAPE, R)                                                   \
    QLNG_TAKE_##SHAPE();                                                             \
    QLNG_FUSED_LEAVE();                                                              \
    {                                                                                \
        const std::uint32_t to_ = (R) ? fusion::op_next(fw) : fusion::op_target(fw); \
        if (to_ <= pc) QLNG_STEP();                                                  \
        pc = to_;                                                                    \
    }                                                                                \
    QLNG_NEXT()
// The result is what the RETURN that followed would have taken: an
// integer stays in a register, a bool goes through fused_result.
#define QLNG_SINK_Return(SHAPE, R) \
    QLNG_TAKE_##SHAPE();           \
    fr = (R);                      \
    goto fused_return_int
// A bool cannot travel in fr without losing its kind, so it is handed over as a whole value.
#define QLNG_CONDITION_Return(SHAPE, C)           \
    QLNG_TAKE_##SHAPE();                          \
    fused_result.set_plain(static_cast<bool>(C)); \
    goto fused_return
#define QLNG_CONDITION_Push(SHAPE, C) QLNG_SINK_Push(SHAPE, static_cast<bool>(C))
// A slot holding a number or a string does not take a bool: the run replays, and its plain store
// then gives kLocalType.
#define QLNG_CONDITION_Store(SHAPE, C) QLNG_SINK_STORE(SHAPE, static_cast<bool>(C), s_.value.isBool())
#define QLNG_CONDITION_Branch(SHAPE, C) QLNG_SINK_Branch(SHAPE, C)
// One handler for each operator of a shape and sink; the label names are those the table macro
// refers to. It fetches the operands, computes, and hands the result to the sink. The replays come
// before the first change to stack or slots: with 7 in the local and 0 as the constant, div
// replays, and op_div then fails on the same two operands.
#define QLNG_FUSED_HANDLERS(SHAPE, SINK)                                             \
    op_f_##SHAPE##_##SINK##_add : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (__builtin_add_overflow(fa, fb, &fr)) goto fused_replay;                  \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_sub : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (__builtin_sub_overflow(fa, fb, &fr)) goto fused_replay;                  \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_mul : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (__builtin_mul_overflow(fa, fb, &fr)) goto fused_replay;                  \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_div : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (fb == 0 || (fb == -1 && fa == kVmMinInt)) goto fused_replay;             \
        fr = fa / fb;                                                                \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_mod : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (fb == 0) goto fused_replay;                                              \
        fr = fb == -1 ? 0 : fa % fb;                                                 \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_band : {                                                 \
        QLNG_FETCH_##SHAPE();                                                        \
        fr = fa & fb;                                                                \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_bor : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        fr = fa | fb;                                                                \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_xor : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        fr = fa ^ fb;                                                                \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_shl : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (fb < 0) goto fused_replay;                                               \
        fr = static_cast<std::int64_t>(static_cast<std::uint64_t>(fa) << (fb & 63)); \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_shr : {                                                  \
        QLNG_FETCH_##SHAPE();                                                        \
        if (fb < 0) goto fused_replay;                                               \
        fr = fa >> (fb & 63);                                                        \
        QLNG_SINK_##SINK(SHAPE, fr);                                                 \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_eq : {                                                   \
        QLNG_FETCH_##SHAPE();                                                        \
        QLNG_CONDITION_##SINK(SHAPE, fa == fb);                                      \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_ne : {                                                   \
        QLNG_FETCH_##SHAPE();                                                        \
        QLNG_CONDITION_##SINK(SHAPE, fa != fb);                                      \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_lt : {                                                   \
        QLNG_FETCH_##SHAPE();                                                        \
        QLNG_CONDITION_##SINK(SHAPE, fa < fb);                                       \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_le : {                                                   \
        QLNG_FETCH_##SHAPE();                                                        \
        QLNG_CONDITION_##SINK(SHAPE, fa <= fb);                                      \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_gt : {                                                   \
        QLNG_FETCH_##SHAPE();                                                        \
        QLNG_CONDITION_##SINK(SHAPE, fa > fb);                                       \
    }                                                                                \
    op_f_##SHAPE##_##SINK##_ge : {                                                   \
        QLNG_FETCH_##SHAPE();                                                        \
        QLNG_CONDITION_##SINK(SHAPE, fa >= fb);                                      \
    }
// Arithmetic with a Branch sink is generated here too, although such a run does not occur.
#define QLNG_FUSED_SHAPE(SHAPE)        \
    QLNG_FUSED_HANDLERS(SHAPE, Push)   \
    QLNG_FUSED_HANDLERS(SHAPE, Store)  \
    QLNG_FUSED_HANDLERS(SHAPE, Branch) \
    QLNG_FUSED_HANDLERS(SHAPE, Return)

    QLNG_FUSED_SHAPE(local_const)
    QLNG_FUSED_SHAPE(local_local)
    QLNG_FUSED_SHAPE(top_const)

#define QLNG_FETCH_local_double()                    \
    fx = fused + fusion::op_run(fw);                 \
    QLNG_FUSED_ENTER();                              \
    {                                                \
        const Slot& l_ = QLNG_SLOT_AT(fx->left_at);  \
        if (!l_.value.isNumber()) goto fused_replay; \
        fa_d = as_double(l_.value);                  \
    }                                                \
    fb_d = fx->double_constant
#define QLNG_CONDITION_Branch_D(C) QLNG_SINK_Branch(local_double, C)
#define QLNG_CONDITION_Push_D(C) QLNG_CONDITION_Push(local_double, C)
#define QLNG_CONDITION_Store_D(C) QLNG_CONDITION_Store(local_double, C)
// A comparison never meets an arithmetic sink or the other way round, since
// only comparisons get a branch.
#define QLNG_DOUBLE_HANDLER(SINK)                                               \
    op_f_local_double_##SINK : {                                                \
        double fa_d;                                                            \
        double fb_d;                                                            \
        QLNG_FETCH_local_double();                                              \
        switch (static_cast<Opcode>(fx->op)) {                                  \
            case Opcode::ADD: QLNG_DOUBLE_SINK_##SINK(fa_d + fb_d);             \
            case Opcode::SUB: QLNG_DOUBLE_SINK_##SINK(fa_d - fb_d);             \
            case Opcode::MUL: QLNG_DOUBLE_SINK_##SINK(fa_d* fb_d);              \
            case Opcode::DIV:                                                   \
                if (std::bit_cast<std::uint64_t>(fb_d) == 0) goto fused_replay; \
                QLNG_DOUBLE_SINK_##SINK(fa_d / fb_d);                           \
            case Opcode::LT: fr = fa_d < fb_d; goto fused_double_cond_##SINK;   \
            case Opcode::LE: fr = fa_d <= fb_d; goto fused_double_cond_##SINK;  \
            case Opcode::GT: fr = fa_d > fb_d; goto fused_double_cond_##SINK;   \
            default: fr = fa_d >= fb_d; goto fused_double_cond_##SINK;          \
        }                                                                       \
    }                                                                           \
    fused_double_cond_##SINK : { QLNG_CONDITION_##SINK##_D(fr != 0); }
#define QLNG_TAKE_local_double()
// Each arithmetic case stores its own result: a shared double would live in
// memory across the jump. An arithmetic operator never has a branch sink.
#define QLNG_DOUBLE_SINK_Push(R) QLNG_SINK_Push(local_double, R)
#define QLNG_DOUBLE_SINK_Store(R) QLNG_SINK_Store(local_double, R)
#define QLNG_DOUBLE_SINK_Branch(R) goto fused_replay
    QLNG_DOUBLE_HANDLER(Push)
    QLNG_DOUBLE_HANDLER(Store)
    QLNG_DOUBLE_HANDLER(Branch)
// An integer ADD stored back into its left operand's slot: that slot holds
// an integer, so it takes the sum without the store's test.
op_self_add_const : {
    fx = fused + fusion::op_run(fw);
    QLNG_FUSED_ENTER();
    // Operand and destination are the same slot, so i = i + 1 with i at 4 reads and writes one
    // place and leaves 5.
    Slot& s_ = QLNG_SLOT_AT(fx->left_at);
    // An empty slot or a double goes to the plain path, where the double is added as such.
    if (!s_.value.isInteger()) goto fused_replay;
    // The sum goes to fr first; after an overflow the slot is still unchanged and the replay reads
    // the old value.
    if (__builtin_add_overflow(s_.value.asInteger(), fx->constant, &fr)) goto fused_replay;
    s_.value.set_plain(fr);
    QLNG_FUSED_LEAVE();
    // Follows the word's successor and charges a step when that leads back, as it does at the end
    // of a loop body.
    QLNG_FUSED_NEXT();
    QLNG_NEXT();
}
// The same with the operands in the dispatch word (fusion::word_run): no
// run record to wait for, and where no JUMP follows, a successor found by
// adding the run's length.
#define QLNG_SELF_ADD_LOCAL_W()                                                                     \
    Slot& s_ = QLNG_SLOT_AT(fusion::op_a(fw));                                                      \
    const Slot& r_ = QLNG_SLOT_AT(fusion::op_b(fw));                                                \
    if (!s_.value.isInteger() || !r_.value.isInteger()) goto fused_replay;                          \
    if (__builtin_add_overflow(s_.value.asInteger(), r_.value.asInteger(), &fr)) goto fused_replay; \
    s_.value.set_plain(fr)
// op_a is the slot's byte offset and op_b an encoded constant that word_constant unpacks. Both
// checks come before the slot is written.
#define QLNG_SELF_ADD_CONST_W()                                                                     \
    Slot& s_ = QLNG_SLOT_AT(fusion::op_a(fw));                                                      \
    if (!s_.value.isInteger()) goto fused_replay;                                                   \
    if (__builtin_add_overflow(s_.value.asInteger(), fusion::word_constant(fusion::op_b(fw)), &fr)) \
        goto fused_replay;                                                                          \
    s_.value.set_plain(fr)
op_self_add_local : {
    QLNG_SELF_ADD_LOCAL_W();
    QLNG_FUSED_NEXT();
    QLNG_NEXT();
}
op_self_add_local_near : {
    QLNG_SELF_ADD_LOCAL_W();
    // Two loads of 2 bytes, the ADD of 1 and the store of 3 make 8.
    pc += 8;
    QLNG_NEXT();
}
op_self_add_const_w : {
    QLNG_SELF_ADD_CONST_W();
    QLNG_FUSED_NEXT();
    QLNG_NEXT();
}
op_self_add_const_near : {
    QLNG_SELF_ADD_CONST_W();
    // A load of 2 bytes, a constant of 3, the ADD of 1 and the store of 3 make 9. Going forward
    // costs no step.
    pc += 9;
    QLNG_NEXT();
}
#undef QLNG_SELF_ADD_LOCAL_W
#undef QLNG_SELF_ADD_CONST_W
// A local against a constant deciding the JUMP_IF_FALSE after it; the local's
// slot is in the word's next field.
#define QLNG_BRANCH_NEAR(NAME, OP)                                             \
    op_b_near_##NAME : {                                                       \
        const Slot& l_ = QLNG_SLOT_AT(fusion::op_next(fw));                    \
        if (!l_.value.isInteger()) goto fused_replay;                          \
        if (l_.value.asInteger() OP fusion::word_constant(fusion::op_b(fw))) { \
            pc += 9;                                                           \
            QLNG_NEXT();                                                       \
        }                                                                      \
        /* backward from the JUMP_IF_FALSE, as the plain path counts */        \
        const std::uint32_t to_ = fusion::op_target(fw);                       \
        if (to_ < pc + 9) QLNG_STEP();                                         \
        pc = to_;                                                              \
        QLNG_NEXT();                                                           \
    }
    // The six near comparisons. For i < 10 with i at 3, pc moves 9 bytes on: load 2, constant 3,
    // comparison 1, JUMP_IF_FALSE 3. With i at 10 it goes to the target. As nothing was pushed,
    // neither way touches the stack.
    QLNG_BRANCH_NEAR(eq, ==)
    QLNG_BRANCH_NEAR(ne, !=)
    QLNG_BRANCH_NEAR(lt, <)
    QLNG_BRANCH_NEAR(le, <=)
    QLNG_BRANCH_NEAR(gt, >)
    QLNG_BRANCH_NEAR(ge, >=)
#undef QLNG_BRANCH_NEAR

// Two stack operands and a STORE_LOCAL: numbers go straight into the slot;
// anything the plain path might refuse replays it.
#define QLNG_STACK_STORE(NAME, OVERFLOW, OP)                                     \
    op_s_##NAME : {                                                              \
        if (sp - base < 2) goto fused_replay;                                    \
        const Value& l_ = sp[-2];                                                \
        const Value& r_ = sp[-1];                                                \
        Slot& s_ = frame_locals[fusion::op_a(fw)];                               \
        if (s_.occupied() && !s_.value.isNumber()) goto fused_replay;            \
        if (l_.isInteger() && r_.isInteger()) {                                  \
            std::int64_t r;                                                      \
            if (OVERFLOW(l_.asInteger(), r_.asInteger(), &r)) goto fused_replay; \
            sp -= 2;                                                             \
            s_.value.set_plain(r);                                               \
        } else if (l_.isNumber() && r_.isNumber()) {                             \
            const double r = as_double(l_) OP as_double(r_);                     \
            sp -= 2;                                                             \
            s_.value.set_plain(r);                                               \
        } else {                                                                 \
            goto fused_replay;                                                   \
        }                                                                        \
        pc = fusion::op_next(fw);                                                \
        QLNG_NEXT();                                                             \
    }
    QLNG_STACK_STORE(add, __builtin_add_overflow, +)
    QLNG_STACK_STORE(sub, __builtin_sub_overflow, -)
    QLNG_STACK_STORE(mul, __builtin_mul_overflow, *)
#undef QLNG_STACK_STORE

// A run whose result is the right operand of the ADD, SUB or MUL after it.
// Nothing changes before every check has passed, so any miss replays; room
// for the plain path's two pushes is asked for, as they would ask for it.
#define QLNG_COMBINE_Push(R) \
    sp[-1].set_plain(R);     \
    QLNG_FUSED_NEXT();       \
    QLNG_NEXT()
#define QLNG_COMBINE_Store(R)                                         \
    {                                                                 \
        Slot& s_ = QLNG_SLOT_AT(fx->store_at);                        \
        if (s_.occupied() && !s_.value.isNumber()) goto fused_replay; \
        --sp;                                                         \
        s_.value.set_plain(R);                                        \
        QLNG_FUSED_NEXT();                                            \
        QLNG_NEXT();                                                  \
    }
#define QLNG_COMBINE_INT(NAME, SINK, OVERFLOW)                                               \
    op_c_int_##NAME##_##SINK : {                                                             \
        fx = fused + fusion::op_run(fw);                                                     \
        if (limit - sp < 2 || sp == base || !sp[-1].isInteger()) goto fused_replay;          \
        {                                                                                    \
            const Slot& l_ = QLNG_SLOT_AT(fx->left_at);                                      \
            if (!l_.value.isInteger()) goto fused_replay;                                    \
            fa = l_.value.asInteger();                                                       \
        }                                                                                    \
        fb = fx->constant;                                                                   \
        switch (static_cast<Opcode>(fx->op)) {                                               \
            case Opcode::ADD:                                                                \
                if (__builtin_add_overflow(fa, fb, &fr)) goto fused_replay;                  \
                break;                                                                       \
            case Opcode::SUB:                                                                \
                if (__builtin_sub_overflow(fa, fb, &fr)) goto fused_replay;                  \
                break;                                                                       \
            case Opcode::MUL:                                                                \
                if (__builtin_mul_overflow(fa, fb, &fr)) goto fused_replay;                  \
                break;                                                                       \
            case Opcode::DIV:                                                                \
                if (fb == 0 || (fb == -1 && fa == kVmMinInt)) goto fused_replay;             \
                fr = fa / fb;                                                                \
                break;                                                                       \
            case Opcode::MOD:                                                                \
                if (fb == 0) goto fused_replay;                                              \
                fr = fb == -1 ? 0 : fa % fb;                                                 \
                break;                                                                       \
            case Opcode::BAND: fr = fa & fb; break;                                          \
            case Opcode::BOR: fr = fa | fb; break;                                           \
            case Opcode::XOR: fr = fa ^ fb; break;                                           \
            case Opcode::SHL:                                                                \
                if (fb < 0) goto fused_replay;                                               \
                fr = static_cast<std::int64_t>(static_cast<std::uint64_t>(fa) << (fb & 63)); \
                break;                                                                       \
            case Opcode::SHR:                                                                \
                if (fb < 0) goto fused_replay;                                               \
                fr = fa >> (fb & 63);                                                        \
                break;                                                                       \
            default: goto fused_replay;                                                      \
        }                                                                                    \
        if (OVERFLOW(sp[-1].asInteger(), fr, &fr)) goto fused_replay;                        \
        QLNG_COMBINE_##SINK(fr);                                                             \
    }
#define QLNG_COMBINE_DOUBLE(NAME, SINK, OP)                                        \
    op_c_double_##NAME##_##SINK : {                                                \
        fx = fused + fusion::op_run(fw);                                           \
        if (limit - sp < 2 || sp == base || !sp[-1].isNumber()) goto fused_replay; \
        double r_;                                                                 \
        {                                                                          \
            const Slot& l_ = QLNG_SLOT_AT(fx->left_at);                            \
            if (!l_.value.isNumber()) goto fused_replay;                           \
            const double a_ = as_double(l_.value);                                 \
            const double b_ = fx->double_constant;                                 \
            switch (static_cast<Opcode>(fx->op)) {                                 \
                case Opcode::ADD: r_ = a_ + b_; break;                             \
                case Opcode::SUB: r_ = a_ - b_; break;                             \
                case Opcode::MUL: r_ = a_ * b_; break;                             \
                default:                                                           \
                    if (std::bit_cast<std::uint64_t>(b_) == 0) goto fused_replay;  \
                    r_ = a_ / b_;                                                  \
                    break;                                                         \
            }                                                                      \
        }                                                                          \
        r_ = as_double(sp[-1]) OP r_;                                              \
        QLNG_COMBINE_##SINK(r_);                                                   \
    }
    QLNG_COMBINE_INT(add, Push, __builtin_add_overflow)
    QLNG_COMBINE_INT(sub, Push, __builtin_sub_overflow)
    QLNG_COMBINE_INT(mul, Push, __builtin_mul_overflow)
    QLNG_COMBINE_INT(add, Store, __builtin_add_overflow)
    QLNG_COMBINE_INT(sub, Store, __builtin_sub_overflow)
    QLNG_COMBINE_INT(mul, Store, __builtin_mul_overflow)
    QLNG_COMBINE_DOUBLE(add, Push, +)
    QLNG_COMBINE_DOUBLE(sub, Push, -)
    QLNG_COMBINE_DOUBLE(mul, Push, *)
    QLNG_COMBINE_DOUBLE(add, Store, +)
    QLNG_COMBINE_DOUBLE(sub, Store, -)
    QLNG_COMBINE_DOUBLE(mul, Store, *)
#undef QLNG_COMBINE_INT
#undef QLNG_COMBINE_DOUBLE
#undef QLNG_COMBINE_Push
#undef QLNG_COMBINE_Store

// As RETURN with the result on top: the outermost function hands it to the
// caller of the run, a called one to its caller, whatever else it left.
fused_return:
    // Operands left behind are not released here; the next reset does that.
    if (fp == frames_.data()) {
        ret = fused_result;
        return code::kOk;
    }
    while (sp > base) QLNG_POP();
    // Done while fp is still the callee's frame, as the macro finds the slots through it.
    QLNG_RELEASE_LOCALS();
    // Brings back pc, ops, base and frame_locals from the caller's entry; sp already stands where
    // the caller left it.
    QLNG_RESTORE_CALLER();
    // The run pushed no operands, so the callee's base may be the limit.
    QLNG_RESERVE();
    std::construct_at(sp++, fused_result);
    QLNG_NEXT();
// The same for an integer held in fr. op_call_leaf_lent also comes here when its call is followed
// by RETURN: fp is then the caller, which returns the callee's result without the callee ever
// having had a frame.
fused_return_int:
    if (fp == frames_.data()) {
        ret = Value(fr);
        return code::kOk;
    }
    while (sp > base) QLNG_POP();
    QLNG_RELEASE_LOCALS();
    QLNG_RESTORE_CALLER();
    QLNG_RESERVE();
    (sp++)->set_plain(fr);
    QLNG_NEXT();

#undef QLNG_SLOT_AT
#undef QLNG_FETCH_local_const
#undef QLNG_FETCH_local_local
#undef QLNG_FETCH_top_const
#undef QLNG_FETCH_local_double
#undef QLNG_TAKE_local_const
#undef QLNG_TAKE_local_local
#undef QLNG_TAKE_top_const
#undef QLNG_TAKE_local_double
#undef QLNG_SINK_Push
#undef QLNG_SINK_STORE
#undef QLNG_SINK_Store
#undef QLNG_SINK_Branch
#undef QLNG_SINK_Return
#undef QLNG_CONDITION_Return
#undef QLNG_CONDITION_Push
#undef QLNG_CONDITION_Store
#undef QLNG_CONDITION_Branch
#undef QLNG_CONDITION_Push_D
#undef QLNG_CONDITION_Store_D
#undef QLNG_CONDITION_Branch_D
#undef QLNG_FUSED_HANDLERS
#undef QLNG_DOUBLE_SINK_Push
#undef QLNG_DOUBLE_SINK_Store
#undef QLNG_DOUBLE_SINK_Branch
#undef QLNG_DOUBLE_HANDLER
#undef QLNG_FUSED_SHAPE
fused_replay:
    // Dispatches on the raw opcode at pc, past the fused word, so the first instruction of the run
    // executes alone and the following positions use their own words. pc, stack and locals must be
    // as they were when the run began. fw still holds the fused word, which does no harm because
    // the plain handlers read their operands from the code bytes.
    goto* table[fp->fn.code[pc]];

#undef QLNG_NEXT
#undef QLNG_FUSED_ENTER
#undef QLNG_FUSED_LEAVE
#undef QLNG_FUSED_NEXT
#undef QLNG_NEED
#undef QLNG_DEPTH
#undef QLNG_STEP
#undef QLNG_RESTORE_CALLER
#undef QLNG_RELEASE_LOCALS
#undef QLNG_CALLEE_ROOM
#undef QLNG_ENTER_CALLEE
#undef QLNG_RESERVE
#undef QLNG_POP
#undef QLNG_BINARY
#undef QLNG_RESULT
#undef QLNG_CONDITION
#undef QLNG_COMPARE
}

}  // namespace qlng
