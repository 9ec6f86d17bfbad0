// The constants of one image, indexed from 0 by u16. Only integers, doubles,
// bools and strings; equal values (by type and bit pattern) share one index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qlng/buf.hpp"
#include "qlng/value.hpp"

namespace qlng {

// Entry tags of the pool's encoding.
enum class ConstTag : std::uint8_t { Integer = 0, Double = 1, Bool = 2, String = 3 };

class ConstantPool {
  public:
    // The count is a u16, and so is a string's length.
    static constexpr std::size_t kMaxEntries = 0xFFFF;
    static constexpr std::size_t kMaxStringBytes = 0xFFFF;

    // The index of an identical value, appending it when new. None for an
    // object value, a string longer than 65,535 bytes or a full pool.
    std::optional<std::uint16_t> addConst(const Value& value);
    std::optional<std::uint16_t> add_int(std::int64_t v) { return addConst(Value(v)); }
    std::optional<std::uint16_t> add_double(double v) { return addConst(Value(v)); }
    std::optional<std::uint16_t> add_bool(bool v) { return addConst(Value(v)); }
    std::optional<std::uint16_t> add_string(std::string_view v) { return addConst(Value(v)); }
    // A function id is stored as the integer of its bit pattern.
    std::optional<std::uint16_t> add_native_id(std::uint64_t id) {
        return add_int(static_cast<std::int64_t>(id));
    }
    std::optional<std::uint16_t> add_function_id(std::uint64_t id) { return add_native_id(id); }

    std::optional<std::uint16_t> findConstIndex(const Value& value) const;
    // Null when the index is not below the count.
    const Value* getConst(std::uint16_t index) const {
        return index < values_.size() ? &values_[index] : nullptr;
    }

    std::size_t size() const { return values_.size(); }
    std::span<const Value> values() const { return values_; }
    std::vector<Value> take() && {
        index_.clear();
        return std::move(values_);
    }
    void clear() {
        values_.clear();
        index_.clear();
    }

    // 2 + per entry 9 (integer, double), 2 (bool) or 3 + length (string).
    std::size_t calculateAssembledSize() const;
    void assemble(BufMut& out) const;
    // Replaces the content with the pool read from `in`; 0 or 312 (truncated).
    std::int32_t disassemble(Buf& in);

  private:
    // Type byte plus bit pattern or bytes: the identity of a constant, so that
    // adding stays constant time in large scripts.
    static std::string key_of(const Value& value);

    std::vector<Value> values_;
    std::unordered_map<std::string, std::uint16_t> index_;
};

}  // namespace qlng
