/*
 * Turns the bytecode of an image's functions into the dispatch entries and side records held in
 * one `Decoded`. `decode` makes several passes. The first gives each code byte an entry: plain,
 * operand-checked, a native call with its arguments, or a fused run. The second marks script calls
 * whose callee can run without a frame, the third records each function's code and entries, and
 * the last fuses argument loads with the script call behind them. The order matters: the second
 * pass reads callees' first entries, and the last needs the second's marks and the third's
 * records.
 */
#include "qlng/fusion.hpp"

#include <cassert>

#include "qlng/opcode.hpp"

namespace qlng::fusion {
namespace {

// Operands are stored high byte first: bytes 1, 2 read as 258. Callers check beforehand that both
// bytes lie inside the code.
inline std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

#ifndef NDEBUG
// The stack change of the straight-line plain instructions [from, to).
int plain_effect(const std::uint8_t* code, std::uint32_t from, std::uint32_t to) {
    // Valid only for instructions with a fixed stack change; a call, whose pops depend on its
    // argument count, trips the assert below.
    int effect = 0;
    for (std::uint32_t p = from; p < to;) {
        const auto info = opcode_info(code[p]);
        assert(info && info->stack.exact && info->stack.pops != kArgumentCount);
        effect += info->stack.pushes - info->stack.pops;
        p += 1 + info->operand_bytes;
    }
    return effect;
}
#endif

// EQ and NE are left out along with the integer-only operators, so comparing a local with a double
// constant for equality stays on the plain path.
bool double_operator(std::uint8_t op) {
    switch (static_cast<Opcode>(op)) {
        case Opcode::ADD:
        case Opcode::SUB:
        case Opcode::MUL:
        case Opcode::DIV:
        case Opcode::LT:
        case Opcode::LE:
        case Opcode::GT:
        case Opcode::GE: return true;
        default: return false;
    }
}

// Only these may end in a branch sink. They are also indices 10 to 15 of operator_index, which the
// kBranchNear arithmetic in decode relies on.
bool condition_operator(std::uint8_t op) {
    switch (static_cast<Opcode>(op)) {
        case Opcode::EQ:
        case Opcode::NE:
        case Opcode::LT:
        case Opcode::LE:
        case Opcode::GT:
        case Opcode::GE: return true;
        default: return false;
    }
}

// The checked form of the instruction at `p` where its operands allow one.
// `callee[k]`: the first function whose id is pool constant k, or -1.
Op checked_plain(std::span<const std::int32_t> callee, const UserFunction& fn, std::size_t pool_size,
                 std::uint32_t p, Op plain) {
    // Each case tests that the operand bytes exist before reading them, then that their values are
    // in range. Failing either falls through to `plain`, whose handler does its own checks.
    const std::uint8_t* c = fn.code;
    const std::uint32_t n = fn.length;
    switch (static_cast<Opcode>(c[p])) {
        case Opcode::LOAD_LOCAL:
            if (p + 2 <= n && c[p + 1] < fn.slots) return make_plain_op(kLoadLocal, c[p + 1]);
            break;
        case Opcode::PUSH_CONST:
            if (p + 3 <= n && u16_at(c + p + 1) < pool_size)
                return make_plain_op(kPushConst, u16_at(c + p + 1));
            break;
        case Opcode::STORE_LOCAL:
            // STORE_LOCAL is three bytes long and its slot is the last one; the byte between is
            // not looked at here.
            if (p + 3 <= n && c[p + 2] < fn.slots) return make_plain_op(kStoreLocal, c[p + 2]);
            break;
        case Opcode::JUMP:
            // A target equal to the length is accepted, since every function has an end entry at
            // that position.
            if (p + 3 <= n && u16_at(c + p + 1) <= n) return make_plain_op(kJump, u16_at(c + p + 1));
            break;
        case Opcode::CALL_USER:
            // The callee is found once; one the image lacks keeps the plain path.
            if (p + 4 <= n && u16_at(c + p + 1) < callee.size() && callee[u16_at(c + p + 1)] >= 0)
                return make_plain_op(kCallUser, static_cast<std::uint16_t>(callee[u16_at(c + p + 1)]),
                                     c[p + 3]);
            break;
        case Opcode::CALL_NATIVE:
            if (p + 4 <= n && u16_at(c + p + 1) < pool_size)
                return make_plain_op(kCallNative, u16_at(c + p + 1), c[p + 3]);
            break;
        case Opcode::ADD:
        case Opcode::SUB:
        case Opcode::MUL:
            // The store's own entry is still made when decode reaches its byte, so a jump straight
            // to the STORE_LOCAL works. The dispatch sum needs ADD, SUB and MUL to be consecutive
            // opcodes: SUB gives 52 + 1 = 53.
            if (p + 4 <= n && c[p + 1] == to_byte(Opcode::STORE_LOCAL) && c[p + 3] < fn.slots)
                return make_op(static_cast<std::uint8_t>(kStackStore + c[p] - to_byte(Opcode::ADD)), p + 4,
                               c[p + 3]);
            break;
        default: break;
    }
    return plain;
}

// LOAD_LOCAL / PUSH_CONST per argument, operands checked, up to the first
// `call` byte and at most `max` of them: their count (0 when the sequence is
// anything else), with `p` left on the call.
std::uint8_t call_args(const UserFunction& fn, std::size_t pool_size, Opcode call, std::size_t max,
                       LentCall::Arg* args, std::uint32_t& p) {
    // For LOAD_LOCAL 2, PUSH_CONST 7, call, `p` moves on by 2 and then 3 bytes and the count is 2.
    // A call with nothing before it also gives 0, so calls without arguments are not fused.
    const std::uint8_t* c = fn.code;
    const std::uint32_t n = fn.length;
    for (std::uint8_t count = 0;; ++count) {
        if (p >= n) return 0;
        if (c[p] == to_byte(call)) return count;
        // Tested after the call byte, so exactly `max` arguments are still accepted and `args` is
        // not written past its end.
        if (count == max) return 0;
        if (c[p] == to_byte(Opcode::LOAD_LOCAL) && p + 2 <= n && c[p + 1] < fn.slots) {
            args[count] = {false, c[p + 1]};
            p += 2;
        } else if (c[p] == to_byte(Opcode::PUSH_CONST) && p + 3 <= n && u16_at(c + p + 1) < pool_size) {
            args[count] = {true, u16_at(c + p + 1)};
            p += 3;
        } else {
            return 0;
        }
    }
}

// The arguments, then the CALL_NATIVE taking exactly those.
bool lent_call(const UserFunction& fn, std::size_t pool_size, std::uint32_t pc, LentCall& out) {
    const std::uint8_t* c = fn.code;
    std::uint32_t p = pc;
    const std::uint8_t count = call_args(fn, pool_size, Opcode::CALL_NATIVE, kMaxLent, out.args, p);
    // The count must match exactly. With two loads before a call taking one argument, the first
    // load fails here, but the second, tried at its own pc, succeeds with a count of 1.
    if (count == 0 || p + 4 > fn.length || u16_at(c + p + 1) >= pool_size || c[p + 3] != count) return false;
    out.native = u16_at(c + p + 1);
    out.argc = count;
    out.next = p + 4;
    return true;
}

// As lent_call, for a CALL_USER whose checked entry names its callee.
bool user_call(const UserFunction& fn, const Op* ops, std::size_t pool_size, std::uint32_t pc,
               UserCall& out) {
    std::uint32_t p = pc;
    const std::uint8_t count = call_args(fn, pool_size, Opcode::CALL_USER, kMaxCallArgs, out.args, p);
    // Reading the entry before testing `count` stays in bounds: call_args moves `p` no further
    // than the code's length, and the table has an end entry there.
    const std::uint8_t d = op_dispatch(ops[p]);
    if (count == 0 || (d != kCallUser && d != kCallLeaf) || op_b(ops[p]) != count) return false;
    out.callee = op_a(ops[p]);
    out.argc = count;
    out.next = p + 4;
    // A kCallLeaf entry keeps the callee's run index in its next field, not a pc, which is why
    // `next` above is computed from `p`.
    if (d == kCallLeaf) out.leaf_run = op_next(ops[p]);
    out.returns = out.next < fn.length && fn.code[out.next] == to_byte(Opcode::RETURN);
    return true;
}

}  // namespace

// decode compares these numbers as ranges: below 3 may be an outer operator, below 4 works on
// doubles, below 10 is arithmetic, 10 and up compares. Reordering them breaks those tests and the
// dispatch bytes.
int operator_index(std::uint8_t op) {
    switch (static_cast<Opcode>(op)) {
        case Opcode::ADD: return 0;
        case Opcode::SUB: return 1;
        case Opcode::MUL: return 2;
        case Opcode::DIV: return 3;
        case Opcode::MOD: return 4;
        case Opcode::BAND: return 5;
        case Opcode::BOR: return 6;
        case Opcode::XOR: return 7;
        case Opcode::SHL: return 8;
        case Opcode::SHR: return 9;
        case Opcode::EQ: return 10;
        case Opcode::NE: return 11;
        case Opcode::LT: return 12;
        case Opcode::LE: return 13;
        case Opcode::GT: return 14;
        case Opcode::GE: return 15;
        default: return -1;
    }
}

// The vectors keep their capacity, so decoding again reuses it. Entry pointers held in earlier
// `callees` or `user_calls` records must not be used after this.
void Decoded::clear() {
    ops.clear();
    base.clear();
    runs.clear();
    lent_calls.clear();
    user_calls.clear();
    callees.clear();
}

// Checked here: operands present, slots in range, the constant a number,
// the jump target inside the code. A run may start at any byte, aligned or
// not, since jumps may land anywhere.
void decode(std::span<const UserFunction> functions, std::span<const Value> pool, std::size_t slot_size,
            Decoded& out) {
    // Keeps the byte offset of the highest slot, 255, within 16 bits, so a slot may be at most 257
    // bytes.
    assert(slot_size * 0xFF <= 0xFFFF);
    const auto at = [slot_size](std::uint8_t slot) { return static_cast<std::uint16_t>(slot * slot_size); };
    constexpr std::uint8_t kLoad = to_byte(Opcode::LOAD_LOCAL);
    constexpr std::uint8_t kPush = to_byte(Opcode::PUSH_CONST);
    out.clear();
    // Indexed by pool index. Filling it from the last function backwards lets the first one win:
    // if functions 1 and 4 share an id constant, 4 is written and then replaced by 1.
    std::vector<std::int32_t> callee(pool.size(), -1);
    for (std::size_t i = functions.size(); i-- > 0;)
        if (functions[i].id_index < callee.size())
            callee[functions[i].id_index] = static_cast<std::int32_t>(i);
    for (const auto& fn : functions) {
        // A function of length n adds n + 1 entries, so lengths 10 and 4 give bases 0 and 11. The
        // entry for a pc is at base + pc.
        out.base.push_back(static_cast<std::uint32_t>(out.ops.size()));
        const std::uint8_t* c = fn.code;
        const std::uint32_t n = fn.length;
        // Fails for an index outside the pool or a constant that is no integer, leaving `value`
        // untouched. The caller has already checked that the operand bytes exist.
        const auto constant_at = [&](std::uint32_t p, std::int64_t& value) {
            const std::uint16_t k = u16_at(c + p + 1);
            if (k >= pool.size() || !pool[k].isInteger()) return false;
            value = pool[k].asInteger();
            return true;
        };
        // Exactly one entry is pushed per byte before any `continue`, which keeps entries and pcs
        // aligned. From there on a `continue` just leaves the plain or checked entry in place.
        for (std::uint32_t pc = 0; pc < n; ++pc) {
            // Bytes that are no opcode dispatch as kUnknown: some of their
            // values serve fused runs.
            out.ops.push_back(make_op(opcode_info(c[pc]) ? c[pc] : kUnknown));
            out.ops.back() = checked_plain(callee, fn, pool.size(), pc, out.ops.back());
            if (LentCall lc{}; lent_call(fn, pool.size(), pc, lc)) {
                out.ops.back() = make_plain_op(kCallNativeLent, lc.args[0].index,
                                               static_cast<std::uint32_t>(out.lent_calls.size()));
                // The entry took the vector's size as its index just before this push, so the two
                // steps must stay together.
                out.lent_calls.push_back(lc);
                continue;
            }
            // Zeroed, so fields a shape does not use, such as `right` or `target`, hold 0 and
            // `sink` starts as Push.
            Run f{};
            std::uint32_t p = pc;
            if (c[p] == kLoad && p + 2 <= n) {
                f.left = c[p + 1];
                if (f.left >= fn.slots) continue;
                p += 2;
                if (p < n && c[p] == kLoad && p + 2 <= n) {
                    f.right = c[p + 1];
                    if (f.right >= fn.slots) continue;
                    f.shape = Shape::LocalLocal;
                    p += 2;
                } else if (p < n && c[p] == kPush && p + 3 <= n) {
                    const std::uint16_t k = u16_at(c + p + 1);
                    // Sets the union's double member; the integer member is written only by
                    // constant_at, so `shape` tells which one may be read.
                    if (k < pool.size() && pool[k].isDouble()) {
                        f.double_constant = pool[k].asDouble();
                        f.shape = Shape::LocalDouble;
                    } else if (constant_at(p, f.constant)) {
                        f.shape = Shape::LocalConst;
                    } else {
                        continue;
                    }
                    p += 3;
                } else {
                    continue;
                }
            } else if (c[p] == kPush && p + 3 <= n) {
                // The left operand is whatever the stack holds at run time, so only the constant
                // can be checked here.
                if (!constant_at(p, f.constant)) continue;
                f.shape = Shape::TopConst;
                p += 3;
            } else {
                continue;
            }
            if (p >= n || operator_index(c[p]) < 0) continue;
            if (f.shape == Shape::LocalDouble && !double_operator(c[p])) continue;
            f.op = c[p];
            p += 1;
            f.sink = Sink::Push;
            // Comparisons are excluded as inner operators, and the 0 rules out the other shapes,
            // since an index here is at least 0.
            const bool combinable = operator_index(f.op) < (f.shape == Shape::LocalConst    ? 10
                                                            : f.shape == Shape::LocalDouble ? 4
                                                                                            : 0);
            // With s on the stack, LOAD_LOCAL i, PUSH_CONST 2, MUL, ADD becomes one step: for s =
            // 10 and i = 3 it gives 10 + 3 * 2 = 16.
            if (combinable && p < n && operator_index(c[p]) >= 0 && operator_index(c[p]) < 3) {
                f.outer = c[p];
                p += 1;
                // Doubles as the distance between the push and store dispatch bytes: an integer
                // run with outer SUB and a store gets 55 + 1 + 3 = 59.
                int store = 0;
                if (p + 3 <= n && c[p] == to_byte(Opcode::STORE_LOCAL) && c[p + 2] < fn.slots) {
                    f.store_slot = c[p + 2];
                    f.sink = Sink::Store;
                    store = 3;
                    p += 3;
                }
                // Two pushes and two operators cancel out, leaving the old top replaced by the
                // result; a store then takes that too.
                assert(plain_effect(c, pc, p) == (store ? -1 : 0));
                if (p + 3 <= n && c[p] == to_byte(Opcode::JUMP) && u16_at(c + p + 1) <= n)
                    p = u16_at(c + p + 1);
                f.next = p;
                f.left_at = at(f.left);
                f.store_at = at(f.store_slot);
                const std::uint8_t first = f.shape == Shape::LocalConst ? kCombineInt : kCombineDouble;
                out.ops.back() = make_op(static_cast<std::uint8_t>(first + operator_index(f.outer) + store),
                                         f.next, 0, static_cast<std::uint32_t>(out.runs.size()));
                out.runs.push_back(f);
                continue;
            }
            if (p + 3 <= n && c[p] == to_byte(Opcode::STORE_LOCAL) && c[p + 2] < fn.slots) {
                f.store_slot = c[p + 2];
                f.sink = Sink::Store;
                p += 3;
            } else if (p + 3 <= n && c[p] == to_byte(Opcode::JUMP_IF_FALSE) && condition_operator(f.op) &&
                       u16_at(c + p + 1) <= n) {
                // Only the taken side is kept here; `p` goes on to the fall-through side, which
                // becomes `next`.
                f.target = u16_at(c + p + 1);
                f.sink = Sink::Branch;
                p += 3;
            }
            // The fused handlers must leave the stack as the plain path would.
            assert(net_effect(f) == plain_effect(c, pc, p));
            // LocalDouble is excluded because its return byte, 48 + 3 = 51, is used as
            // kSelfAddLocal. Such a run ends as a push and the RETURN is dispatched separately.
            if (f.sink == Sink::Push && f.shape != Shape::LocalDouble && p < n &&
                c[p] == to_byte(Opcode::RETURN)) {
                f.sink = Sink::Return;
                p += 1;
            }
            // A JUMP after the run has nothing to check at run time: follow it.
            if (f.sink != Sink::Return && p + 3 <= n && c[p] == to_byte(Opcode::JUMP) &&
                u16_at(c + p + 1) <= n)
                p = u16_at(c + p + 1);
            f.next = p;
            f.left_at = at(f.left);
            f.right_at = at(f.right);
            f.store_at = at(f.store_slot);
            // For example, a local minus a constant, stored, gives 64 + (0 * 4 + 1) * 16 + 1 = 81.
            std::uint8_t dispatch = dispatch_byte(f.shape, f.sink, operator_index(f.op));
            // Only the left operand counts: `s = s + i` qualifies, `s = i + s` does not.
            const bool self_add =
                f.sink == Sink::Store && f.op == to_byte(Opcode::ADD) && f.store_slot == f.left;
            // The runs' plain lengths: LOAD, LOAD or PUSH_CONST, the operator,
            // the STORE_LOCAL or JUMP_IF_FALSE.
            const std::uint32_t near = pc + (f.shape == Shape::LocalLocal ? 8 : 9);
            // `next` differs from `near` when a JUMP led elsewhere; then the form that reads its
            // successor from the entry is needed.
            if (self_add && f.shape == Shape::LocalLocal) {
                out.ops.back() = make_op(f.next == near ? kSelfAddLocalNear : kSelfAddLocal, f.next,
                                         f.left_at, f.right_at);
            } else if (self_add && f.shape == Shape::LocalConst && fits_word(f.constant)) {
                // The constant travels in 24 bits, from -8388608 to 8388607; -5 is stored as
                // 0xFFFFFB and sign-extended when read.
                out.ops.back() = make_op(f.next == near ? kSelfAddConstNear : kSelfAddConstWord, f.next,
                                         f.left_at, word_bits(f.constant));
            } else if (f.sink == Sink::Branch && f.shape == Shape::LocalConst && fits_word(f.constant) &&
                       f.next == near) {
                // The next field carries the local's offset here, leaving no room for a successor;
                // hence the test that no JUMP moved it. LT has index 12 and gets kBranchNear + 2.
                out.ops.back() = make_op(static_cast<std::uint8_t>(kBranchNear + operator_index(f.op) - 10),
                                         f.left_at, f.target, word_bits(f.constant));
            } else {
                // Reached with a constant too wide for the entry, so the handler has to take it
                // from the run record.
                if (self_add && f.shape == Shape::LocalConst) dispatch = kSelfAddConst;
                out.ops.back() =
                    make_op(dispatch, f.next, f.target, static_cast<std::uint32_t>(out.runs.size()));
            }
            out.runs.push_back(f);
        }
        // pc never passes the end (operands and targets are checked), so one
        // entry there ends the function without a test per instruction.
        out.ops.push_back(make_op(kEndOfCode));
    }
    // Now that every callee's first entry is known.
    for (std::size_t f = 0; f < functions.size(); ++f) {
        const std::uint32_t first = out.base[f];
        for (std::uint32_t pc = 0; pc < functions[f].length; ++pc) {
            const Op op = out.ops[first + pc];
            if (op_dispatch(op) != kCallUser) continue;
            const auto callee = static_cast<std::size_t>(op_a(op));
            const std::uint32_t argc = op_b(op);
            // An empty callee has its kEndOfCode entry here, which is below kFusedBase and so is
            // refused by the next test.
            const Op entry = out.ops[out.base[callee]];
            const std::uint8_t d = op_dispatch(entry);
            // A word run's b field holds an operand, so it must be ruled out before op_run is used
            // as an index below.
            if (d < kFusedBase || word_run(d) || argc > functions[callee].slots) continue;
            const Run& run = out.runs[op_run(entry)];
            const int index = operator_index(run.op);
            // The run index has to fit the 16-bit next field of the kCallLeaf entry; calls whose
            // callee's run lies beyond that keep the ordinary call.
            if (run.sink != Sink::Return || index > 2 || op_run(entry) > 0xFFFF) continue;
            // Without a frame only passed arguments can be read. For a callee returning slot 0 +
            // slot 1, two arguments qualify; with one, slot 1 fails the next test and the call
            // stays ordinary.
            if (run.left >= argc) continue;
            // TopConst is refused as well, since its left operand would come from the stack rather
            // than from an argument.
            if (run.shape == Shape::LocalLocal ? run.right >= argc : run.shape != Shape::LocalConst) continue;
            out.ops[first + pc] =
                make_op(kCallLeaf, op_run(entry), static_cast<std::uint16_t>(op_a(op)), op_b(op));
        }
    }
    // Taken only after the last push to `ops`, since growth could move the entries and leave these
    // pointers dangling; the passes around it rewrite entries in place. `code` still points at the
    // functions' own bytes, which must outlive `out`.
    for (std::size_t f = 0; f < functions.size(); ++f)
        out.callees.push_back(
            {functions[f].code, out.ops.data() + out.base[f], functions[f].length, functions[f].slots});
    // Argument loads directly before a script call; the first load keeps its
    // checked operand for the replay.
    for (std::size_t f = 0; f < functions.size(); ++f) {
        const std::uint32_t first = out.base[f];
        for (std::uint32_t pc = 0; pc < functions[f].length; ++pc) {
            const std::uint8_t d = op_dispatch(out.ops[first + pc]);
            // Loads that already start a fused run or a native call sequence have another dispatch
            // byte and are left alone.
            if (d != kLoadLocal && d != kPushConst) continue;
            UserCall uc{};
            if (!user_call(functions[f], out.ops.data() + first, pool.size(), pc, uc)) continue;
            // More arguments than the callee has slots would not fit when copied straight into
            // them, so the ordinary call deals with it.
            if (uc.argc > functions[uc.callee].slots) continue;
            uc.fn = out.callees[uc.callee];
            uc.caller_slots = functions[f].slots;
            // `next` is the pc after the four-byte CALL_USER, so this looks back at the call's own
            // entry.
            const bool leaf = op_dispatch(out.ops[first + uc.next - 4]) == kCallLeaf;
            const bool one_local = uc.argc == 1 && !uc.args[0].constant;
            // Only the first load's entry changes. The later loads and the call keep theirs, so
            // the sequence can still be run one instruction at a time or entered by a jump in its
            // middle.
            out.ops[first + pc] =
                make_plain_op(leaf        ? kCallLeafLent
                              : one_local ? kCallUserLocal
                                          : kCallUserLent,
                              uc.args[0].index, static_cast<std::uint32_t>(out.user_calls.size()));
            out.user_calls.push_back(uc);
        }
    }
}

}  // namespace qlng::fusion
