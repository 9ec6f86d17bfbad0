// The one run-time value of the script language. Copies share objects (the
// reference count is atomic); operations never modify their operands and
// report failure as an empty result, never by trapping.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qlng/opcode.hpp"

namespace qlng {

class Vm;

enum class AnyUnderlyingType : std::uint8_t { Array = 2, Http = 3, Split = 4, Map = 5 };

// A shared object with its kind; the deleter runs when the last holder goes.
class Any {
  public:
    Any(void* object, AnyUnderlyingType kind, void (*deleter)(void*)) : ptr_(object, deleter), kind_(kind) {}
    Any(std::shared_ptr<void> object, AnyUnderlyingType kind) : ptr_(std::move(object)), kind_(kind) {}

    AnyUnderlyingType kind() const { return kind_; }
    void* get() const { return ptr_.get(); }
    const std::shared_ptr<void>& shared() const { return ptr_; }
    long use_count() const { return ptr_.use_count(); }

    // The object as T; the caller has checked the kind.
    template <class T>
    T& as() const {
        return *static_cast<T*>(ptr_.get());
    }

    // Identity: the same object.
    friend bool operator==(const Any& a, const Any& b) { return a.ptr_.get() == b.ptr_.get(); }

  private:
    std::shared_ptr<void> ptr_;
    AnyUnderlyingType kind_;
};

class Value {
  public:
    // Alternative indices are fixed: integer 0, string 1, double 2, bool 3, object 4.
    enum Index : std::uint8_t { kInteger = 0, kString = 1, kDouble = 2, kBool = 3, kAny = 4 };

    Value() noexcept : i_(0), tag_(kInteger) {}
    Value(std::int64_t i) noexcept : i_(i), tag_(kInteger) {}
    Value(int i) noexcept : i_(i), tag_(kInteger) {}
    Value(double d) noexcept : d_(d), tag_(kDouble) {}
    Value(bool b) noexcept : b_(b), tag_(kBool) {}
    Value(std::string s) : s_(std::move(s)), tag_(kString) {}
    Value(std::string_view s) : s_(s), tag_(kString) {}
    Value(const char* s) : s_(s), tag_(kString) {}
    Value(Any a) noexcept : a_(std::move(a)), tag_(kAny) {}

    // Integers, doubles and bools copy as plain words; only strings and
    // objects take the out-of-line path, which keeps the interpreter's copies
    // cheap.
    Value(const Value& o) : tag_(o.tag_) {
        if (o.is_plain()) [[likely]]
            i_ = o.i_;
        else
            copy_heavy(o);
    }
    Value(Value&& o) noexcept : tag_(o.tag_) {
        if (o.is_plain()) [[likely]]
            i_ = o.i_;
        else
            move_heavy(std::move(o));
    }
    Value& operator=(const Value& o) {
        if (is_plain() && o.is_plain()) [[likely]] {
            i_ = o.i_;
            tag_ = o.tag_;
            return *this;
        }
        return assign_slow(o);
    }
    Value& operator=(Value&& o) noexcept {
        if (is_plain() && o.is_plain()) [[likely]] {
            i_ = o.i_;
            tag_ = o.tag_;
            return *this;
        }
        return assign_slow(std::move(o));
    }
    ~Value() {
        if (!is_plain()) [[unlikely]]
            destroy_heavy();
    }

    std::size_t index() const { return tag_; }
    bool isInteger() const { return tag_ == kInteger; }
    bool isString() const { return tag_ == kString; }
    bool isDouble() const { return tag_ == kDouble; }
    bool isBool() const { return tag_ == kBool; }
    bool isAny() const { return tag_ == kAny; }
    bool isNumber() const { return tag_ == kInteger || tag_ == kDouble; }
    // Only the interpreter's empty slots are vacant (below).
    bool isVacant() const { return tag_ == kVacant; }
    // An object of that kind.
    bool isAny(AnyUnderlyingType kind) const { return isAny() && a_.kind() == kind; }

    // Valid only for their own alternative; callers test first.
    std::int64_t asInteger() const { return i_; }
    const std::string& asString() const { return s_; }
    std::string& asString() { return s_; }
    double asDouble() const { return d_; }
    bool asBool() const { return b_; }
    const Any& asAny() const { return a_; }

    // Whether a variable holding this value may take `next`.
    bool isAssignableTo(const Value& next) const {
        if (tag_ == next.tag_) return true;
        return isNumber() && next.isNumber();
    }
    // Drops a string or an object, leaving the integer 0; plain values stay.
    void release() noexcept {
        if (!is_plain()) {
            destroy_heavy();
            i_ = 0;
            tag_ = kInteger;
        }
    }

    // Makes this the empty string, keeping a string's storage, and returns it
    // for filling in place.
    std::string& make_string() {
        if (tag_ == kString) {
            s_.clear();
            return s_;
        }
        release();
        new (&s_) std::string();
        tag_ = kString;
        return s_;
    }

    // Overwrite a value that holds no string or object (the interpreter's
    // scalar stores), without the tests of an assignment.
    void set_plain(std::int64_t i) noexcept { i_ = i, tag_ = kInteger; }
    void set_plain(double d) noexcept { d_ = d, tag_ = kDouble; }
    void set_plain(bool b) noexcept { b_ = b, tag_ = kBool; }

    std::optional<Value> add(const Value& right) const;
    std::optional<Value> sub(const Value& right) const;
    std::optional<Value> mul(const Value& right) const;
    std::optional<Value> div(const Value& right) const;
    std::optional<Value> mod(const Value& right) const;
    // Opcodes LE, LT, GE, GT; any other fails.
    std::optional<Value> compare(std::uint8_t opcode, const Value& right) const;
    // Script equality (EQ/NE): never fails; objects are never equal.
    bool equals(const Value& right) const;
    // Opcodes AND, OR; any other fails.
    std::optional<Value> logic(std::uint8_t opcode, const Value& right) const;
    std::optional<Value> neg() const;
    std::optional<Value> bitNot() const;
    // The two-operand instruction `opcode` with this value on the left.
    std::optional<Value> binaryOperation(std::uint8_t opcode, const Value& right) const;
    std::optional<Value> binaryOperation(Opcode opcode, const Value& right) const {
        return binaryOperation(to_byte(opcode), right);
    }

    // Identity for constant de-duplication: same alternative and same bits,
    // bytes or object. An integer and a double are never identical.
    friend bool operator==(const Value& a, const Value& b);

  private:
    // Storage that holds no value, the interpreter's empty local slots: no
    // test above is true for it, it owns nothing, and any value may be
    // assigned over it. Only the interpreter makes one, so none reaches a
    // script or a host.
    friend class Vm;
    static constexpr std::uint8_t kVacant = 0xFF;
    struct Vacant {};
    explicit Value(Vacant) noexcept : i_(0), tag_(kVacant) {}
    void set_vacant() noexcept {
        release();
        tag_ = kVacant;
    }
    bool is_plain() const { return tag_ != kString && tag_ != kAny; }
    void copy_heavy(const Value& o);
    void move_heavy(Value&& o) noexcept;
    void destroy_heavy() noexcept;
    Value& assign_slow(const Value& o);
    Value& assign_slow(Value&& o) noexcept;

    union {
        std::int64_t i_;
        double d_;
        bool b_;
        std::string s_;
        Any a_;
    };
    std::uint8_t tag_;
};

}  // namespace qlng
