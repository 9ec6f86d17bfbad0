// The record kit: declarative field tables that read JSON records with the
// exact one-line error texts every record shares ("missing field `x`",
// "invalid type: ..."), write them with their keys in table order and give
// their debug rendering. Readers never throw and never hand out a partly read
// record; writers never fail.
//
// A record declares its keys once, in a field table:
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
//   std::string text = commons::json::write_text(*room);  // {"id":..,"regs":[..]}
//   std::string shown = commons::json::debug(*room);      // Room { id: "r", name: None, regs: [] }
//
// Enumerations list their texts in a `Variants<E>` specialization; any other
// type reads through a `Reader<T>`, writes through a `Writer<T>` and shows
// through a `Debug<T>` specialization with the same signatures.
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

#include "commons/json/text.hpp"
#include "commons/json/value.hpp"
#include "commons/result/internal_error.hpp"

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
// A text as debug renderings show it: in double quotes, with quotes,
// backslashes and control characters escaped ("a\"b", "\n", "\u{1f}").
std::string debug_quoted(std::string_view text);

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
requires(std::integral<T> && !std::same_as<T, bool>) struct Reader<T> {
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

// ---- writers and debug renderings of plain types -------------------------------

template <class T>
struct Writer;  // static Value write(const T&);

template <class T>
concept Writable = requires(const T& t) {
    { Writer<T>::write(t) } -> std::same_as<Value>;
};

template <class T>
struct Debug;  // static void append(std::string& out, const T&);

template <class T>
concept Debuggable = requires(std::string& out, const T& t) {
    Debug<T>::append(out, t);
};

template <>
struct Writer<bool> {
    static Value write(const bool& b) { return Value::from_bool(b); }
};
template <>
struct Debug<bool> {
    static void append(std::string& out, const bool& b) { out += b ? "true" : "false"; }
};

template <>
struct Writer<std::string> {
    static Value write(const std::string& s) { return Value::from_string(s); }
};
template <>
struct Debug<std::string> {
    static void append(std::string& out, const std::string& s) { out += debug_quoted(s); }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Writer<T> {
    static Value write(const T& n) {
        if constexpr (std::is_signed_v<T>) {
            if (n < 0) return Value::from_i64(static_cast<std::int64_t>(n));
        }
        return Value::from_u64(static_cast<std::uint64_t>(n));
    }
};
template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Debug<T> {
    static void append(std::string& out, const T& n) {
        if constexpr (sizeof(T) == 1)
            out += std::to_string(static_cast<int>(n));
        else
            out += std::to_string(n);
    }
};

template <class T>
requires std::floating_point<T>
struct Writer<T> {
    static Value write(const T& f) { return Value::from_f64(static_cast<double>(f)); }
};
template <class T>
requires std::floating_point<T>
struct Debug<T> {
    static void append(std::string& out, const T& f) { out += float_text(static_cast<double>(f)); }
};

// Any JSON value, written as it is and shown as its compact text.
template <>
struct Writer<Value> {
    static Value write(const Value& v) { return v; }
};
template <>
struct Debug<Value> {
    static void append(std::string& out, const Value& v) { out += compact(v); }
};

// None is written as null.
template <Writable T>
struct Writer<std::optional<T>> {
    static Value write(const std::optional<T>& v) { return v ? Writer<T>::write(*v) : Value(); }
};
template <Debuggable T>
struct Debug<std::optional<T>> {
    static void append(std::string& out, const std::optional<T>& v) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        Debug<T>::append(out, *v);
        out += ")";
    }
};

template <Writable T>
struct Writer<std::vector<T>> {
    static Value write(const std::vector<T>& items) {
        std::vector<Value> out;
        out.reserve(items.size());
        for (const T& item : items) out.push_back(Writer<T>::write(item));
        return Value::array(std::move(out));
    }
};
template <Debuggable T>
struct Debug<std::vector<T>> {
    static void append(std::string& out, const std::vector<T>& items) {
        out += "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ", ";
            Debug<T>::append(out, items[i]);
        }
        out += "]";
    }
};

// Keys in the map's own (sorted) order.
template <Writable T>
struct Writer<std::map<std::string, T>> {
    static Value write(const std::map<std::string, T>& map) {
        std::vector<Member> out;
        out.reserve(map.size());
        for (const auto& [key, value] : map) out.push_back(Member{key, Writer<T>::write(value), {}});
        return Value::object(std::move(out));
    }
};
template <Debuggable T>
struct Debug<std::map<std::string, T>> {
    static void append(std::string& out, const std::map<std::string, T>& map) {
        out += "{";
        bool first = true;
        for (const auto& [key, value] : map) {
            if (!first) out += ", ";
            first = false;
            out += debug_quoted(key);
            out += ": ";
            Debug<T>::append(out, value);
        }
        out += "}";
    }
};

// ---- enumerations ------------------------------------------------------------

// Specialize with
//   static constexpr std::array<std::pair<E, std::string_view>, N> list{{...}};
// Read from "text" or from a one-member map {"text": null}; written as the text.
template <class E>
struct Variants;

template <class E>
concept HasVariants = std::is_enum_v<E> && requires {
    Variants<E>::list;
};

namespace detail {
// The index of the variant, checking the map form and the text.
Result<std::size_t> read_variant_index(const Value& v, const Context& c,
                                       std::span<const std::string_view> names);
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

template <HasVariants E>
struct Writer<E> {
    static Value write(const E& e) { return Value::from_string(std::string(variant_name(e))); }
};
template <HasVariants E>
struct Debug<E> {
    static void append(std::string& out, const E& e) { out += variant_name(e); }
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
    // Appends the field's member; empty for a field that is only read.
    std::function<void(const T&, std::vector<Member>&)> write;
    // Appends the field's debug rendering; empty for a field left out of it.
    std::function<void(const T&, std::string&)> debug;
    std::string debug_name;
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
    using WriteFn = std::function<Value(const Read&)>;
    using DebugFn = std::function<std::string(const Read&)>;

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
    // Missing takes what this function makes, anew for every read (random ids).
    FieldBuilder&& or_default_with(std::function<M()> make) && {
        need_ = Need::Defaulted;
        make_default_ = std::move(make);
        return std::move(*this);
    }
    // Leaves the field out of the written object when this holds (an empty map).
    FieldBuilder&& skip_when(std::function<bool(const M&)> skip) && {
        skip_when_ = std::move(skip);
        return std::move(*this);
    }
    // Reads the value with this function instead of Reader<...>.
    FieldBuilder&& with(ReadFn read) && {
        read_ = std::move(read);
        return std::move(*this);
    }
    // Writes the value with this function instead of Writer<...>.
    FieldBuilder&& write_with(WriteFn write) && {
        write_ = std::move(write);
        return std::move(*this);
    }
    // Shows the value with this function instead of Debug<...>.
    FieldBuilder&& debug_with(DebugFn debug) && {
        debug_ = std::move(debug);
        return std::move(*this);
    }
    // An absent optional value is written as null instead of being left out.
    FieldBuilder&& null_when_absent() && {
        null_when_absent_ = true;
        return std::move(*this);
    }
    // The name the debug rendering gives the field (the key by default).
    FieldBuilder&& debug_as(std::string name) && {
        debug_name_ = std::move(name);
        return std::move(*this);
    }
    // Never shown in the debug rendering (tokens, passwords).
    FieldBuilder&& secret() && {
        secret_ = true;
        return std::move(*this);
    }

    operator FieldSpec<T>() && {
        FieldSpec<T> spec;
        spec.debug_name = debug_name_ ? std::move(*debug_name_) : key_;
        add_writer(spec);
        if (!secret_) add_debug(spec);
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
                else
                    return std::unexpected(commons::json::custom(v, c, "no reader for this field"));
            }();
            if (!got) return std::unexpected(std::move(got).error());
            record.*member = std::move(*got);
            return {};
        };
        if (need_ == Need::Optional) {
            spec.on_missing = [member](T& record) {
                if constexpr (is_optional) record.*member = std::nullopt;
            };
        } else if (need_ == Need::Defaulted && make_default_) {
            spec.on_missing = [member, make = std::move(make_default_)](T& record) {
                record.*member = make();
            };
        } else if (need_ == Need::Defaulted && default_) {
            spec.on_missing = [member, value = std::move(*default_)](T& record) { record.*member = value; };
        } else if (need_ == Need::Defaulted) {
            spec.on_missing = [](T&) {};
        }
        return spec;
    }

  private:
    // A field whose type has no Writer and that was given no write_with is only read.
    void add_writer(FieldSpec<T>& spec) {
        if (!write_ && !Writable<Read>) return;
        spec.write = [member = member_, key = key_, custom = std::move(write_), null = null_when_absent_,
                      skip = std::move(skip_when_)](const T& record, std::vector<Member>& out) {
            if (skip && skip(record.*member)) return;
            const auto value_of = [&](const Read& v) -> Value {
                if (custom) return custom(v);
                if constexpr (Writable<Read>)
                    return Writer<Read>::write(v);
                else
                    return Value();
            };
            if constexpr (is_optional) {
                const M& m = record.*member;
                if (m)
                    out.push_back(Member{key, value_of(*m), {}});
                else if (null)
                    out.push_back(Member{key, Value(), {}});
            } else {
                out.push_back(Member{key, value_of(record.*member), {}});
            }
        };
    }

    void add_debug(FieldSpec<T>& spec) {
        if (!debug_ && !Debuggable<Read>) return;
        spec.debug = [member = member_, custom = std::move(debug_)](const T& record, std::string& out) {
            const auto show = [&](const Read& v) {
                if (custom)
                    out += custom(v);
                else if constexpr (Debuggable<Read>)
                    Debug<Read>::append(out, v);
            };
            if constexpr (is_optional) {
                const M& m = record.*member;
                if (!m) {
                    out += "None";
                    return;
                }
                out += "Some(";
                show(*m);
                out += ")";
            } else {
                show(record.*member);
            }
        };
    }

    std::string key_;
    M T::*member_;
    Need need_;
    ReadFn read_;
    WriteFn write_;
    DebugFn debug_;
    bool null_when_absent_ = false;
    bool secret_ = false;
    std::optional<std::string> debug_name_;
    std::optional<M> default_;
    std::function<M()> make_default_;
    std::function<bool(const M&)> skip_when_;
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
    // Appends members after the fields when writing (what `rest` read).
    Record&& write_rest(std::function<void(const T&, std::vector<Member>&)> write) && {
        write_rest_ = std::move(write);
        return std::move(*this);
    }
    // One more entry after the fields in the debug rendering.
    Record&& debug_rest(std::string name, std::function<std::string(const T&)> debug) && {
        debug_rest_name_ = std::move(name);
        debug_rest_ = std::move(debug);
        return std::move(*this);
    }

    const std::string& name() const { return name_; }
    std::size_t size() const { return fields_.size(); }

    Result<T> read(const Value& v, const Context& c) const {
        if (v.kind() == Kind::Object) return read_object(v, c);
        if (v.kind() == Kind::Array && !object_only_) return read_array(v, c);
        return std::unexpected(invalid_type(v, c, expected_));
    }

    // An object with the fields' keys in table order; absent optional fields
    // are left out unless written as null.
    Value write(const T& record) const {
        std::vector<Member> members;
        members.reserve(fields_.size());
        for (const auto& f : fields_)
            if (f.write) f.write(record, members);
        if (write_rest_) write_rest_(record, members);
        return Value::object(std::move(members));
    }

    // "Name { key: value, ... }" in table order; secret fields left out.
    void append_debug(std::string& out, const T& record) const {
        out += name_;
        out += " {";
        bool first = true;
        const auto entry = [&](std::string_view name) {
            out += first ? " " : ", ";
            first = false;
            out += name;
            out += ": ";
        };
        for (const auto& f : fields_) {
            if (!f.debug) continue;
            entry(f.debug_name);
            f.debug(record, out);
        }
        if (debug_rest_) {
            entry(debug_rest_name_);
            out += debug_rest_(record);
        }
        out += first ? "}" : " }";
    }
    std::string debug(const T& record) const {
        std::string out;
        append_debug(out, record);
        return out;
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
            if (auto r = fields_[f].read(record, member.value, c); !r)
                return std::unexpected(std::move(r).error());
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
            if (auto r = fields_[f].read(record, items[f], c); !r)
                return std::unexpected(std::move(r).error());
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
    std::function<void(const T&, std::vector<Member>&)> write_rest_;
    std::string debug_rest_name_;
    std::function<std::string(const T&)> debug_rest_;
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

template <HasRecord T>
struct Writer<T> {
    static Value write(const T& record) { return T::json_record().write(record); }
};

template <HasRecord T>
struct Debug<T> {
    static void append(std::string& out, const T& record) { T::json_record().append_debug(out, record); }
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

// The value as JSON: records through their tables.
template <Writable T>
Value write(const T& value) {
    return Writer<T>::write(value);
}

// Compact JSON text of the value.
template <Writable T>
std::string write_text(const T& value) {
    return compact(Writer<T>::write(value));
}

template <Debuggable T>
std::string debug(const T& value) {
    std::string out;
    Debug<T>::append(out, value);
    return out;
}

}  // namespace commons::json
