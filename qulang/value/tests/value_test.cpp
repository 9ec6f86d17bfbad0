/*
 * Passes scalars, maps, arrays and texts between the core's raw values and the wrapper's handles,
 * and checks what comes back or which error text a refusal carries. Inputs are made with the
 * core's create calls and held in a ValueHandle, which destroys them at scope end, or are
 * qlng::Value objects on the stack that are lent by address. They then go through a wrapper call
 * and are read back with the core's or the wrapper's typed readers. The tests share no state, so
 * their order does not matter. Several texts hold a NUL or an invalid byte on purpose, because
 * some calls refuse a NUL while others cut the text there.
 */
#include "qulang/value/managed_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qlng/objects.hpp"
#include "qlng/value.hpp"
#include "qulang/value/host_args.hpp"
#include "qulang/value/value_map.hpp"

namespace {

using qulang::number::Number;
using qulang::value::ManagedValue;
using qulang::value::UnmanagedValue;
using qulang::value::ValueHandle;

TEST(QulangUnmanagedValue, CopiesScalarsDeeply) {
    const ValueHandle i(value_create_int(-3));
    const ValueHandle f(value_create_float(0.5));
    const ValueHandle b(value_create_bool(true));
    const ValueHandle s(value_create_str("abc"));

    // create only reads its source, so the original and the copy are destroyed separately, each by
    // its own handle.
    auto ci = UnmanagedValue::create(i.get());
    auto cf = UnmanagedValue::create(f.get());
    auto cb = UnmanagedValue::create(b.get());
    auto cs = UnmanagedValue::create(s.get());
    ASSERT_TRUE(ci && cf && cb && cs);
    // Different pointers alone would not prove a deep copy. The source is therefore overwritten
    // next, and the copy must still read "abc".
    EXPECT_NE(cs->get(), s.get());
    value_set_string(s.get(), "changed");
    EXPECT_EQ(value_as_int(ci->get()), -3);
    EXPECT_EQ(value_as_float(cf->get()), 0.5);
    EXPECT_TRUE(value_as_bool(cb->get()));
    EXPECT_EQ(*qulang::value_as_string(cs->get()), "abc");
}

TEST(QulangUnmanagedValue, RefusesWhatCannotLeaveARun) {
    const ValueHandle map(value_map());
    // The array is made by turning an existing integer value into one, as with a return slot.
    const ValueHandle arr(value_create_int(0));
    value_set_array(arr.get());
    // The explicit length 4 keeps the bytes after the NUL; without it the string would end at
    // "ab".
    qlng::Value with_nul(std::string("ab\0c", 4));
    // The NUL is byte 1 of the source but is reported at 3, which shows that the invalid byte is
    // replaced before the search for a NUL.
    qlng::Value invalid_then_nul(std::string("\xFF\0", 2));
    struct Case {
        const char* what;
        // Borrowed: the handles and values above own these and outlive the table.
        const qlng_value* v;
        std::string error;
    };
    const Case cases[] = {
        {"null", nullptr, "Condition failed: `!v.is_null()`"},
        {"map", map.get(), "unsupported value"},
        {"array", arr.get(), "unsupported value"},
        {"nul byte", &with_nul, "nul byte found in provided data at position: 2"},
        // The position counts bytes of the lossy text (U+FFFD is three bytes).
        {"nul after invalid byte", &invalid_then_nul, "nul byte found in provided data at position: 3"},
    };
    for (const auto& c : cases) {
        const auto r = UnmanagedValue::create(c.v);
        // Asserted rather than expected, because error() is read from the result on the next line.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
}

TEST(QulangUnmanagedValue, StringCopyIsLossyUtf8) {
    // Invalid UTF-8 alone is no reason to refuse: the byte FF becomes the three bytes of U+FFFD,
    // so two bytes turn into four.
    qlng::Value bad(std::string("a\xFF"));
    auto r = UnmanagedValue::create(&bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(*qulang::value_as_string(r->get()), "a\xEF\xBF\xBD");
}

TEST(QulangUnmanagedValue, FromNumberAndText) {
    // The largest 16-bit value shows that the number is widened without a sign; otherwise it would
    // read as -1.
    const UnmanagedValue n(std::uint16_t{65535});
    EXPECT_EQ(value_as_int(n.get()), 65535);
    const UnmanagedValue t(std::string_view("in"));
    EXPECT_EQ(*qulang::value_as_string(t.get()), "in");
    // This constructor has no way to report an error, so it cuts a text that create would refuse.
    const UnmanagedValue cut(std::string_view("a\0b", 3));
    EXPECT_EQ(*qulang::value_as_string(cut.get()), "a");
}

TEST(QulangManagedValue, NumberRoundTripKeepsKindAndValue) {
    const Number cases[] = {
        Number::Int(0),      Number::Int(std::numeric_limits<std::int64_t>::min()),  Number::Float(-0.0),
        Number::Float(0.1),  Number::Float(std::numeric_limits<double>::infinity()), Number::Bool(true),
        Number::Bool(false),
    };
    for (const auto& n : cases) {
        const auto v = ManagedValue::from_num(n);
        const auto back = v.as_number();
        ASSERT_TRUE(back);
        // The kind is compared apart from the text, since Bool(true), Int(1) and Float(1.0) all
        // print as "1".
        EXPECT_EQ(back->kind(), n.kind());
        // Text tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(qulang::number::to_string(*back), qulang::number::to_string(n));
    }
    // NaN does not equal itself, so it is checked with isnan. The managed value is gone after this
    // statement; only the Number read from it remains.
    const auto nan = ManagedValue::from_num(Number::Float(std::nan(""))).as_number();
    ASSERT_TRUE(nan && nan->is_float());
    EXPECT_TRUE(std::isnan(nan->as_float()));
}

TEST(QulangManagedValue, TextsAreNotNumbers) {
    // as_number goes by the kind of the value and does not parse, so a text made of digits is
    // refused too.
    auto s = ManagedValue::from_str("5");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->as_number().error().message(), "not a number type");
    const ManagedValue map(value_map());
    EXPECT_EQ(map.as_number().error().message(), "not a number type");
    // Even a NUL at the very end, index 2 of three bytes, is refused rather than trimmed.
    const auto bad = ManagedValue::from_str(std::string_view("ab\0", 3));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "nul byte found in provided data at position: 2");
}

// The text and JSON forms of a number as the wrapper hands them out.
TEST(QulangNumber, TextAndJsonForms) {
    struct Case {
        Number n;
        std::string text;
    };
    // Floats print without an exponent, however large or small, and whole ones without a decimal
    // point, so Float(1.0) gives the same text as Int(1).
    const Case cases[] = {
        {Number::Int(-42), "-42"},
        {Number::Int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Number::Float(1.0), "1"},
        {Number::Float(2.0), "2"},
        {Number::Float(0.1), "0.1"},
        {Number::Float(1.0 / 3.0), "0.3333333333333333"},
        {Number::Float(1e21), "1000000000000000000000"},
        {Number::Float(1e-7), "0.0000001"},
        {Number::Float(-0.0), "-0"},
        {Number::Float(std::nan("")), "NaN"},
        {Number::Float(std::numeric_limits<double>::infinity()), "inf"},
        {Number::Float(-std::numeric_limits<double>::infinity()), "-inf"},
        {Number::Bool(true), "1"},
        {Number::Bool(false), "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qulang::number::to_string(c.n), c.text);
        // The JSON form is a quoted string, which also gives NaN and the infinities a valid form;
        // JSON has no number literal for them.
        EXPECT_EQ(qulang::number::to_json_text(c.n), "\"" + c.text + "\"");
    }
}

TEST(QulangValueMap, PushStringKeepsAnExistingKey) {
    auto map = qulang::ValueMap::create();
    map.push_string("k", "first");
    map.push_string("k", "second");
    map.push_string("other", "x");
    // Explicit lengths carry the bytes behind the NULs into the call, so that the cut to "cut" and
    // "v" is really tested.
    map.push_string(std::string_view("cut\0here", 8), std::string_view("v\0w", 3));
    // as_map wants a mutable value while get() gives a const one; the cast is only used for
    // looking.
    auto* m = qlng::as_map(*const_cast<qlng_value*>(map.get()));
    ASSERT_NE(m, nullptr);
    // Four pushes leave three entries, because the second push of "k" is dropped.
    ASSERT_EQ(m->entries.size(), 3u);
    EXPECT_EQ(m->entries.at("k").asString(), "first");
    EXPECT_EQ(m->entries.at("cut").asString(), "v");

    // Passed on as an argument, the map handle moves to the argument.
    const qlng_value* before = map.get();
    UnmanagedValue arg(std::move(map));
    EXPECT_EQ(arg.get(), before);
    // With nothing left in the ValueMap, the value is destroyed once, by the argument.
    EXPECT_EQ(map.get(), nullptr);
}

TEST(QulangValueArray, PushStringAppendsOnlyToArrays) {
    const ValueHandle slot(value_create_int(0));
    value_set_array(slot.get());
    // ValueArray only borrows the handle; slot still owns the array and must outlive it.
    qulang::ValueArray arr(slot.get());
    arr.push_string("a");
    arr.push_string("b");
    const auto& items = qlng::as_array(*slot)->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].asString(), "b");

    const ValueHandle i(value_create_int(3));
    // On an integer the push does nothing, so the value still reads 3 and has not become an array.
    qulang::ValueArray(i.get()).push_string("x");
    EXPECT_EQ(value_as_int(i.get()), 3);
}

TEST(QulangHostArgs, TypedReadsGiveTheirErrorTexts) {
    qlng::Value args[] = {qlng::Value(true), qlng::Value(std::int64_t{7}), qlng::Value(2.5),
                          qlng::Value(std::string("t\xFF")), qlng::new_map_value()};
    EXPECT_TRUE(*qulang::value_as_bool(qulang::value_get_at(args, 0)));
    // The kinds are not symmetric: a bool is accepted as a number below, but 7 is not accepted as
    // a bool.
    EXPECT_EQ(qulang::value_as_bool(qulang::value_get_at(args, 1)).error().message(), "not a bool type");
    EXPECT_EQ(*qulang::value_as_number(qulang::value_get_at(args, 0)), Number::Bool(true));
    EXPECT_EQ(*qulang::value_as_number(qulang::value_get_at(args, 1)), Number::Int(7));
    EXPECT_EQ(*qulang::value_as_number(qulang::value_get_at(args, 2)), Number::Float(2.5));
    EXPECT_EQ(qulang::value_as_number(qulang::value_get_at(args, 3)).error().message(), "not a number type");
    EXPECT_EQ(*qulang::value_as_string(qulang::value_get_at(args, 3)), "t\xEF\xBF\xBD");
    EXPECT_EQ(qulang::value_as_string(qulang::value_get_at(args, 4)).error().message(), "not a string type");
    // A null pointer is reported like a value of the wrong kind.
    EXPECT_EQ(qulang::value_as_string(nullptr).error().message(), "not a string type");
}

TEST(QulangHostArgs, SettersReplaceTheSlot) {
    qlng::Value ret(std::int64_t{0});
    // The slot changes kind with each call, from integer to double, bool, integer, string and map,
    // so a setter must not depend on what was there.
    qulang::value_set_number(&ret, Number::Float(1.5));
    EXPECT_EQ(ret.asDouble(), 1.5);
    qulang::value_set_number(&ret, Number::Bool(false));
    EXPECT_FALSE(ret.asBool());
    qulang::value_set_number(&ret, Number::Int(9));
    EXPECT_EQ(ret.asInteger(), 9);
    qulang::value_set_string(&ret, std::string_view("x\0y", 3));
    EXPECT_EQ(ret.asString(), "x");
    const qlng::Value map = qlng::new_map_value();
    qulang::value_set_value(&ret, &map);
    EXPECT_TRUE(ret.asAny() == map.asAny());
}

}  // namespace
