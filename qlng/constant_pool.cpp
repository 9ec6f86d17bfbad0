/*
 * Keeps a script's constants in a list whose positions are the indexes that code refers to, and
 * converts that list to and from its encoded form. Adding looks the value up first through a hash
 * map of identity keys, so a repeated constant gets its earlier index. The map is used while it
 * has as many entries as the list; after a non-empty pool is read by disassemble the map is empty,
 * and lookups walk the list instead.
 */
#include "qlng/constant_pool.hpp"

#include <bit>

#include "qlng/error_code.hpp"

namespace qlng {

// The leading type byte keeps integer 1 and bool true apart although both have the bits 1. Doubles
// go in by bit pattern, so 0.0 and -0.0 get different keys.
std::string ConstantPool::key_of(const Value& value) {
    std::string key(1, static_cast<char>(value.index()));
    std::uint64_t bits = 0;
    switch (value.index()) {
        case Value::kString: return key + value.asString();
        case Value::kInteger: bits = static_cast<std::uint64_t>(value.asInteger()); break;
        case Value::kDouble: bits = std::bit_cast<std::uint64_t>(value.asDouble()); break;
        case Value::kBool: bits = value.asBool() ? 1 : 0; break;
        default: break;
    }
    // High byte first: integer 258 gives the type byte, six zero bytes, then 1 and 2.
    for (int s = 56; s >= 0; s -= 8) key.push_back(static_cast<char>(bits >> s));
    return key;
}

std::optional<std::uint16_t> ConstantPool::findConstIndex(const Value& value) const {
    if (value.isAny()) return std::nullopt;
    if (index_.size() == values_.size()) {
        const auto it = index_.find(key_of(value));
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }
    // A pool read from an image may hold duplicates: the first one counts.
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i] == value) return static_cast<std::uint16_t>(i);
    return std::nullopt;
}

std::optional<std::uint16_t> ConstantPool::addConst(const Value& value) {
    if (value.isAny()) return std::nullopt;
    if (value.isString() && value.asString().size() > kMaxStringBytes) return std::nullopt;
    // The lookup comes before the capacity test, so a full pool still returns the index of a
    // constant it already holds.
    if (auto found = findConstIndex(value)) return found;
    if (values_.size() >= kMaxEntries) return std::nullopt;
    const auto index = static_cast<std::uint16_t>(values_.size());
    // Sizes are compared before the push, while equality still means that the map covers the list.
    // A pool filled by disassemble fails this test and stays in scanning mode.
    if (index_.size() == values_.size()) index_.emplace(key_of(value), index);
    values_.push_back(value);
    return index;
}

// Must match what assemble writes: an integer, a bool and the string "abc" take 2 + 9 + 2 + 6 = 19
// bytes.
std::size_t ConstantPool::calculateAssembledSize() const {
    std::size_t n = 2;
    for (const auto& v : values_) {
        if (v.isString())
            n += 3 + v.asString().size();
        else if (v.isBool())
            n += 2;
        else
            n += 9;
    }
    return n;
}

void ConstantPool::assemble(BufMut& out) const {
    out.write(static_cast<std::uint16_t>(values_.size()));
    for (const auto& v : values_) {
        switch (v.index()) {
            case Value::kInteger:
                out.write(static_cast<std::uint8_t>(ConstTag::Integer));
                out.write(v.asInteger());
                break;
            case Value::kDouble:
                out.write(static_cast<std::uint8_t>(ConstTag::Double));
                out.write(v.asDouble());
                break;
            case Value::kBool:
                out.write(static_cast<std::uint8_t>(ConstTag::Bool));
                out.write(static_cast<std::uint8_t>(v.asBool() ? 1 : 0));
                break;
            case Value::kString:
                out.write(static_cast<std::uint8_t>(ConstTag::String));
                out.write(static_cast<std::uint16_t>(v.asString().size()));
                out.write_string(v.asString());
                break;
            default: break;  // objects never enter the pool
        }
    }
}

// A truncated input returns at once and leaves the entries read so far in the list.
std::int32_t ConstantPool::disassemble(Buf& in) {
    clear();
    const auto count = in.read_u16();
    if (!count) return code::kTruncated;
    values_.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto tag = in.read_u8();
        if (!tag) return code::kTruncated;
        switch (static_cast<ConstTag>(*tag)) {
            case ConstTag::Integer: {
                const auto v = in.read_i64();
                if (!v) return code::kTruncated;
                values_.emplace_back(*v);
                break;
            }
            case ConstTag::Double: {
                const auto v = in.read_i64();
                if (!v) return code::kTruncated;
                // The eight bytes are reinterpreted, not converted, so the exact bit pattern
                // survives.
                values_.emplace_back(std::bit_cast<double>(*v));
                break;
            }
            case ConstTag::Bool: {
                const auto v = in.read_u8();
                if (!v) return code::kTruncated;
                // A byte other than 1 reads as false.
                values_.emplace_back(*v == 1);
                break;
            }
            case ConstTag::String: {
                const auto len = in.read_u16();
                if (!len) return code::kTruncated;
                const auto bytes = in.read_bytes(*len);
                if (!bytes) return code::kTruncated;
                values_.emplace_back(
                    std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                break;
            }
            default:
                // An unknown tag adds nothing; the entry still counts.
                break;
        }
    }
    return code::kOk;
}

}  // namespace qlng
