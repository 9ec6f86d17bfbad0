#include "qlng/vm.hpp"

#include <array>

#include "qlng/error_code.hpp"
#include "qlng/hash.hpp"

namespace qlng {
namespace {

constexpr std::array<std::string_view, 25> kHostNames{
    "callback::clear",
    "input::channel",
    "input::value",
    "input::get",
    "output::get",
    "state::get",
    "std::print",
    "callback::set",
    "output::set",
    "register::set",
    "state::set",
    "config::get",
    "time::uptime",
    "schedule::get_entry_type",
    "schedule::get_entry_value",
    "schedule::get_operation_mode",
    "operation_mode::get_state",
    "operation_mode::set_state",
    "schedule::get_next_activation_ts",
    "http::call",
    "std::test",
    "json::get",
    "output::toggle",
    "crypto::rs256_sign",
    "math::random",
};

std::int32_t not_registered(std::uint8_t, Value*, Value*, void*) { return code::kNotRegistered; }

inline std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::optional<std::string_view> std_function_name(StdFunctionId id) {
    const auto i = static_cast<std::size_t>(id);
    if (i >= kHostNames.size()) return std::nullopt;
    return kHostNames[i];
}

Vm::Vm() {
    natives_.reserve(64);
    for (const auto& n : builtin_natives()) natives_.push_back({hash::murmur3(n.name), n.function, nullptr});
    for (const auto name : kHostNames) natives_.push_back({hash::murmur3(name), not_registered, nullptr});
    stack_.resize(kInitialStack);
    locals_.reserve(256);
    frames_.reserve(kMaxFrames + 1);
}

Vm::~Vm() {
    reset();
    tracker_.collect_cycles();
}

std::uint64_t Vm::calculate_function_id(std::string_view name) { return hash::murmur3(name); }

void Vm::registerFunction(StdFunctionId id, NativeFunction function, void* user) {
    if (const auto name = std_function_name(id)) registerFunction(*name, function, user);
}

void Vm::registerFunction(std::string_view name, NativeFunction function, void* user) {
    if (function == nullptr) return;  // a null entry would crash the first call
    const std::uint64_t id = hash::murmur3(name);
    invalidate_caches();
    for (auto& n : natives_) {
        if (n.id == id) {
            n.function = function;
            n.user = user;
            return;
        }
    }
    natives_.push_back({id, function, user});
}

void Vm::invalidate_caches() {
    std::fill(native_cache_.begin(), native_cache_.end(), -1);
    std::fill(function_cache_.begin(), function_cache_.end(), -1);
}

void Vm::reset() {
    release_stack_above(0);
    locals_.clear();
    frames_.clear();
    pool_.clear();
    functions_.clear();
    native_cache_.clear();
    function_cache_.clear();
}

std::int32_t Vm::load(std::size_t length, const std::uint8_t* image) {
    reset();
    // Garbage cycles of an earlier run on this machine go now.
    tracker_.collect_cycles();
    auto loaded = read_image(image, length);
    if (!loaded) return loaded.error();
    pool_ = std::move(loaded->pool);
    functions_ = std::move(loaded->functions);
    native_cache_.assign(pool_.size(), -1);
    function_cache_.assign(pool_.size(), -1);
    return code::kOk;
}

std::int32_t Vm::execute(std::size_t length, const std::uint8_t* image) {
    if (length == 0 || image == nullptr) return code::kTruncated;
    if (running_) return code::kBadArgument;
    Running guard(running_);
    if (const auto rc = load(length, image); rc != code::kOk) return rc;
    ObjectTracker::Scope scope(tracker_);
    locals_.resize(functions_[0].slots);
    Value ret(std::int64_t{0});
    return run(functions_[0], ret);
}

std::int32_t Vm::execute(std::size_t length, const std::uint8_t* image, std::uint64_t id, std::uint8_t argc,
                         Value* args, Value* ret) {
    if (argc > 0 && args == nullptr) return code::kBadArgument;
    if (running_) return code::kBadArgument;
    Running guard(running_);
    // Containers handed in may join cycles the script builds.
    for (std::uint8_t i = 0; i < argc; ++i)
        if (args[i].isAny()) tracker_.track(args[i].asAny());
    if (const auto rc = load(length, image); rc != code::kOk) return rc;

    const Value wanted(static_cast<std::int64_t>(id));
    std::optional<std::uint16_t> id_index;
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
        if (i >= fn->slots) return code::kLocal;
        locals_[i].value = std::move(args[i]);
        locals_[i].occupied = true;
    }
    Value result(std::int64_t{0});
    const auto rc = run(*fn, result);
    if (rc == code::kOk && ret != nullptr) *ret = result;
    return rc;
}

std::int32_t Vm::execute(std::size_t length, const std::uint8_t* image, std::string_view name, std::uint8_t argc,
                         Value* args, Value* ret) {
    return execute(length, image, hash::murmur3(name), argc, args, ret);
}

void Vm::release_stack_above(std::size_t keep) {
    for (std::size_t i = keep; i < sp_; ++i) stack_[i].release();
    sp_ = keep;
}

// The interpreter. Invariants: the live operand stack is stack_[0, sp) and
// the current function owns stack_[stack_base, sp); entries at and above sp
// hold plain values only, so pushing is a plain store. The current locals
// are locals_[locals_base, +slots). The return slot starts as the integer 0
// and changes only by the outermost RETURN.
std::int32_t Vm::run(const UserFunction& entry, Value& ret) {
    const std::uint8_t* code = entry.code;
    std::uint32_t length = entry.length;
    std::uint32_t pc = 0;
    std::size_t stack_base = 0;
    std::size_t locals_base = 0;
    std::uint8_t slots = entry.slots;

    // Cached in registers: stores through values would otherwise force the
    // vectors' fields to be reloaded on every instruction.
    const Value* const pool = pool_.data();
    const std::size_t pool_size = pool_.size();
    Slot* frame_locals = locals_.data() + locals_base;
    Value* stack = stack_.data();
    Value* sp = stack + sp_;
    Value* limit = stack + stack_.size();
    // Keeps sp_ right whenever control leaves the loop.
    struct SyncSp {
        Vm& vm;
        Value*& sp;
        Value*& stack;
        ~SyncSp() { vm.sp_ = static_cast<std::size_t>(sp - stack); }
    } sync{*this, sp, stack};

#define QLNG_NEED(n)                                        \
    do {                                                    \
        if (pc + 1 + (n) > length) return code::kTruncated; \
    } while (0)
#define QLNG_DEPTH() static_cast<std::size_t>(sp - (stack + stack_base))
#define QLNG_RESERVE()                                          \
    do {                                                        \
        if (sp == limit) {                                      \
            const auto used = static_cast<std::size_t>(sp - stack); \
            stack_.resize(stack_.size() * 2);                   \
            stack = stack_.data();                              \
            sp = stack + used;                                  \
            limit = stack + stack_.size();                      \
        }                                                       \
    } while (0)
#define QLNG_POP() (--sp)->release()

    for (;;) {
        if (pc >= length) return code::kOk;
        const std::uint8_t op = code[pc];
        switch (static_cast<Opcode>(op)) {
            case Opcode::NOP: pc += 1; break;

            case Opcode::PUSH_CONST: {
                QLNG_NEED(2);
                const std::uint16_t index = u16_at(code + pc + 1);
                pc += 3;
                if (index >= pool_size) return code::kConstIndex;
                QLNG_RESERVE();
                *sp++ = pool[index];
                break;
            }

            case Opcode::ADD:
            case Opcode::SUB:
            case Opcode::MUL:
            case Opcode::LT:
            case Opcode::LE:
            case Opcode::GT:
            case Opcode::GE:
            case Opcode::EQ:
            case Opcode::NE: {
                pc += 1;
                if (QLNG_DEPTH() < 2) return code::kStackEmpty;
                Value& left = sp[-2];
                const Value& right = sp[-1];
                if (left.isInteger() && right.isInteger()) {
                    // Integer fast path; the general rules below agree with it.
                    const std::int64_t a = left.asInteger();
                    const std::int64_t b = right.asInteger();
                    std::int64_t r = 0;
                    switch (static_cast<Opcode>(op)) {
                        case Opcode::ADD:
                            if (__builtin_add_overflow(a, b, &r)) return code::kOperation;
                            left = Value(r);
                            break;
                        case Opcode::SUB:
                            if (__builtin_sub_overflow(a, b, &r)) return code::kOperation;
                            left = Value(r);
                            break;
                        case Opcode::MUL:
                            if (__builtin_mul_overflow(a, b, &r)) return code::kOperation;
                            left = Value(r);
                            break;
                        case Opcode::LT: left = Value(a < b); break;
                        case Opcode::LE: left = Value(a <= b); break;
                        case Opcode::GT: left = Value(a > b); break;
                        case Opcode::GE: left = Value(a >= b); break;
                        case Opcode::EQ: left = Value(a == b); break;
                        default: left = Value(a != b); break;
                    }
                    --sp;  // an integer: nothing to release
                    break;
                }
                auto result = left.binaryOperation(op, right);
                if (!result) return code::kOperation;
                QLNG_POP();
                sp[-1] = std::move(*result);
                break;
            }

            case Opcode::DIV:
            case Opcode::MOD:
            case Opcode::AND:
            case Opcode::OR:
            case Opcode::BAND:
            case Opcode::BOR:
            case Opcode::SHL:
            case Opcode::SHR:
            case Opcode::XOR: {
                pc += 1;
                if (QLNG_DEPTH() < 2) return code::kStackEmpty;
                auto result = sp[-2].binaryOperation(op, sp[-1]);
                if (!result) return code::kOperation;
                QLNG_POP();
                sp[-1] = std::move(*result);
                break;
            }

            case Opcode::JUMP: {
                QLNG_NEED(2);
                const std::uint16_t target = u16_at(code + pc + 1);
                if (target > length) return code::kJumpTarget;
                pc = target;
                break;
            }

            case Opcode::JUMP_IF_FALSE: {
                QLNG_NEED(2);
                const std::uint16_t target = u16_at(code + pc + 1);
                pc += 3;
                if (QLNG_DEPTH() < 1) return code::kStackEmpty;
                if (!sp[-1].isBool()) return code::kConditionNotBool;
                const bool go = !sp[-1].asBool();
                --sp;  // a bool: nothing to release
                if (go) {
                    if (target > length) return code::kJumpTarget;
                    pc = target;
                }
                break;
            }

            case Opcode::RETURN: {
                pc += 1;
                std::optional<Value> value;
                if (QLNG_DEPTH() > 0) {
                    value = std::move(sp[-1]);
                    QLNG_POP();
                }
                if (frames_.empty()) {
                    if (value) ret = std::move(*value);
                    return code::kOk;
                }
                const Frame f = frames_.back();
                frames_.pop_back();
                // Whatever the callee left behind is discarded with its locals.
                while (sp > stack + stack_base) QLNG_POP();
                locals_.resize(locals_base);
                frame_locals = locals_.data() + f.locals_base;
                code = f.code;
                length = f.length;
                pc = f.pc;
                stack_base = f.stack_base;
                locals_base = f.locals_base;
                slots = f.slots;
                if (value) {
                    QLNG_RESERVE();
                    *sp++ = std::move(*value);
                }
                break;
            }

            case Opcode::POP:
                pc += 1;
                if (QLNG_DEPTH() > 0) QLNG_POP();
                break;

            case Opcode::STORE_LOCAL: {
                QLNG_NEED(2);
                const std::uint16_t address = u16_at(code + pc + 1);
                pc += 3;
                if (QLNG_DEPTH() < 1) return code::kStackEmpty;
                const std::uint8_t slot = address & 0xFF;
                if (slot >= slots) return code::kLocal;
                Slot& s = frame_locals[slot];
                Value& v = sp[-1];
                if (s.occupied && !s.value.isAssignableTo(v)) return code::kLocalType;
                s.value = std::move(v);
                s.occupied = true;
                s.depth = static_cast<std::uint8_t>(address >> 8);
                QLNG_POP();
                break;
            }

            case Opcode::LOAD_LOCAL: {
                QLNG_NEED(1);
                const std::uint8_t slot = code[pc + 1];
                pc += 2;
                if (slot >= slots || !frame_locals[slot].occupied) return code::kLocal;
                QLNG_RESERVE();
                *sp++ = frame_locals[slot].value;
                break;
            }

            case Opcode::CLEAR_LOCAL: {
                QLNG_NEED(1);
                const std::uint8_t slot = code[pc + 1];
                pc += 2;
                if (slot >= slots) return code::kLocal;
                Slot& s = frame_locals[slot];
                s.occupied = false;
                s.value.release();
                break;
            }

            case Opcode::CALL_NATIVE: {
                QLNG_NEED(3);
                const std::uint16_t index = u16_at(code + pc + 1);
                const std::uint8_t argc = code[pc + 3];
                pc += 4;
                if (index >= pool_size) return code::kConstIndex;
                std::int32_t entry_index = native_cache_[index];
                if (entry_index < 0) {
                    const Value& idv = pool[index];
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
                if (QLNG_DEPTH() < argc) return code::kStackEmpty;
                // Copied out: a host function may register others meanwhile.
                const NativeFunction fn = natives_[static_cast<std::size_t>(entry_index)].function;
                void* const user = natives_[static_cast<std::size_t>(entry_index)].user;
                Value* const first = sp - argc;
                Value result(std::int64_t{0});
                const std::int32_t rc = fn(argc, argc ? first : nullptr, &result, user);
                while (sp > first) QLNG_POP();  // the arguments go in either case
                if (rc != code::kOk) return rc;
                QLNG_RESERVE();
                *sp++ = std::move(result);
                break;
            }

            case Opcode::CALL_USER: {
                QLNG_NEED(3);
                const std::uint16_t index = u16_at(code + pc + 1);
                const std::uint8_t argc = code[pc + 3];
                pc += 4;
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
                const UserFunction& callee = functions_[static_cast<std::size_t>(found)];
                const std::size_t callee_locals = locals_.size();
                locals_.resize(callee_locals + callee.slots);
                for (int i = argc - 1; i >= 0; --i) {
                    if (QLNG_DEPTH() < 1) return code::kStackEmpty;
                    if (i >= callee.slots) return code::kLocal;
                    Slot& s = locals_[callee_locals + static_cast<std::size_t>(i)];
                    s.value = std::move(sp[-1]);
                    s.occupied = true;
                    QLNG_POP();
                }
                frames_.push_back({code, length, pc, stack_base, locals_base, slots});
                if (frames_.size() > kMaxFrames) return code::kCallDepth;
                code = callee.code;
                length = callee.length;
                pc = 0;
                stack_base = static_cast<std::size_t>(sp - stack);
                locals_base = callee_locals;
                frame_locals = locals_.data() + callee_locals;
                slots = callee.slots;
                break;
            }

            case Opcode::NEG:
            case Opcode::BNOT: {
                pc += 1;
                if (QLNG_DEPTH() < 1) return code::kStackEmpty;
                Value& v = sp[-1];
                if (op == to_byte(Opcode::NEG) && v.isInteger()) {
                    v = Value(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v.asInteger())));
                    break;
                }
                auto result = op == to_byte(Opcode::NEG) ? v.neg() : v.bitNot();
                if (!result) return code::kOperation;
                v = std::move(*result);
                break;
            }

            case Opcode::DUP: {
                pc += 1;
                if (QLNG_DEPTH() < 1) return code::kDupEmpty;
                QLNG_RESERVE();
                *sp = sp[-1];
                ++sp;
                break;
            }

            default: return code::kUnknownOpcode;
        }
    }
#undef QLNG_NEED
#undef QLNG_DEPTH
#undef QLNG_RESERVE
#undef QLNG_POP
}

}  // namespace qlng
