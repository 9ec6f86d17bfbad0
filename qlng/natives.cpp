/*
 * Implements the built-in functions a script can call: arrays, maps, texts, numbers, type tests,
 * the clock, base64 and HTTP request descriptions. The natives share one shape: they check
 * argument count, kinds and ranges first, then do the work, then write the result through ret, and
 * they answer kOk or kBad. Objects travel inside Value handles, so changing an array, map or
 * request through args[0] is seen by each holder of that object. A few map and text natives have
 * their body in a template over the argument type, and lending_form hands out a second entry point
 * that runs the same body on borrowed arguments.
 */
#include "qlng/natives.hpp"

#include <locale.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "qlng/error_code.hpp"
#include "qlng/objects.hpp"

namespace qlng {
namespace {

constexpr std::int32_t kOk = code::kOk;
constexpr std::int32_t kBad = code::kBadArgument;

// At least `n` arguments and, when a value is produced, a return slot.
inline bool has(std::uint8_t argc, Value* args, std::uint8_t n) {
    // With n == 0 a null args is accepted, since a call without arguments passes null. The return
    // slot is not seen here: natives that write a result test ret themselves.
    return argc >= n && (n == 0 || args != nullptr);
}

// Arguments left where they lie (locals, constants): read, never moved from.
struct Lent {
    // An array of pointers, one per argument, so the arguments need not be neighbours in memory.
    // The indexing operator makes it look like a Value* to the templates below. It yields a const
    // Value&, so a std::move applied to it cannot steal the content and ends in a copy.
    const Value* const* at;
    const Value& operator[](std::size_t i) const { return *at[i]; }
};
// Lets the shared templates call has the same way for both argument forms; there is no null test
// here, so the caller must pass a valid pointer for each of the argc arguments.
inline bool has(std::uint8_t argc, Lent, std::uint8_t n) { return argc >= n; }

// A fixed set instead of isspace, whose answer depends on the locale and which must not be given a
// negative char.
inline bool is_posix_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod in the C locale, whatever the process locale is.
double c_strtod(const char* s, char** end) {
    // Created once, on the first call, and kept for the life of the process; the language makes
    // this initialisation thread-safe. Under a locale with a decimal comma, plain strtod would
    // stop at the point in "1.5".
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s, end, c_locale);
}

// The point alone decides the type: "12" gives an integer, "12.0" a double. A text without a point
// must be a plain decimal integer, so "1e5" is refused while "1.0e5" is read as a double. The
// whole text must be used up in either case.
std::optional<Value> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (text.find('.') != std::string::npos) {
        // strtod stops at an embedded zero byte, so such a text is refused.
        char* end = nullptr;
        // For a text such as "." nothing converts and end stays at the start, so the length test
        // below refuses it too.
        const double d = c_strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) return std::nullopt;
        return Value(d);
    }
    std::int64_t i = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [p, ec] = std::from_chars(first, last, i, 10);
    // ec catches both a text with no digits and a value outside 64 bits; p != last catches
    // trailing characters, as in "12x".
    if (ec != std::errc{} || p != last) return std::nullopt;
    return Value(i);
}

// Gives the text a value takes inside a formatted string. Kinds without a case of their own become
// a single space.
std::string fmt_piece(const Value& v) {
    char buf[512];
    switch (v.index()) {
        case Value::kBool: return v.asBool() ? "true" : "false";
        case Value::kString: return v.asString();
        case Value::kInteger:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.asInteger()));
            return buf;
        case Value::kDouble: {
            // %f prints six decimals, so 1.5 becomes "1.500000". snprintf returns the length it
            // needed without the closing zero, which is why a result equal to the buffer size
            // already counts as cut off.
            const int n = std::snprintf(buf, sizeof buf, "%f", v.asDouble());
            if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return buf;
            std::string big(static_cast<std::size_t>(n) + 1, '\0');
            std::snprintf(big.data(), big.size(), "%f", v.asDouble());
            big.resize(static_cast<std::size_t>(n));
            return big;
        }
        default: return " ";
    }
}

// Appends what fmt_piece gives without a temporary; integers skip printf.
void append_piece(std::string& out, const Value& v) {
    switch (v.index()) {
        case Value::kString: out += v.asString(); return;
        case Value::kInteger: {
            // The longest 64-bit integer, the smallest one with its sign, takes 20 characters, so
            // to_chars cannot run out of room. It writes no closing zero, hence the append by
            // range up to r.ptr.
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, v.asInteger());
            out.append(buf, r.ptr);
            return;
        }
        default: out += fmt_piece(v); return;
    }
}

// Turns each group of three bytes into four characters of six bits. The alphabet must hold 64
// characters; pad decides whether a short last group is filled up with '=' to four.
std::string b64(const std::string& in, const char* alphabet, bool pad) {
    std::string out;
    // The exact size when padded: 4 bytes give (4 + 2) / 3 * 4 = 8. Without padding it is an upper
    // bound.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Read as unsigned, because a negative char would spread its sign bits over the neighbouring
    // bytes of n.
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        // n stays below 2^24, so the top six bits need no mask.
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = in.size() - i;
    // One byte left fills two characters, the second with four zero bits at its end. For "M"
    // (0x4D) the indices are 19 and 16, which gives "TQ==" when padded.
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t(p[i]) << 16;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

}  // namespace

// ---- arrays ----

std::int32_t std_array(std::uint8_t argc, Value* args, Value* ret, void*) {
    // Without arguments args may be null and the result is an empty array.
    if (ret == nullptr || (argc > 0 && args == nullptr)) return kBad;
    std::vector<Value> items;
    items.reserve(argc);
    // The values are moved out of the argument slots, so the caller must not count on their
    // content after the call.
    for (std::uint8_t i = 0; i < argc; ++i) items.push_back(std::move(args[i]));
    *ret = new_array_value(std::move(items));
    return kOk;
}

std::int32_t std_array_len(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    auto* a = as_array(args[0]);
    if (a == nullptr) return kBad;
    *ret = Value(static_cast<std::int64_t>(a->items.size()));
    return kOk;
}

std::int32_t std_array_clear(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 1)) return kBad;
    auto* a = as_array(args[0]);
    if (a == nullptr) return kBad;
    // Released after the array is empty: an element may hold the array itself.
    auto old = std::move(a->items);
    // Makes sure the vector is empty before old, destroyed on return, releases the elements.
    a->items.clear();
    return kOk;
}

std::int32_t std_array_append(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 2)) return kBad;
    auto* a = as_array(args[0]);
    if (a == nullptr) return kBad;
    // An array may be appended to itself. Reference counts alone never free such a cycle;
    // ObjectTracker::collect_cycles is what empties it.
    a->items.push_back(std::move(args[1]));
    return kOk;
}

std::int32_t std_array_get(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 2) || ret == nullptr) return kBad;
    auto* a = as_array(args[0]);
    if (a == nullptr || !args[1].isInteger()) return kBad;
    const std::int64_t i = args[1].asInteger();
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. The index must name an existing element, so an empty array refuses any index.
    if (i < 0 || static_cast<std::uint64_t>(i) >= a->items.size()) return kBad;
    *ret = a->items[static_cast<std::size_t>(i)];
    return kOk;
}

std::int32_t std_array_put(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 3)) return kBad;
    auto* a = as_array(args[0]);
    if (a == nullptr || !args[1].isInteger()) return kBad;
    const std::int64_t i = args[1].asInteger();
    if (i < 0 || static_cast<std::uint64_t>(i) >= a->items.size()) return kBad;
    // The old element is held until the function returns. Releasing it may run destructors that
    // reach this array, and by then the slot already holds its new value.
    Value old = std::move(a->items[static_cast<std::size_t>(i)]);
    a->items[static_cast<std::size_t>(i)] = std::move(args[2]);
    return kOk;
}

// ---- maps ----

namespace map {

std::int32_t map(std::uint8_t, Value*, Value* ret, void*) {
    if (ret == nullptr) return kBad;
    *ret = new_map_value();
    return kOk;
}

namespace {

// Args is either Value* or Lent. The body may only use has and args[i], the two things both forms
// offer.
template <class Args>
std::int32_t len_of(std::uint8_t argc, Args args, Value* ret) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr) return kBad;
    *ret = Value(static_cast<std::int64_t>(m->entries.size()));
    return kOk;
}

// Takes no return slot. With Value* the value is moved into the map, with Lent it is copied, from
// the same line of code. The result is kOk whether or not the key was new.
template <class Args>
std::int32_t put_of(std::uint8_t argc, Args args) {
    if (!has(argc, args, 3)) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr || !args[1].isString()) return kBad;
    // An existing key keeps its value.
    m->entries.try_emplace(args[1].asString(), std::move(args[2]));
    return kOk;
}

template <class Args>
std::int32_t contains_of(std::uint8_t argc, Args args, Value* ret) {
    if (!has(argc, args, 2) || ret == nullptr) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr || !args[1].isString()) return kBad;
    *ret = Value(m->entries.contains(args[1].asString()));
    return kOk;
}

// A missing key is answered like a bad argument and leaves ret alone, so a script that is not sure
// of a key has to ask contains first.
template <class Args>
std::int32_t get_of(std::uint8_t argc, Args args, Value* ret) {
    if (!has(argc, args, 2) || ret == nullptr) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr || !args[1].isString()) return kBad;
    // Before "::" the language looks only for namespaces and types, so map here means the
    // namespace and not the function of the same name above.
    const map::Table::Entry* e = m->entries.find(args[1].asString());
    if (e == nullptr) return kBad;
    *ret = e->value;
    return kOk;
}

}  // namespace

std::int32_t len(std::uint8_t argc, Value* args, Value* ret, void*) { return len_of(argc, args, ret); }
std::int32_t put(std::uint8_t argc, Value* args, Value*, void*) { return put_of(argc, args); }

std::int32_t clear(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 1)) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr) return kBad;
    // Emptied before the values go: releasing one may reach this map again.
    auto old = std::move(m->entries);
    return kOk;
}
std::int32_t contains(std::uint8_t argc, Value* args, Value* ret, void*) {
    return contains_of(argc, args, ret);
}
std::int32_t get(std::uint8_t argc, Value* args, Value* ret, void*) { return get_of(argc, args, ret); }

// Returns a new array with copies of the keys; later changes to the map do not show in it.
std::int32_t keys(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr) return kBad;
    std::vector<Value> items;
    items.reserve(m->entries.size());
    for (const auto& [k, v] : m->entries) items.emplace_back(k);
    *ret = new_array_value(std::move(items));
    return kOk;
}

// The array is new but the values are copied handles, so an object stored in the map is shared
// with the result, not duplicated.
std::int32_t values(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    auto* m = as_map(args[0]);
    if (m == nullptr) return kBad;
    std::vector<Value> items;
    items.reserve(m->entries.size());
    for (const auto& [k, v] : m->entries) items.push_back(v);
    *ret = new_array_value(std::move(items));
    return kOk;
}

}  // namespace map

// ---- texts ----

namespace str {

// Works in two passes: the first counts the "{}" pairs so that a mismatch is refused before the
// return slot is touched, the second writes the text. At least one value is required, so a format
// without placeholders is refused.
std::int32_t string_fmt(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 2) || ret == nullptr || !args[0].isString()) return kBad;
    const std::string& f = args[0].asString();
    std::size_t placeholders = 0;
    for (std::size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == '{' && f[i + 1] == '}') ++placeholders, ++i;
    // The counts must agree exactly, so surplus arguments are an error here. This also keeps next
    // within argc in the second pass, as long as both loops recognise placeholders in the same
    // way.
    if (placeholders != static_cast<std::size_t>(argc - 1)) return kBad;
    // Written straight into the return slot unless it is one of the arguments.
    bool in_place = true;
    // The format is still read through f, and the pieces through args, while out grows; writing
    // into one of those slots would destroy input not yet used.
    for (std::uint8_t i = 0; i < argc; ++i) in_place = in_place && ret != args + i;
    std::string local;
    std::string& out = in_place ? ret->make_string() : local;
    out.reserve(f.size());
    std::uint8_t next = 1;
    std::size_t literal = 0;  // start of the text not yet copied
    // For "a{}b" with 7 the pair is found at i = 1: "a" is copied, then "7", and literal moves to
    // 3, so the append after the loop adds "b". Braces do not nest: "{{}}" holds one placeholder,
    // with a literal brace on each side.
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] == '{' && f[i + 1] == '}') {
            out.append(f, literal, i - literal);
            append_piece(out, args[next++]);
            ++i;
            literal = i + 1;
        }
    }
    out.append(f, literal);
    if (!in_place) *ret = Value(std::move(local));
    return kOk;
}

namespace {
template <class Args>
std::int32_t len_of(std::uint8_t argc, Args args, Value* ret) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isString()) return kBad;
    *ret = Value(static_cast<std::int64_t>(args[0].asString().size()));
    return kOk;
}
}  // namespace

std::int32_t string_len(std::uint8_t argc, Value* args, Value* ret, void*) { return len_of(argc, args, ret); }

// Joins two or more texts. The first loop checks them all and sums their sizes, so nothing is
// built for a bad argument and the result needs one allocation.
std::int32_t string_concat(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 2) || ret == nullptr) return kBad;
    std::size_t total = 0;
    for (std::uint8_t i = 0; i < argc; ++i) {
        if (!args[i].isString()) return kBad;
        total += args[i].asString().size();
    }
    std::string out;
    out.reserve(total);
    for (std::uint8_t i = 0; i < argc; ++i) out += args[i].asString();
    *ret = Value(std::move(out));
    return kOk;
}

// Only the two ends are trimmed; spaces inside stay. For a text of nothing but spaces b reaches e,
// and the result is empty.
std::int32_t string_trim(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isString()) return kBad;
    const std::string& s = args[0].asString();
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && is_posix_space(s[b])) ++b;
    while (e > b && is_posix_space(s[e - 1])) --e;
    *ret = Value(s.substr(b, e - b));
    return kOk;
}

// Uses the same parser as string_number, so a text that passes here is one string_number will
// convert.
std::int32_t string_is_number(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isString()) return kBad;
    *ret = Value(parse_number(args[0].asString()).has_value());
    return kOk;
}

std::int32_t string_number(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isString()) return kBad;
    auto n = parse_number(args[0].asString());
    if (!n) return kBad;
    *ret = std::move(*n);
    return kOk;
}

// Counts occurrences that do not overlap, optionally within a byte range from args[2] up to but
// not including args[3]. Unlike most natives here it refuses surplus arguments.
std::int32_t string_count(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 2) || argc > 4 || ret == nullptr) return kBad;
    if (!args[0].isString() || !args[1].isString()) return kBad;
    if (argc >= 3 && !args[2].isInteger()) return kBad;
    if (argc >= 4 && !args[3].isInteger()) return kBad;
    const std::string& text = args[0].asString();
    const std::string& part = args[1].asString();
    const auto len = static_cast<std::int64_t>(text.size());
    // Pulls a bound into 0..len. A negative bound becomes 0; it does not count from the end of the
    // text.
    const auto clamp = [len](std::int64_t v) { return v < 0 ? 0 : (v > len ? len : v); };
    const std::int64_t start = argc >= 3 ? clamp(args[2].asInteger()) : 0;
    const std::int64_t end = argc >= 4 ? clamp(args[3].asInteger()) : len;
    std::int64_t n = 0;
    if (end < start) {
        n = 0;
    } else if (part.empty()) {
        // An empty part matches at each position of the range, both ends included: four times in
        // "abc".
        n = end - start + 1;
    } else {
        std::size_t pos = static_cast<std::size_t>(start);
        while (true) {
            const auto found = text.find(part, pos);
            // The search runs over the whole text, so a match that crosses end must be turned
            // away. Matches come in rising order, so the first one past end finishes the count.
            if (found == std::string::npos || static_cast<std::int64_t>(found + part.size()) > end) break;
            ++n;
            // Continuing behind the match is what prevents overlaps: "aa" is found in "aaaa" at 0
            // and 2, so the count is 2.
            pos = found + part.size();
        }
    }
    *ret = Value(n);
    return kOk;
}

// Replaces from left to right, at most args[3] times, or without a practical limit when there are
// three arguments. The result is built apart and assigned last, because text, old and repl refer
// into the arguments.
std::int32_t string_replace(std::uint8_t argc, Value* args, Value* ret, void*) {
    if ((argc != 3 && argc != 4) || args == nullptr || ret == nullptr) return kBad;
    if (!args[0].isString() || !args[1].isString() || !args[2].isString()) return kBad;
    if (argc == 4 && (!args[3].isInteger() || args[3].asInteger() < 0)) return kBad;
    const std::string& text = args[0].asString();
    const std::string& old = args[1].asString();
    const std::string& repl = args[2].asString();
    std::uint64_t limit = argc == 4 ? static_cast<std::uint64_t>(args[3].asInteger())
                                    : std::numeric_limits<std::uint64_t>::max();
    std::string out;
    // The order of the cases matters: a limit of 0 must return the text unchanged even when text
    // or old is empty.
    if (limit == 0) {
        out = text;
    } else if (text.empty()) {
        out = old.empty() ? repl : std::string();
    } else if (old.empty()) {
        // Before each byte and after the last one, from the left.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (limit > 0) {
                out += repl;
                --limit;
            }
            if (i < text.size()) out += text[i];
        }
    } else {
        std::size_t pos = 0;
        while (limit > 0) {
            const auto found = text.find(old, pos);
            if (found == std::string::npos) break;
            // Copies the stretch since the previous match. The search goes on in text and never in
            // out, so a replacement that contains old is not replaced again.
            out.append(text, pos, found - pos);
            out += repl;
            pos = found + old.size();
            --limit;
        }
        // Adds what follows the last match; if there was none, pos is still 0 and this copies the
        // whole text.
        out.append(text, pos, std::string::npos);
    }
    *ret = Value(std::move(out));
    return kOk;
}

// The new object holds its own text and separator, with the cursor at 0. An empty text therefore
// still yields one piece, an empty one.
std::int32_t split_create(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 2) || ret == nullptr || !args[0].isString() || !args[1].isString()) return kBad;
    // An empty separator matches without moving the cursor: it would never end.
    if (args[1].asString().empty()) return kBad;
    *ret = new_split_value(args[0].asString(), args[1].asString());
    return kOk;
}

// The cursor loses its value once the last piece is handed out, so this turns false only after
// that call to split_next.
std::int32_t split_has_next(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    auto* s = as_split(args[0]);
    if (s == nullptr) return kBad;
    *ret = Value(s->cursor.has_value());
    return kOk;
}

std::int32_t split_next(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    auto* s = as_split(args[0]);
    if (s == nullptr) return kBad;
    // A finished split keeps answering with an empty text and kOk. Only split_has_next can tell
    // that from an empty piece.
    if (!s->cursor) {
        *ret = Value(std::string());
        return kOk;
    }
    const std::size_t cur = *s->cursor;
    // The search sees the text only up to its first zero byte.
    std::size_t limit = s->text.find('\0', cur);
    if (limit == std::string::npos) limit = s->text.size();
    const std::string_view region(s->text.data() + cur, limit - cur);
    const auto found = region.find(s->separator);
    // No separator before the limit: the piece is the whole remaining text, including a zero byte
    // and what follows it, and the split is finished.
    if (found == std::string_view::npos) {
        *ret = Value(s->text.substr(cur));
        s->cursor.reset();
    } else {
        *ret = Value(s->text.substr(cur, found));
        // For "a," the first call returns "a" and sets the cursor to 2, the size of the text. It
        // still has a value, so the next call returns the empty piece behind the separator.
        s->cursor = cur + found + s->separator.size();
    }
    return kOk;
}

}  // namespace str

// ---- numbers, type tests, clock ----

std::int32_t math_round(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isNumber()) return kBad;
    *ret = args[0].isInteger() ? args[0] : Value(std::round(args[0].asDouble()));
    return kOk;
}

// Keeps the kind of its argument. Integers are negated in unsigned arithmetic, which wraps,
// whereas negating the smallest signed value would be undefined.
std::int32_t math_abs(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isNumber()) return kBad;
    if (args[0].isInteger()) {
        const std::int64_t v = args[0].asInteger();
        // The smallest integer stays itself instead of overflowing.
        *ret = Value(v < 0 ? static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v)) : v);
    } else {
        const double d = args[0].asDouble();
        *ret = Value(d < 0 ? -d : d);
    }
    return kOk;
}

std::int32_t std_is_bool(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    *ret = Value(args[0].isBool());
    return kOk;
}

std::int32_t std_is_number(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    *ret = Value(args[0].isNumber());
    return kOk;
}

std::int32_t std_is_string(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr) return kBad;
    *ret = Value(args[0].isString());
    return kOk;
}

// Whole seconds, so two calls close together can return the same number.
std::int32_t time_now(std::uint8_t, Value*, Value* ret, void*) {
    if (ret == nullptr) return kBad;
    *ret = Value(static_cast<std::int64_t>(std::time(nullptr)));
    return kOk;
}

// ---- base64 ----

namespace base64 {

std::int32_t encode(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isString()) return kBad;
    *ret = Value(
        b64(args[0].asString(), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true));
    return kOk;
}

// Differs from encode in the last two characters of the alphabet, '-' and '_' for '+' and '/', and
// in leaving out the padding.
std::int32_t url_encode(std::uint8_t argc, Value* args, Value* ret, void*) {
    if (!has(argc, args, 1) || ret == nullptr || !args[0].isString()) return kBad;
    *ret = Value(
        b64(args[0].asString(), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false));
    return kOk;
}

}  // namespace base64

// ---- HTTP request descriptions ----

namespace http {

// Creates an empty request description for the functions below to fill in; nothing here opens a
// connection.
std::int32_t client(std::uint8_t, Value*, Value* ret, void*) {
    if (ret == nullptr) return kBad;
    *ret = new_http_value();
    return kOk;
}

std::int32_t request_header(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 3)) return kBad;
    auto* h = as_http(args[0]);
    if (h == nullptr || !args[1].isString() || !args[2].isString()) return kBad;
    // A later call with the same name replaces the earlier value, unlike map::put, which keeps the
    // first.
    h->headers.insert_or_assign(args[1].asString(), args[2].asString());
    return kOk;
}

std::int32_t request_body(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 2)) return kBad;
    auto* h = as_http(args[0]);
    if (h == nullptr || !args[1].isString()) return kBad;
    h->body = args[1].asString();
    return kOk;
}

std::int32_t set_method(std::uint8_t argc, Value* args, Value*, void*) {
    if (!has(argc, args, 2)) return kBad;
    auto* h = as_http(args[0]);
    if (h == nullptr || !args[1].isString()) return kBad;
    h->method = args[1].asString();
    return kOk;
}

}  // namespace http

namespace {

// Adapts a shared template body to the LendingNative signature. F is a template argument, so each
// body gets its own function with its own address and no user pointer is needed.
template <std::int32_t (*F)(std::uint8_t, Lent, Value*)>
std::int32_t lent(std::uint8_t argc, const Value* const* args, Value* ret) {
    return F(argc, Lent{args}, ret);
}
// Written out by hand because put_of has no ret parameter and so does not fit F.
std::int32_t lent_put(std::uint8_t argc, const Value* const* args, Value*) {
    return map::put_of(argc, Lent{args});
}

}  // namespace

// Recognises a built-in by its address. Null means there is no lending form and the caller has to
// use the ordinary call. A native added here needs a body that works on Lent, so that both entry
// points keep the same checks and effects.
LendingNative lending_form(NativeFunction function) {
    if (function == &map::put) return &lent_put;
    if (function == &map::contains) return &lent<map::contains_of<Lent>>;
    if (function == &map::get) return &lent<map::get_of<Lent>>;
    if (function == &map::len) return &lent<map::len_of<Lent>>;
    if (function == &str::string_len) return &lent<str::len_of<Lent>>;
    return nullptr;
}

}  // namespace qlng
