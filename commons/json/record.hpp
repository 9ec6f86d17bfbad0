// The record kit: declarative readers of JSON records with the exact one-line
// error texts every record shares ("missing field `x`", "invalid type: ...").
// Readers never throw and never hand out a partly read record.
//
// A record reads itself by declaring a field table:
//
//   struct Room {
//       std::string id;
//       std::optional<std::string> name;   // missing or null: none
//       std::vector<std::uint8_t> regs;
//       static const commons::json::Record<Room>& json_record();
//   };
//   const commons::json::Record<Room>& Room::json_record() {
//       static const auto record = commons::json::Record<Room>(
//           "Room", {
//                       commons::json::field("id", &Room::id),
//                       commons::json::field("name", &Room::name),
//                       commons::json::field("regs", &Room::regs).or_default(),
//                   });
//       return record;
//   }
//   auto room = commons::json::read_text<Room>(text);
//
// Enumerations list their texts in a `Variants<E>` specialization; any other
// type reads through a `Reader<T>` specialization with the same signature.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commons/result/internal_error.hpp"
#include "commons/json/value.hpp"

namespace commons::json {

using commons::error::InternalError;
using commons::error::Result;

// Text: positions are appended to errors, a record may refuse a repeated key,
// a surplus array element is "trailing characters". Document: the value stands
// for an already parsed document: no positions, repeated keys collapse to the
// later value, a surplus element is "invalid length".
enum class Origin : std::uint8_t { Text, Document };

class Context {
public:
    explicit Context(Origin origin = Origin::Text) : origin_(origin) {}
    Origin origin() const { return origin_; }
    // message + " at line L column C" when reading text and the place is known.
    InternalError error(std::string message, Position at) const;

private:
    Origin origin_;
};

// ---- error texts -----------------------------------------------------------

// What was found, as the type errors name it: null, boolean `true`,
// integer `5`, floating point `2.5`, string "x", map, sequence.
std::string found(const Value& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ("there are no variants" for none).
std::string expected_variants(std::span<const std::string_view> names);
// A double as the type errors show it ("5.0", "1e16", "-0.0").
std::string float_text(double value);

InternalError invalid_type(const Value& value, const Context& ctx, std::string_view expected);
InternalError invalid_value(const Value& value, const Context& ctx, std::string_view expected);
// Any other one-line text, placed at the end of the value.
InternalError custom(const Value& value, const Context& ctx, std::string message);
InternalError missing_field(std::string_view key, const Value& object, const Context& ctx);
InternalError unknown_variant(std::string_view text, std::span<const std::string_view> names, Position at,
                              const Context& ctx);

// ---- readers of plain types --------------------------------------------------

template <class T>
struct Reader;  // static Result<T> read(const Value&, const Context&);

template <class T>
concept Readable = requires(const Value& v, const Context& c) {
    { Reader<T>::read(v, c) } -> std::same_as<Result<T>>;
};

template <>
struct Reader<bool> {
    static Result<bool> read(const Value& v, const Context& c);
};

template <>
struct Reader<std::string> {
    static Result<std::string> read(const Value& v, const Context& c);
};

template <>
struct Reader<double> {
    static Result<double> read(const Value& v, const Context& c);
};

template <>
struct Reader<float> {
    static Result<float> read(const Value& v, const Context& c);
};

// Any JSON value, kept as it is.
template <>
struct Reader<Value> {
    static Result<Value> read(const Value& v, const Context&) { return v; }
};

namespace detail {
// "u8", "i32", ...: the name the range errors expect.
std::string_view integer_name(bool is_signed, std::size_t bytes);
}  // namespace detail

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Reader<T> {
    static Result<T> read(const Value& v, const Context& c) {
        const std::string_view name = detail::integer_name(std::is_signed_v<T>, sizeof(T));
        if (v.kind() == Kind::Unsigned) {
            if (v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(v.as_u64());
            return std::unexpected(invalid_value(v, c, name));
        }
        if (v.kind() == Kind::Signed) {
            if constexpr (std::is_signed_v<T>) {
                if (v.as_i64() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                    return static_cast<T>(v.as_i64());
            }
            return std::unexpected(invalid_value(v, c, name));
        }
        return std::unexpected(invalid_type(v, c, name));
    }
};

// Null reads as none; anything else as the inner type.
template <Readable T>
struct Reader<std::optional<T>> {
    static Result<std::optional<T>> read(const Value& v, const Context& c) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = Reader<T>::read(v, c);
        if (!inner) return std::unexpected(std::move(inner).error());
        return std::optional<T>(std::move(*inner));
    }
};

template <Readable T>
struct Reader<std::vector<T>> {
    static Result<std::vector<T>> read(const Value& v, const Context& c) {
        if (v.kind() != Kind::Array) return std::unexpected(invalid_type(v, c, "a sequence"));
        std::vector<T> out;
        out.reserve(v.items().size());
        for (const Value& item : v.items()) {
            auto one = Reader<T>::read(item, c);
            if (!one) return std::unexpected(std::move(one).error());
            out.push_back(std::move(*one));
        }
        return out;
    }
};

namespace detail {
template <class Map>
Result<Map> read_map(const Value& v, const Context& c) {
    using Mapped = typename Map::mapped_type;
    if (v.kind() != Kind::Object) return std::unexpected(invalid_type(v, c, "a map"));
    Map out;
    for (const Member& m : v.members()) {
        auto one = Reader<Mapped>::read(m.value, c);
        if (!one) return std::unexpected(std::move(one).error());
        out.insert_or_assign(m.key, std::move(*one));  // a repeated key keeps the later value
    }
    return out;
}
}  // namespace detail

template <Readable T>
struct Reader<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Value& v, const Context& c) {
        return detail::read_map<std::map<std::string, T>>(v, c);
    }
};

template <Readable T>
struct Reader<std::unordered_map<std::string, T>> {
    static Result<std::unordered_map<std::string, T>> read(const Value& v, const Context& c) {
        return detail::read_map<std::unordered_map<std::string, T>>(v, c);
    }
};

// ---- enumerations ------------------------------------------------------------

// Specialize with
//   static constexpr std::array<std::pair<E, std::string_view>, N> list{{...}};
// Read from "text" or from a one-member map {"text": null}; written as the text.
template <class E>
struct Variants;

template <class E>
concept HasVariants = std::is_enum_v<E> && requires { Variants<E>::list; };

namespace detail {
// The index of the variant, checking the map form and the text.
Result<std::size_t> read_variant_index(const Value& v, const Context& c, std::span<const std::string_view> names);
}  // namespace detail

template <HasVariants E>
std::string_view variant_name(E e) {
    for (const auto& [value, name] : Variants<E>::list)
        if (value == e) return name;
    return {};
}

template <HasVariants E>
struct Reader<E> {
    static Result<E> read(const Value& v, const Context& c) {
        static const auto names = [] {
            std::array<std::string_view, Variants<E>::list.size()> out{};
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = Variants<E>::list[i].second;
            return out;
        }();
        auto index = detail::read_variant_index(v, c, names);
        if (!index) return std::unexpected(std::move(index).error());
        return Variants<E>::list[*index].first;
    }
};

// ---- records -----------------------------------------------------------------

enum class Need : std::uint8_t {
    Required,   // missing: "missing field `x`"
    Optional,   // std::optional member: missing or null is none
    Defaulted,  // missing keeps the default; the only fields an array may leave off at its end
};

template <class T>
struct FieldSpec {
    std::string key;
    Need need = Need::Required;
    std::function<Result<void>(T&, const Value&, const Context&)> read;
    std::function<void(T&)> on_missing;  // empty for required fields
};

namespace detail {
template <class M>
struct OptionalInner {
    using type = void;
};
template <class M>
struct OptionalInner<std::optional<M>> {
    using type = M;
};
}  // namespace detail

// One field of a record: the key, the member, and how it may be missing.
template <class T, class M>
class FieldBuilder {
public:
    static constexpr bool is_optional = !std::is_void_v<typename detail::OptionalInner<M>::type>;
    // What a custom reader yields: the inner type of an optional member.
    using Read = std::conditional_t<is_optional, typename detail::OptionalInner<M>::type, M>;
    using ReadFn = std::function<Result<Read>(const Value&, const Context&)>;

    FieldBuilder(std::string key, M T::*member) : key_(std::move(key)), member_(member) {
        need_ = is_optional ? Need::Optional : Need::Required;
    }

    // Missing keeps what a default-constructed record holds.
    FieldBuilder&& or_default() && {
        need_ = Need::Defaulted;
        return std::move(*this);
    }
    // Missing takes this value.
    FieldBuilder&& or_default(M value) && {
        need_ = Need::Defaulted;
        default_ = std::move(value);
        return std::move(*this);
    }
    // Reads the value with this function instead of Reader<...>.
    FieldBuilder&& with(ReadFn read) && {
        read_ = std::move(read);
        return std::move(*this);
    }

    operator FieldSpec<T>() && {
        FieldSpec<T> spec;
        spec.key = std::move(key_);
        spec.need = need_;
        M T::*member = member_;
        ReadFn custom = std::move(read_);
        spec.read = [member, custom](T& record, const Value& v, const Context& c) -> Result<void> {
            if constexpr (is_optional) {
                if (v.is_null()) {
                    record.*member = std::nullopt;
                    return {};
                }
            }
            Result<Read> got = [&]() -> Result<Read> {
                if (custom) return custom(v, c);
                if constexpr (Readable<Read>) return Reader<Read>::read(v, c);
                // A type without Reader must be given one with with().
                else return std::unexpected(commons::json::custom(v, c, "no reader for this field"));
            }();
            if (!got) return std::unexpected(std::move(got).error());
            record.*member = std::move(*got);
            return {};
        };
        if (need_ == Need::Optional) {
            spec.on_missing = [member](T& record) {
                if constexpr (is_optional) record.*member = std::nullopt;
            };
        } else if (need_ == Need::Defaulted && default_) {
            spec.on_missing = [member, value = std::move(*default_)](T& record) { record.*member = value; };
        } else if (need_ == Need::Defaulted) {
            spec.on_missing = [](T&) {};
        }
        return spec;
    }

private:
    std::string key_;
    M T::*member_;
    Need need_;
    ReadFn read_;
    std::optional<M> default_;
};

template <class T, class M>
FieldBuilder<T, M> field(std::string key, M T::*member) {
    return FieldBuilder<T, M>(std::move(key), member);
}

// Members that are no field of the record, in document order; object form only.
template <class T>
using RestFn = std::function<Result<void>(T&, const Member&, const Context&)>;

namespace detail {
// The invalid-length expectation: "struct X with N elements" / "with 1 element".
std::string struct_with_elements(std::string_view name, std::size_t count);
InternalError duplicate_field(const Member& member, const Context& ctx);
InternalError invalid_length(std::size_t length, std::string_view expected, Position at, const Context& ctx);
InternalError trailing_characters(Position at, const Context& ctx);
}  // namespace detail

template <class T>
class Record {
public:
    Record(std::string name, std::initializer_list<FieldSpec<T>> fields)
        : name_(std::move(name)), expected_("struct " + name_), fields_(fields) {}

    // A repeated key takes the later value instead of failing with "duplicate field".
    Record&& take_later_duplicates() && {
        refuse_duplicates_ = false;
        return std::move(*this);
    }
    // Refuses the positional-array form.
    Record&& object_only() && {
        object_only_ = true;
        return std::move(*this);
    }
    // Hands every unknown member to `rest` instead of skipping it; object form only.
    Record&& rest(RestFn<T> rest) && {
        rest_ = std::move(rest);
        object_only_ = true;
        return std::move(*this);
    }

    const std::string& name() const { return name_; }
    std::size_t size() const { return fields_.size(); }

    Result<T> read(const Value& v, const Context& c) const {
        if (v.kind() == Kind::Object) return read_object(v, c);
        if (v.kind() == Kind::Array && !object_only_) return read_array(v, c);
        return std::unexpected(invalid_type(v, c, expected_));
    }

private:
    Result<T> read_object(const Value& v, const Context& c) const {
        T record{};
        std::vector<bool> seen(fields_.size(), false);
        const auto& members = v.members();
        for (std::size_t m = 0; m < members.size(); ++m) {
            const Member& member = members[m];
            const std::size_t f = index_of(member.key);
            if (f == npos) {
                if (rest_) {
                    if (auto r = rest_(record, member, c); !r) return std::unexpected(std::move(r).error());
                }
                continue;
            }
            if (seen[f] && refuse_duplicates_ && c.origin() == Origin::Text)
                return std::unexpected(detail::duplicate_field(member, c));
            // A parsed document has already collapsed repeats to the last one.
            if (c.origin() == Origin::Document && later_member(members, m)) continue;
            seen[f] = true;
            if (auto r = fields_[f].read(record, member.value, c); !r) return std::unexpected(std::move(r).error());
        }
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            if (seen[f]) continue;
            if (!fields_[f].on_missing) return std::unexpected(missing_field(fields_[f].key, v, c));
            fields_[f].on_missing(record);
        }
        return record;
    }

    Result<T> read_array(const Value& v, const Context& c) const {
        T record{};
        const auto& items = v.items();
        const std::size_t n = std::min(items.size(), fields_.size());
        for (std::size_t f = 0; f < n; ++f)
            if (auto r = fields_[f].read(record, items[f], c); !r) return std::unexpected(std::move(r).error());
        if (items.size() > fields_.size()) {
            if (c.origin() == Origin::Text)
                return std::unexpected(detail::trailing_characters(items[fields_.size()].begin(), c));
            return std::unexpected(
                detail::invalid_length(items.size(), "fewer elements in array", v.end(), c));
        }
        for (std::size_t f = n; f < fields_.size(); ++f) {
            if (fields_[f].need != Need::Defaulted)
                return std::unexpected(detail::invalid_length(
                    items.size(), detail::struct_with_elements(name_, fields_.size()), v.end(), c));
            fields_[f].on_missing(record);
        }
        return record;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t index_of(std::string_view key) const {
        for (std::size_t f = 0; f < fields_.size(); ++f)
            if (fields_[f].key == key) return f;
        return npos;
    }

    static bool later_member(const std::vector<Member>& members, std::size_t m) {
        for (std::size_t k = m + 1; k < members.size(); ++k)
            if (members[k].key == members[m].key) return true;
        return false;
    }

    std::string name_;
    std::string expected_;
    std::vector<FieldSpec<T>> fields_;
    bool refuse_duplicates_ = true;
    bool object_only_ = false;
    RestFn<T> rest_;
};

// A type with `static const Record<T>& json_record()` reads through its table.
template <class T>
concept HasRecord = requires {
    { T::json_record() } -> std::convertible_to<const Record<T>&>;
};

template <HasRecord T>
struct Reader<T> {
    static Result<T> read(const Value& v, const Context& c) { return T::json_record().read(v, c); }
};

// ---- entry points ------------------------------------------------------------

// Reads a record from JSON text: parse errors and reader errors alike end with
// " at line L column C".
template <Readable T>
Result<T> read_text(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    return Reader<T>::read(*doc, Context(Origin::Text));
}

// Reads a record from a value; by default as an already parsed document.
template <Readable T>
Result<T> read(const Value& value, Origin origin = Origin::Document) {
    return Reader<T>::read(value, Context(origin));
}

}  // namespace commons::json
