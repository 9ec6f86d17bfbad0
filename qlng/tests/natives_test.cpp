/*
 * Checks the native functions that scripts call. Most cases are rows of a table: each names a
 * native, builds its arguments, and gives the return code and the result as text. The runner finds
 * the native in the catalogue, calls it with a count, an argument array, a return slot and a null
 * fourth pointer, and compares dumps taken before and after to see that a refused call changed
 * nothing. The later tests call natives directly for what one call cannot show: objects shared
 * between copies, lookups in sequence, a return slot that is also an argument, the split iterator
 * and the clock.
 */
#include "qlng/natives.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <limits>

#include "qlng/error_code.hpp"
#include "qlng/native_catalogue.hpp"
#include "qlng/objects.hpp"

namespace qlng {
namespace {

// The one 64-bit integer whose negation does not fit. It tests the formatting of the longest
// negative number and math::abs, which gives it back unchanged.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Returns the first native with this name, or null if there is none. Calling null is undefined, so
// a caller must test the result or pass a name known to be in the catalogue.
NativeFunction by_name(std::string_view name) {
    for (const auto& n : builtin_natives())
        if (n.name == name) return n.function;
    return nullptr;
}

// Writes the type before the value, so that integer 1, text '1' and double 1 cannot be taken for
// each other in a comparison.
std::string show(const Value& v) {
    switch (v.index()) {
        case Value::kInteger: return "int " + std::to_string(v.asInteger());
        case Value::kString: return "str '" + v.asString() + "'";
        case Value::kDouble: {
            char buf[64];
            // %a prints a double exactly and keeps the sign of zero: 1.5 gives 0x1.8p+0 and -0.0
            // gives -0x0p+0. The expected texts rely on the C library writing 1 as the leading
            // digit of normal numbers.
            std::snprintf(buf, sizeof buf, "double %a", v.asDouble());
            return buf;
        }
        case Value::kBool: return v.asBool() ? "bool true" : "bool false";
        default: return "object";
    }
}

// Objects made fresh for each case, so a failing call can be checked for
// leaving them unchanged.
Value array_of(std::vector<Value> items) { return new_array_value(std::move(items)); }
Value map_of(std::vector<std::pair<std::string, Value>> entries) {
    Value m = new_map_value();
    // Fills the entries directly instead of calling map::put; with try_emplace the first of two
    // equal keys wins.
    for (auto& [k, v] : entries) as_map(m)->entries.try_emplace(k, v);
    return m;
}

// A deep, order-independent text of a value, objects included.
std::string dump(const Value& v) {
    // Copies of a value share one object, so reading through the copy shows the state of the
    // original. The value must not contain itself, because the calls below would then never end.
    Value copy = v;
    if (auto* a = as_array(copy)) {
        std::string s = "[";
        for (const auto& e : a->items) s += dump(e) + ",";
        return s + "]";
    }
    if (auto* m = as_map(copy)) {
        std::vector<std::string> parts;
        for (const auto& [k, e] : m->entries) parts.push_back(k + "=" + dump(e));
        // Sorted, so that two maps with the same entries give the same text whatever order they
        // were filled in.
        std::sort(parts.begin(), parts.end());
        std::string s = "{";
        for (const auto& p : parts) s += p + ",";
        return s + "}";
    }
    if (auto* h = as_http(copy)) {
        std::vector<std::string> parts;
        for (const auto& [k, e] : h->headers) parts.push_back(k + ":" + e);
        // Headers are sorted for the same reason as map entries above.
        std::sort(parts.begin(), parts.end());
        std::string s = "http " + h->method + " '" + h->body + "'";
        for (const auto& p : parts) s += " " + p;
        return s;
    }
    // The cursor is optional: a new iterator over 'a,b' shows 0, and one without a cursor shows
    // "end".
    if (auto* sp = as_split(copy))
        return "split '" + sp->text + "' '" + sp->separator + "' " +
               (sp->cursor ? std::to_string(*sp->cursor) : std::string("end"));
    return show(v);
}

struct Case {
    const char* native;
    // A function and not a stored list: since copies share their objects, an array kept in the
    // table could carry changes from a call into later uses.
    std::function<std::vector<Value>()> args;
    // When this is not 0 the runner does not look at expected, so refused rows leave it empty.
    std::int32_t rc;
    std::string expected;  // dump of the result on success
};

TEST(NativesTest, SuccessAndRefusalTable) {
    using V = std::vector<Value>;
    const Value s("s");
    const std::vector<Case> cases{
        // arrays
        {"array::new", [] { return V{}; }, 0, "[]"},
        {"array::new",
         [] {
             return V{1, "a", true};
         },
         0, "[int 1,str 'a',bool true,]"},
        {"array::len",
         [] {
             return V{array_of({1, 2})};
         },
         0, "int 2"},
        {"array::len", [] { return V{map_of({})}; }, 313, ""},
        {"array::len", [] { return V{}; }, 313, ""},
        {"array::len",
         [] {
             return V{array_of({}), 5};
         },
         0, "int 0"},  // extra arguments ignored
        {"array::clear", [] { return V{array_of({1})}; }, 0, "int 0"},
        {"array::clear", [] { return V{"a"}; }, 313, ""},
        {"array::append",
         [] {
             return V{array_of({}), 1};
         },
         0, "int 0"},
        {"array::append", [] { return V{array_of({})}; }, 313, ""},
        {"array::append",
         [] {
             // The first argument must be an array; a number is refused, not wrapped into one.
             return V{1, 1};
         },
         313, ""},
        {"array::get_at",
         [] {
             return V{array_of({1, 2}), 1};
         },
         0, "int 2"},
        {"array::get_at",
         [] {
             // Index 2 is one past the end of two items.
             return V{array_of({1, 2}), 2};
         },
         313, ""},
        {"array::get_at",
         [] {
             // A negative index is refused; it does not count from the end.
             return V{array_of({1, 2}), -1};
         },
         313, ""},
        {"array::get_at",
         [] {
             // The index must be an integer by type: 0.0 is refused although it equals 0.
             return V{array_of({1, 2}), 0.0};
         },
         313, ""},
        {"array::get_at", [] { return V{array_of({1})}; }, 313, ""},
        {"array::put_at",
         [] {
             return V{array_of({1, 2}), 0, "t"};
         },
         0, "int 0"},
        {"array::put_at",
         [] {
             // Writing at the index just past the end does not append; array::append is the way to
             // grow an array.
             return V{array_of({1}), 1, 0};
         },
         313, ""},
        {"array::put_at",
         [] {
             return V{array_of({1}), -1, 0};
         },
         313, ""},
        {"array::put_at",
         [] {
             return V{array_of({1}), "0", 0};
         },
         313, ""},
        {"array::put_at",
         [] {
             return V{array_of({1}), 0};
         },
         313, ""},
        // maps
        {"map::new", [] { return V{}; }, 0, "{}"},
        {"map::len",
         [] {
             return V{map_of({{"a", 1}})};
         },
         0, "int 1"},
        {"map::len", [] { return V{array_of({})}; }, 313, ""},
        {"map::clear",
         [] {
             return V{map_of({{"a", 1}})};
         },
         0, "int 0"},
        {"map::clear", [] { return V{1}; }, 313, ""},
        {"map::put",
         [] {
             return V{map_of({}), "k", 1};
         },
         0, "int 0"},
        {"map::put",
         [] {
             // Keys are texts only; the integer 1 is not converted to "1".
             return V{map_of({}), 1, 1};
         },
         313, ""},
        {"map::put",
         [] {
             return V{map_of({}), "k"};
         },
         313, ""},
        {"map::contains",
         [] {
             return V{map_of({{"k", 1}}), "k"};
         },
         0, "bool true"},
        {"map::contains",
         [] {
             return V{map_of({{"k", 1}}), "j"};
         },
         0, "bool false"},
        {"map::contains",
         [] {
             return V{map_of({}), 1};
         },
         313, ""},
        {"map::get",
         [] {
             return V{map_of({{"k", 1}}), "k"};
         },
         0, "int 1"},
        {"map::get",
         [] {
             // A missing key is refused here, while map::contains answers false. A script that is
             // unsure of a key has to ask first.
             return V{map_of({{"k", 1}}), "j"};
         },
         313, ""},
        {"map::get",
         [] {
             return V{map_of({}), true};
         },
         313, ""},
        {"map::keys",
         [] {
             return V{map_of({{"k", 1}})};
         },
         0, "[str 'k',]"},
        {"map::keys", [] { return V{"k"}; }, 313, ""},
        {"map::values",
         [] {
             return V{map_of({{"k", 1}})};
         },
         0, "[int 1,]"},
        {"map::values", [] { return V{array_of({})}; }, 313, ""},
        // str::fmt
        {"str::fmt",
         [] {
             return V{"{} and {}", 1, true};
         },
         0, "str '1 and true'"},
        {"str::fmt",
         [] {
             // Doubles are written with six decimals.
             return V{"{}", 2.5};
         },
         0, "str '2.500000'"},
        {"str::fmt",
         [] {
             // An object has no text of its own and becomes a single space.
             return V{"{}{}", "x", array_of({})};
         },
         0, "str 'x '"},
        {"str::fmt",
         [] {
             // Doubled braces are no escape. The inner pair is the placeholder and the outer
             // braces are copied, which gives {7}.
             return V{"{{}}", 7};
         },
         0, "str '{7}'"},
        {"str::fmt",
         [] {
             return V{"{}", kMin};
         },
         0, "str '-9223372036854775808'"},
        {"str::fmt",
         [] {
             // A single brace at the end is plain text, as long as each argument has found its
             // placeholder.
             return V{"-{}-{", -42};
         },
         0, "str '--42-{'"},
        {"str::fmt",
         [] {
             // The braces are in the wrong order and form no placeholder, so the argument has no
             // place and the call is refused.
             return V{"}{", 1};
         },
         313, ""},
        {"str::fmt",
         [] {
             // One placeholder for two arguments: a surplus argument is refused, not dropped.
             return V{"{}", 1, 2};
         },
         313, ""},
        {"str::fmt",
         [] {
             // Only an empty pair of braces is a placeholder; with text between them the argument
             // is left over.
             return V{"a{b}c", 1};
         },
         313, ""},
        {"str::fmt", [] { return V{"a"}; }, 313, ""},
        {"str::fmt",
         [] {
             return V{1, 1};
         },
         313, ""},
        // other texts
        {"str::len", [] { return V{"h\xC3\xA9"}; }, 0, "int 3"},
        {"str::len", [] { return V{1}; }, 313, ""},
        {"str::concat",
         [] {
             return V{"a", "b", "c"};
         },
         0, "str 'abc'"},
        {"str::concat",
         [] {
             // Numbers are not converted for joining; str::fmt does that.
             return V{"a", 1};
         },
         313, ""},
        {"str::concat", [] { return V{"a"}; }, 313, ""},
        {"str::trim", [] { return V{"  a b \t\n"}; }, 0, "str 'a b'"},
        {"str::trim", [] { return V{" \v\f\r "}; }, 0, "str ''"},
        {"str::trim", [] { return V{"\xA0x\xA0"}; }, 0, "str '\xA0x\xA0'"},
        {"str::trim", [] { return V{true}; }, 313, ""},
        {"str::is_number", [] { return V{""}; }, 0, "bool false"},
        {"str::is_number", [] { return V{"12"}; }, 0, "bool true"},
        {"str::is_number", [] { return V{"1e3"}; }, 0, "bool false"},
        {"str::is_number", [] { return V{2}; }, 313, ""},
        {"str::number", [] { return V{"12"}; }, 0, "int 12"},
        {"str::number", [] { return V{"-12"}; }, 0, "int -12"},
        {"str::number", [] { return V{"1.5"}; }, 0, "double 0x1.8p+0"},
        {"str::number", [] { return V{"1.5e3"}; }, 0, "double 0x1.77p+10"},
        {"str::number", [] { return V{" 5.0"}; }, 0, "double 0x1.4p+2"},
        {"str::number", [] { return V{"-9223372036854775808"}; }, 0, "int -9223372036854775808"},
        {"str::number", [] { return V{"9223372036854775808"}; }, 313, ""},
        {"str::number", [] { return V{"1e3"}; }, 313, ""},
        {"str::number", [] { return V{"+5"}; }, 313, ""},
        {"str::number", [] { return V{" 5"}; }, 313, ""},
        {"str::number", [] { return V{"0x10"}; }, 313, ""},
        {"str::number", [] { return V{"-"}; }, 313, ""},
        {"str::number", [] { return V{"1.5x"}; }, 313, ""},
        {"str::number", [] { return V{std::string("1.5\0", 4)}; }, 313, ""},
        {"str::number", [] { return V{""}; }, 313, ""},
        {"str::number", [] { return V{1}; }, 313, ""},
        {"str::count",
         [] {
             // Matches do not overlap: they are found at 0 and 2, not at 0, 1 and 2.
             return V{"aaaa", "aa"};
         },
         0, "int 2"},
        {"str::count",
         [] {
             // An empty pattern matches before each byte and once at the end: 3 + 1 = 4.
             return V{"abc", ""};
         },
         0, "int 4"},
        {"str::count",
         [] {
             // The third argument is where the search starts. From 1 the match at 0 is missed and
             // the one at 3 is found.
             return V{"abcabc", "abc", 1};
         },
         0, "int 1"},
        {"str::count",
         [] {
             // A start behind the end is an empty range with no matches, not an error.
             return V{"abc", "b", 2, 1};
         },
         0, "int 0"},
        {"str::count",
         [] {
             // Bounds outside the text are clamped, here to 0 and 6. If -5 counted from the end it
             // would mean 1, and only one match would be left.
             return V{"abcabc", "abc", -5, 100};
         },
         0, "int 2"},
        {"str::count",
         [] {
             // The end is exclusive and a match must lie wholly before it: the second one covers
             // bytes 3 to 5 and is cut off at 5.
             return V{"abcabc", "abc", 0, 5};
         },
         0, "int 1"},
        {"str::count",
         [] {
             // The range from 1 to 2 holds one byte, so the empty pattern fits before and after
             // it.
             return V{"abc", "", 1, 2};
         },
         0, "int 2"},
        {"str::count",
         [] {
             // Unlike array::len, this native does not ignore surplus arguments.
             return V{"abc", "b", 0, 3, 9};
         },
         313, ""},
        {"str::count",
         [] {
             return V{"abc", "b", "0"};
         },
         313, ""},
        {"str::count",
         [] {
             return V{"abc", 1};
         },
         313, ""},
        {"str::count", [] { return V{"abc"}; }, 313, ""},
        {"str::replace",
         [] {
             // The optional fourth argument limits the replacements, counted from the left.
             return V{"aaa", "a", "b", 2};
         },
         0, "str 'bba'"},
        {"str::replace",
         [] {
             return V{"aaa", "a", "bb"};
         },
         0, "str 'bbbbbb'"},
        {"str::replace",
         [] {
             // An empty text still has one place where the empty pattern matches.
             return V{"", "", "x"};
         },
         0, "str 'x'"},
        {"str::replace",
         [] {
             return V{"", "a", "x"};
         },
         0, "str ''"},
        {"str::replace",
         [] {
             // With an empty pattern the new text goes before each byte and at the end, three
             // places in all.
             return V{"ab", "", "-"};
         },
         0, "str '-a-b-'"},
        {"str::replace",
         [] {
             // The limit of 2 uses up the places before a and b, so nothing is added at the end.
             return V{"ab", "", "-", 2};
         },
         0, "str '-a-b'"},
        {"str::replace",
         [] {
             return V{"abc", "b", "x", 0};
         },
         0, "str 'abc'"},
        {"str::replace",
         [] {
             return V{"aaaa", "aa", "b"};
         },
         0, "str 'bb'"},
        {"str::replace",
         [] {
             // A negative limit is refused; leaving the argument out is how to replace all
             // matches.
             return V{"aaa", "a", "b", -1};
         },
         313, ""},
        {"str::replace",
         [] {
             return V{"aaa", "a"};
         },
         313, ""},
        {"str::replace",
         [] {
             return V{"aaa", "a", "b", 1, 1};
         },
         313, ""},
        {"str::replace",
         [] {
             return V{"aaa", "a", 1};
         },
         313, ""},
        {"str::replace",
         [] {
             // The limit must be an integer by type, as with array indexes.
             return V{"aaa", "a", "b", 1.0};
         },
         313, ""},
        {"str::split",
         [] {
             return V{"a,b", ","};
         },
         0, "split 'a,b' ',' 0"},
        {"str::split",
         [] {
             // An empty separator is refused, although str::count and str::replace accept an empty
             // pattern.
             return V{"a,b", ""};
         },
         313, ""},
        {"str::split",
         [] {
             return V{"a,b", 1};
         },
         313, ""},
        {"str::split", [] { return V{"a,b"}; }, 313, ""},
        {"str::split_has_next", [] { return V{new_split_value("", ",")}; }, 0, "bool true"},
        {"str::split_has_next", [] { return V{"a"}; }, 313, ""},
        {"str::split_next", [] { return V{new_split_value("a,b", ",")}; }, 0, "str 'a'"},
        {"str::split_next", [] { return V{array_of({})}; }, 313, ""},
        // numbers and type tests
        {"math::round", [] { return V{2.5}; }, 0, "double 0x1.8p+1"},
        {"math::round", [] { return V{-2.5}; }, 0, "double -0x1.8p+1"},
        {"math::round", [] { return V{2.4}; }, 0, "double 0x1p+1"},
        {"math::round", [] { return V{7}; }, 0, "int 7"},
        {"math::round", [] { return V{"7"}; }, 313, ""},
        {"math::round", [] { return V{}; }, 313, ""},
        {"math::abs", [] { return V{-3}; }, 0, "int 3"},
        {"math::abs", [] { return V{kMin}; }, 0, "int -9223372036854775808"},
        {"math::abs", [] { return V{-1.5}; }, 0, "double 0x1.8p+0"},
        {"math::abs", [] { return V{-0.0}; }, 0, "double -0x0p+0"},
        {"math::abs", [] { return V{true}; }, 313, ""},
        {"var::is_bool", [] { return V{false}; }, 0, "bool true"},
        {"var::is_bool", [] { return V{0}; }, 0, "bool false"},
        {"var::is_bool", [] { return V{}; }, 313, ""},
        {"var::is_number", [] { return V{1.5}; }, 0, "bool true"},
        {"var::is_number", [] { return V{"1"}; }, 0, "bool false"},
        {"var::is_number", [] { return V{}; }, 313, ""},
        {"var::is_string", [] { return V{"1"}; }, 0, "bool true"},
        {"var::is_string", [] { return V{array_of({})}; }, 0, "bool false"},
        {"var::is_string", [] { return V{}; }, 313, ""},
        // base64
        {"base64::encode", [] { return V{"ab"}; }, 0, "str 'YWI='"},
        {"base64::encode", [] { return V{"a"}; }, 0, "str 'YQ=='"},
        {"base64::encode", [] { return V{"abc"}; }, 0, "str 'YWJj'"},
        {"base64::encode", [] { return V{""}; }, 0, "str ''"},
        {"base64::encode", [] { return V{"\xFB\xFF"}; }, 0, "str '+/8='"},
        {"base64::encode", [] { return V{1}; }, 313, ""},
        {"base64::url_encode", [] { return V{"ab"}; }, 0, "str 'YWI'"},
        {"base64::url_encode", [] { return V{"\xFB\xFF"}; }, 0, "str '-_8'"},
        {"base64::url_encode", [] { return V{""}; }, 0, "str ''"},
        {"base64::url_encode", [] { return V{}; }, 313, ""},
        // HTTP request descriptions
        {"http::client", [] { return V{}; }, 0, "http GET ''"},
        {"http::set_header",
         [] {
             return V{new_http_value(), "A", "1"};
         },
         0, "int 0"},
        {"http::set_header",
         [] {
             // Header values must be texts; a number is not converted.
             return V{new_http_value(), "A", 1};
         },
         313, ""},
        {"http::set_header",
         [] {
             // A map cannot take the place of a request, even though both hold named values.
             return V{map_of({}), "A", "1"};
         },
         313, ""},
        {"http::set_body",
         [] {
             return V{new_http_value(), "b"};
         },
         0, "int 0"},
        {"http::set_body",
         [] {
             return V{new_http_value(), 5};
         },
         313, ""},
        {"http::set_method",
         [] {
             return V{new_http_value(), "POST"};
         },
         0, "int 0"},
        {"http::set_method", [] { return V{new_http_value()}; }, 313, ""},
    };
    for (const auto& c : cases) {
        const auto fn = by_name(c.native);
        ASSERT_NE(fn, nullptr) << c.native;
        auto args = c.args();
        std::vector<std::string> before;
        // Must come before the call: copies share their objects, so only a text taken now keeps
        // the earlier state.
        for (const auto& a : args) before.push_back(dump(a));
        Value ret(0);
        // Without arguments the native gets a null array, so it has to check the count before it
        // reads the first one.
        const auto rc =
            fn(static_cast<std::uint8_t>(args.size()), args.empty() ? nullptr : args.data(), &ret, nullptr);
        const auto where = std::string(c.native) + " with " + std::to_string(args.size()) + " args";
        EXPECT_EQ(rc, c.rc) << where;
        if (rc == 0) {
            EXPECT_EQ(dump(ret), c.expected) << where;
        } else {
            // A refused call must leave the slot at the 0 it was given above, without a half-made
            // result in it.
            EXPECT_TRUE(ret == Value(0)) << where << ": return slot changed";
            for (std::size_t i = 0; i < args.size(); ++i)
                EXPECT_EQ(dump(args[i]), before[i]) << where << ": argument " << i << " changed";
        }
    }
}

// The count and the number of different names must both be 37. A repeated name would hide the
// later native, since by_name stops at the first match. Adding or removing a native means changing
// both numbers.
TEST(NativesTest, ThereAreThirtySevenUniqueBuiltins) {
    const auto all = builtin_natives();
    EXPECT_EQ(all.size(), 37u);
    std::set<std::string_view> names;
    for (const auto& n : all) names.insert(n.name);
    EXPECT_EQ(names.size(), 37u);
}

TEST(NativesTest, NativesThatProduceAValueNeedAReturnSlot) {
    for (const auto* name : {"array::new", "array::len", "map::new", "map::keys", "str::len", "str::fmt",
                             "time::now", "http::client", "var::is_bool", "str::split", "math::abs"}) {
        Value args[3] = {Value(array_of({})), Value("{}"), Value(1)};
        // map::keys would refuse an array because of its type; with a map in its place, the
        // missing slot is what is left to refuse.
        if (std::string_view(name).starts_with("map::keys")) args[0] = map_of({});
        if (std::string_view(name) == "str::len" || std::string_view(name) == "str::fmt")
            args[0] = Value("{}");
        EXPECT_EQ(by_name(name)(3, args, nullptr, nullptr), code::kBadArgument) << name;
    }
}

// Each call gets its own argument array holding a copy of the object, and the change is then read
// through the first variable. Natives that only change an object also accept a null return slot.
TEST(NativesTest, ObjectsChangeThroughEveryCopy) {
    Value a = array_of({1, 2});
    Value arr_args[3] = {a, Value(0), Value("t")};
    ASSERT_EQ(std_array_put(3, arr_args, nullptr, nullptr), 0);
    EXPECT_EQ(dump(a), "[str 't',int 2,]");
    Value app[2] = {a, Value(3)};
    ASSERT_EQ(std_array_append(2, app, nullptr, nullptr), 0);
    EXPECT_EQ(dump(a), "[str 't',int 2,int 3,]");
    Value clr[1] = {a};
    ASSERT_EQ(std_array_clear(1, clr, nullptr, nullptr), 0);
    EXPECT_EQ(dump(a), "[]");

    Value m = map_of({});
    Value put1[3] = {m, Value("k"), Value(1)};
    Value put2[3] = {m, Value("k"), Value(2)};
    ASSERT_EQ(map::put(3, put1, nullptr, nullptr), 0);
    ASSERT_EQ(map::put(3, put2, nullptr, nullptr), 0);
    EXPECT_EQ(dump(m), "{k=int 1,}");  // an existing key keeps its value
    Value mc[1] = {m};
    ASSERT_EQ(map::clear(1, mc, nullptr, nullptr), 0);
    EXPECT_EQ(dump(m), "{}");

    Value req;
    ASSERT_EQ(http::client(0, nullptr, &req, nullptr), 0);
    Value h1[3] = {req, Value("A"), Value("1")};
    Value h2[3] = {req, Value("A"), Value("2")};
    Value body[2] = {req, Value("{}")};
    Value method[2] = {req, Value("PUT")};
    ASSERT_EQ(http::request_header(3, h1, nullptr, nullptr), 0);
    // Setting a header again replaces its value, so A ends as 2. This is the opposite of map::put
    // above, where the first value stays.
    ASSERT_EQ(http::request_header(3, h2, nullptr, nullptr), 0);
    ASSERT_EQ(http::request_body(2, body, nullptr, nullptr), 0);
    ASSERT_EQ(http::set_method(2, method, nullptr, nullptr), 0);
    EXPECT_EQ(dump(req), "http PUT '{}' A:2");
}

TEST(NativesTest, MapLookUpsOfOneKeyAfterAnother) {
    // Each step: the native, its key, and what it gives (or "refused").
    struct Step {
        const char* native;
        const char* key;
        std::int64_t value;  // put only
        const char* want;
    };
    // The order of the steps matters, as each relies on what the earlier ones left in the one map.
    // The second put of b leaves 2 in place, and after the clear b must be gone until a new put
    // gives it 4.
    const Step steps[] = {
        {"put", "a", 1, "int 0"},   {"get", "a", 0, "int 1"},           {"put", "b", 2, "int 0"},
        {"get", "a", 0, "int 1"},   {"contains", "b", 0, "bool true"},  {"put", "b", 3, "int 0"},
        {"get", "b", 0, "int 2"},   {"contains", "c", 0, "bool false"}, {"get", "c", 0, "refused"},
        {"get", "b", 0, "int 2"},   {"clear", "", 0, "int 0"},          {"contains", "b", 0, "bool false"},
        {"get", "b", 0, "refused"}, {"put", "b", 4, "int 0"},           {"get", "b", 0, "int 4"},
    };
    Value m = map_of({});
    for (const Step& st : steps) {
        const std::string what = std::string(st.native) + " " + st.key;
        // Three arguments are always built, but the count passed below decides how many the native
        // may read: three for put, two for get and contains, one for clear.
        Value args[3] = {m, Value(st.key), Value(st.value)};
        Value ret(std::int64_t{0});
        const std::string native = st.native;
        // Any name other than put, get or contains ends up at clear, so a misspelt step would
        // empty the map.
        const std::int32_t rc = native == "put"        ? map::put(3, args, &ret, nullptr)
                                : native == "get"      ? map::get(2, args, &ret, nullptr)
                                : native == "contains" ? map::contains(2, args, &ret, nullptr)
                                                       : map::clear(1, args, &ret, nullptr);
        EXPECT_EQ(rc == 0 ? dump(ret) : std::string("refused"), st.want) << what;
    }
    // Only b is left: a went with the clear and was not put again.
    EXPECT_EQ(dump(m), "{b=int 4,}");
}

TEST(NativesTest, FormatIntoAnyReturnSlot) {
    // A slot holding a longer string, an integer, or the format itself.
    for (const bool aliased : {false, true}) {
        for (const Value& held : {Value("a long text that is longer than the result"), Value(7)}) {
            Value args[3] = {Value("k{}-{}"), Value(12), Value("x")};
            // A new copy on each turn, because the call overwrites it.
            Value out = held;
            // With the slot on the format itself, the native must be done reading the format
            // before it writes the result.
            Value* ret = aliased ? &args[0] : &out;
            ASSERT_EQ(str::string_fmt(3, args, ret, nullptr), 0);
            // The text must match in full, so nothing of a longer text held before may remain
            // behind it.
            EXPECT_EQ(dump(*ret), "str 'k12-x'") << aliased;
        }
    }
}

// Pairs the two lists by index: looking up key i in the map must give value i. The order itself is
// left open here.
TEST(NativesTest, KeysAndValuesAgreeInOrder) {
    Value m = map_of({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
    Value args[1] = {m};
    Value keys, values;
    ASSERT_EQ(map::keys(1, args, &keys, nullptr), 0);
    ASSERT_EQ(map::values(1, args, &values, nullptr), 0);
    ASSERT_EQ(as_array(keys)->items.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& k = as_array(keys)->items[i].asString();
        EXPECT_TRUE(as_map(m)->entries.at(k) == as_array(values)->items[i]) << k;
    }
}

// Runs the iterator as a script would, asking has_next before each next, and returns the pieces in
// order.
std::vector<std::string> split_all(std::string text, std::string sep) {
    Value args[2] = {Value(std::move(text)), Value(std::move(sep))};
    Value it;
    EXPECT_EQ(str::split_create(2, args, &it, nullptr), 0);
    std::vector<std::string> pieces;
    // The bound ends the loop if the iterator never reports its end; a test text must therefore
    // have fewer than 100 pieces.
    for (int guard = 0; guard < 100; ++guard) {
        // A new copy on each turn still moves on, because the position lives in the shared
        // iterator object.
        Value a[1] = {it};
        Value has;
        EXPECT_EQ(str::split_has_next(1, a, &has, nullptr), 0);
        if (!has.asBool()) break;
        Value piece;
        EXPECT_EQ(str::split_next(1, a, &piece, nullptr), 0);
        pieces.push_back(piece.asString());
    }
    // An exhausted iterator gives the empty text and stays exhausted.
    Value a[1] = {it};
    // Starts as "x", so that the empty text checked below must have been written by the call.
    Value piece("x");
    EXPECT_EQ(str::split_next(1, a, &piece, nullptr), 0);
    EXPECT_EQ(piece.asString(), "");
    return pieces;
}

TEST(NativesTest, SplitIterator) {
    using P = std::vector<std::string>;
    // A separator at the end is followed by one more piece, the empty one. In the same way an
    // empty text is one empty piece and not none.
    EXPECT_EQ(split_all("a,b,", ","), (P{"a", "b", ""}));
    EXPECT_EQ(split_all("", ","), (P{""}));
    EXPECT_EQ(split_all("a--b--c", "--"), (P{"a", "b", "c"}));
    EXPECT_EQ(split_all("abc", ";"), (P{"abc"}));
    // The separator search stops at a zero byte; the last piece runs to the end.
    EXPECT_EQ(split_all(std::string("a\0,b", 4), ","), (P{std::string("a\0,b", 4)}));
    // The string is built with its length of 6, as a plain literal would end at the zero byte. The
    // first comma is found, and the second, behind the zero, stays inside the last piece.
    EXPECT_EQ(split_all(std::string("x,a\0,b", 6), ","), (P{"x", std::string("a\0,b", 4)}));

    // The iterator owns copies of both texts.
    Value text("p q");
    Value args[2] = {text, Value(" ")};
    Value it;
    ASSERT_EQ(str::split_create(2, args, &it, nullptr), 0);
    // Changes the source after the iterator was made; the first piece must still come from "p q".
    text.asString() = "changed";
    Value a[1] = {it};
    Value piece;
    ASSERT_EQ(str::split_next(1, a, &piece, nullptr), 0);
    EXPECT_EQ(piece.asString(), "p");
}

TEST(NativesTest, TimeNowIsTheCalendarClock) {
    Value ret;
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    // The count says three but the array is null, so reading any argument would go through a null
    // pointer.
    ASSERT_EQ(time_now(3, nullptr, &ret, nullptr), 0);  // arguments ignored
    const auto after = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_TRUE(ret.isInteger());
    // The result must lie between two readings of the same clock. Equal values are normal, since
    // it counts whole seconds; setting the clock back during the test would break this.
    EXPECT_GE(ret.asInteger(), before);
    EXPECT_LE(ret.asInteger(), after);
}

}  // namespace
}  // namespace qlng
