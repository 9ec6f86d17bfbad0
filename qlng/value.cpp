/*
 * Implements how script values compute, compare and own their contents. binaryOperation picks the
 * rule for an opcode. For arithmetic and ordering, integer pairs stay in 64-bit integers and a
 * pair with a double is computed in double; a wrong operand type, a zero divisor or an overflowing
 * sum, difference, product or quotient yields an empty optional. The assignment helpers are the
 * slow half of the inline operators in the header: tag_ says which union member is alive, so
 * contents and tag must change together.
 */
#include "qlng/value.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace qlng {
namespace {

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// Requires a number. Integers beyond 2^53 may round.
inline double to_double(const Value& v) {
    return v.isInteger() ? static_cast<double>(v.asInteger()) : v.asDouble();
}

// Integer 0 or a double of all zero bits; -0.0 is deliberately not caught.
inline bool is_zero_divisor(const Value& v) {
    return v.isInteger() ? v.asInteger() == 0 : std::bit_cast<std::uint64_t>(v.asDouble()) == 0;
}

enum class Arith { Add, Sub, Mul };

// 2 + 3 stays the integer 5 and 2 + 0.5 gives the double 2.5, but the largest integer + 1 gives
// nothing, as overflow does not fall back to double.
std::optional<Value> arith(const Value& l, const Value& r, Arith op) {
    if (!l.isNumber() || !r.isNumber()) return std::nullopt;
    if (l.isInteger() && r.isInteger()) {
        std::int64_t out = 0;
        bool overflow = false;
        switch (op) {
            case Arith::Add: overflow = __builtin_add_overflow(l.asInteger(), r.asInteger(), &out); break;
            case Arith::Sub: overflow = __builtin_sub_overflow(l.asInteger(), r.asInteger(), &out); break;
            case Arith::Mul: overflow = __builtin_mul_overflow(l.asInteger(), r.asInteger(), &out); break;
        }
        if (overflow) return std::nullopt;
        return Value(out);
    }
    const double a = to_double(l);
    const double b = to_double(r);
    switch (op) {
        case Arith::Add: return Value(a + b);
        case Arith::Sub: return Value(a - b);
        case Arith::Mul: return Value(a * b);
    }
    return std::nullopt;
}

std::optional<Value> bitwise(const Value& l, const Value& r, std::uint8_t opcode) {
    if (!l.isInteger() || !r.isInteger()) return std::nullopt;
    const auto a = static_cast<std::uint64_t>(l.asInteger());
    const std::int64_t b = r.asInteger();
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::BAND: return Value(static_cast<std::int64_t>(a & static_cast<std::uint64_t>(b)));
        case Opcode::BOR: return Value(static_cast<std::int64_t>(a | static_cast<std::uint64_t>(b)));
        case Opcode::XOR: return Value(static_cast<std::int64_t>(a ^ static_cast<std::uint64_t>(b)));
        case Opcode::SHL:
            if (b < 0) return std::nullopt;
            // The mask keeps the count in 0 to 63, so a shift by 65 shifts by 1. Negative counts
            // are refused first, since -1 would become 63.
            return Value(static_cast<std::int64_t>(a << (b & 63)));
        case Opcode::SHR:
            if (b < 0) return std::nullopt;
            return Value(l.asInteger() >> (b & 63));  // arithmetic since C++20
        default: return std::nullopt;
    }
}

}  // namespace

// Builds the string or object in raw union storage and leaves tag_ to the caller. This value must
// hold neither at the time, or the old one would leak.
void Value::copy_heavy(const Value& o) {
    if (o.tag_ == kString)
        new (&s_) std::string(o.s_);
    else
        new (&a_) Any(o.a_);
}

// o keeps its tag and a moved-from string or object, which its own destructor still has to
// destroy.
void Value::move_heavy(Value&& o) noexcept {
    if (o.tag_ == kString)
        new (&s_) std::string(std::move(o.s_));
    else
        new (&a_) Any(std::move(o.a_));
}

// Ends the content's lifetime but leaves tag_ as it was; a caller that goes on using the value
// must set a new tag, or the content would be destroyed twice.
void Value::destroy_heavy() noexcept {
    if (tag_ == kString)
        s_.~basic_string();
    else
        a_.~Any();
}

Value& Value::assign_slow(const Value& o) {
    if (this == &o) return *this;
    if (is_plain()) {
        // Nothing here can own `o`, and a failing copy leaves this untouched.
        copy_heavy(o);
        // Set after the copy: if that throws, the plain tag still keeps the destructor from
        // destroying a string that was never built.
        tag_ = o.tag_;
        return *this;
    }
    // The copy is finished before the old content goes, as o may live inside it and the copy may
    // throw.
    Value tmp(o);
    return *this = std::move(tmp);
}

Value& Value::assign_slow(Value&& o) noexcept {
    if (this == &o) return *this;
    if (is_plain()) {
        // The usual case of a push or a store into a plain slot: `o` cannot
        // live inside a plain value, so it moves straight in.
        tag_ = o.tag_;
        if (o.is_plain())
            i_ = o.i_;
        else
            move_heavy(std::move(o));
        return *this;
    }
    Value tmp(std::move(o));  // `o` may live inside what this value releases
    if (!is_plain()) destroy_heavy();
    tag_ = tmp.tag_;
    if (tmp.is_plain())
        i_ = tmp.i_;
    else
        move_heavy(std::move(tmp));
    return *this;
}

std::optional<Value> Value::add(const Value& r) const { return arith(*this, r, Arith::Add); }
std::optional<Value> Value::sub(const Value& r) const { return arith(*this, r, Arith::Sub); }
std::optional<Value> Value::mul(const Value& r) const { return arith(*this, r, Arith::Mul); }

// 7 / 2 is 3 and -7 / 2 is -3, truncated toward zero; 7 / 2.0 is 3.5.
std::optional<Value> Value::div(const Value& r) const {
    if (!isNumber() || !r.isNumber() || is_zero_divisor(r)) return std::nullopt;
    if (isInteger() && r.isInteger()) {
        // The one quotient that does not fit fails like the other overflows.
        if (asInteger() == kMinInt && r.asInteger() == -1) return std::nullopt;
        return Value(asInteger() / r.asInteger());
    }
    return Value(to_double(*this) / to_double(r));
}

// The result takes the left operand's sign in both forms: -7 mod 3 is -1.
std::optional<Value> Value::mod(const Value& r) const {
    if (!isNumber() || !r.isNumber() || is_zero_divisor(r)) return std::nullopt;
    if (isInteger() && r.isInteger()) {
        // The remainder is 0 and fits; only the hardware instruction would trap.
        if (r.asInteger() == -1) return Value(std::int64_t{0});
        return Value(asInteger() % r.asInteger());
    }
    return Value(std::fmod(to_double(*this), to_double(r)));
}

// Every ordering with a NaN is false. Integer pairs skip the conversion to double, which could
// make two large neighbours look equal.
std::optional<Value> Value::compare(std::uint8_t opcode, const Value& r) const {
    if (!isNumber() || !r.isNumber()) return std::nullopt;
    if (isInteger() && r.isInteger()) {
        const std::int64_t a = asInteger();
        const std::int64_t b = r.asInteger();
        switch (static_cast<Opcode>(opcode)) {
            case Opcode::LE: return Value(a <= b);
            case Opcode::LT: return Value(a < b);
            case Opcode::GE: return Value(a >= b);
            case Opcode::GT: return Value(a > b);
            default: return std::nullopt;
        }
    }
    const double a = to_double(*this);
    const double b = to_double(r);
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::LE: return Value(a <= b);
        case Opcode::LT: return Value(a < b);
        case Opcode::GE: return Value(a >= b);
        case Opcode::GT: return Value(a > b);
        default: return std::nullopt;
    }
}

bool Value::equals(const Value& r) const {
    if (isInteger() && r.isInteger()) return asInteger() == r.asInteger();
    if (isNumber() && r.isNumber()) {
        // Compares bits after widening: 1 equals 1.0, but 0.0 does not equal -0.0, and a NaN
        // equals one with the same bits.
        return std::bit_cast<std::uint64_t>(to_double(*this)) == std::bit_cast<std::uint64_t>(to_double(r));
    }
    if (isBool() && r.isBool()) return asBool() == r.asBool();
    if (isString() && r.isString()) return asString() == r.asString();
    return false;
}

std::optional<Value> Value::logic(std::uint8_t opcode, const Value& r) const {
    if (!isBool()) return std::nullopt;
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::AND:
            // When the left side decides, the right one is not even checked for its type: false
            // AND 5 is false, whereas true AND 5 fails.
            if (!asBool()) return Value(false);
            break;
        case Opcode::OR:
            if (asBool()) return Value(true);
            break;
        default: return std::nullopt;
    }
    if (!r.isBool()) return std::nullopt;
    return Value(r.asBool());
}

std::optional<Value> Value::neg() const {
    switch (index()) {
        case kInteger:
            // Negating in unsigned arithmetic makes the smallest integer wrap to itself instead of
            // overflowing.
            return Value(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(asInteger())));
        case kDouble:
            // Flipping the sign bit also turns 0.0 into -0.0, which subtracting from 0 would not.
            return Value(std::bit_cast<double>(std::bit_cast<std::uint64_t>(asDouble()) ^ (1ULL << 63)));
        case kBool: return Value(!asBool());
        default: return std::nullopt;
    }
}

std::optional<Value> Value::bitNot() const {
    if (!isInteger()) return std::nullopt;
    return Value(~asInteger());
}

// An opcode that is not a two-operand operator gives nothing.
std::optional<Value> Value::binaryOperation(std::uint8_t opcode, const Value& r) const {
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::ADD: return add(r);
        case Opcode::SUB: return sub(r);
        case Opcode::MUL: return mul(r);
        case Opcode::DIV: return div(r);
        case Opcode::MOD: return mod(r);
        case Opcode::EQ: return Value(equals(r));
        case Opcode::NE: return Value(!equals(r));
        case Opcode::LE:
        case Opcode::LT:
        case Opcode::GE:
        case Opcode::GT: return compare(opcode, r);
        case Opcode::AND:
        case Opcode::OR: return logic(opcode, r);
        case Opcode::BAND:
        case Opcode::BOR:
        case Opcode::SHL:
        case Opcode::SHR:
        case Opcode::XOR: return bitwise(*this, r, opcode);
        default: return std::nullopt;
    }
}

// Stricter than equals: 1 and 1.0 differ here. A vacant value matches nothing, not even another
// vacant one.
bool operator==(const Value& a, const Value& b) {
    if (a.index() != b.index()) return false;
    switch (a.index()) {
        case Value::kInteger: return a.asInteger() == b.asInteger();
        case Value::kString: return a.asString() == b.asString();
        case Value::kDouble:
            return std::bit_cast<std::uint64_t>(a.asDouble()) == std::bit_cast<std::uint64_t>(b.asDouble());
        case Value::kBool: return a.asBool() == b.asBool();
        case Value::kAny: return a.asAny() == b.asAny();
        default: return false;
    }
}

}  // namespace qlng
