// The wrapper's natives called directly, with the argument array and return
// slot the machine would give them.
#include "qulang/stdimpl/natives.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "commons/logger/log.hpp"
#include "qlng/objects.hpp"
#include "qlng/value.hpp"

namespace {

namespace json = qulang::stdimpl::json;
using commons::logger::Capture;
using commons::logger::Level;
using qlng::Value;
using testing::ElementsAre;

// Calls a native the way the machine does. An empty list is passed as count 0 with a null array,
// so the natives' null checks are exercised too; the count is a single byte, so a test can pass at
// most 255 values.
std::int32_t call(qlng_native_function f, std::vector<Value>& args, Value* ret) {
    return f(static_cast<std::uint8_t>(args.size()), args.empty() ? nullptr : args.data(), ret, nullptr);
}

// What a result slot holds, as comparable text: i:5, d:2.5, b:true, s:..., [..].
std::string describe(const Value& v) {
    // Integers and doubles get different prefixes, so a result of 1 cannot pass for 1.0.
    // std::to_string prints six decimals, which is why 1.5 is expected as d:1.500000.
    if (v.isInteger()) return "i:" + std::to_string(v.asInteger());
    if (v.isDouble()) return "d:" + std::to_string(v.asDouble());
    if (v.isBool()) return v.asBool() ? "b:true" : "b:false";
    if (v.isString()) return "s:" + v.asString();
    if (v.isAny(qlng::AnyUnderlyingType::Array)) {
        // Before the first element `out` holds just the bracket, so a size above 1 means that a
        // comma is due. Elements are described recursively, in array order.
        std::string out = "[";
        for (const auto& e : v.asAny().as<qlng::Array>().items)
            out += (out.size() > 1 ? "," : "") + describe(e);
        return out + "]";
    }
    // Reached by a null or an object other than an array; no expected result uses it, so such a
    // value fails the comparison.
    return "?";
}

// One call of json::get with its expected return code and slot. Where the code is 313 the expected
// slot is i:0, the value it held before the call, so a refusal must leave it untouched.
struct JsonCase {
    std::string text;
    std::string path;
    std::int32_t rc;
    std::string result;  // the slot after the call
};

// The table fixes the path rules. Dots separate steps, and a backslash may escape only a dot or
// another backslash. An empty path selects the whole document, while an empty step, as in a..b, is
// refused. An index may have a plus sign or leading zeros, so +1 and 01 both select 20 from
// [10,20]; -1, a bare plus and 1x are refused.
TEST(QulangJsonGet, SelectsByPath) {
    const std::string doc = R"({"a":{"b":[10,20]}})";
    // The results fix the conversion too. An object comes back as its JSON text with the key order
    // kept, an array as an array whose nested containers are text. Nulls inside an array are
    // dropped, but selecting a null is refused. 18446744073709551615 wraps to -1 as a signed
    // 64-bit integer, and 1.0 stays a double. A string with a NUL in it is refused, even as one
    // element of an array.
    const JsonCase cases[] = {
        {doc, "a.b.1", 0, "i:20"},
        {doc, "a.b.+1", 0, "i:20"},
        {doc, "a.b.01", 0, "i:20"},
        {doc, "a", 0, R"(s:{"b":[10,20]})"},
        {doc, "a.b", 0, "[i:10,i:20]"},
        {doc, "", 0, "s:" + doc},
        {R"({"x.y":1})", R"(x\.y)", 0, "i:1"},
        {R"({"x\\y":1})", R"(x\\y)", 0, "i:1"},
        {R"([1,null,"s",[2]])", "", 0, "[i:1,s:s,s:[2]]"},
        {R"([{"k":true},1.5,false])", "", 0, R"([s:{"k":true},d:1.500000,b:false])"},
        {R"({"z":1,"a":2})", "", 0, R"(s:{"z":1,"a":2})"},
        {R"({"t":true,"f":false})", "f", 0, "b:false"},
        {R"({"n":1.0})", "n", 0, "d:1.000000"},
        {R"({"n":-7})", "n", 0, "i:-7"},
        {R"({"n":18446744073709551615})", "n", 0, "i:-1"},
        {R"({"s":"h\u00e9"})", "s", 0, "s:h\xC3\xA9"},
        {R"({"A":1})", "a", 313, "i:0"},
        {doc, "a.c", 313, "i:0"},
        {doc, "a..b", 313, "i:0"},
        {doc, ".a", 313, "i:0"},
        {doc, "a.", 313, "i:0"},
        {doc, "a.b.2", 313, "i:0"},
        {doc, "a.b.-1", 313, "i:0"},
        {doc, "a.b.+", 313, "i:0"},
        {doc, "a.b.1x", 313, "i:0"},
        {doc, "a.b.99999999999999999999999", 313, "i:0"},
        {doc, "a.b.0.x", 313, "i:0"},
        {doc, R"(a\)", 313, "i:0"},
        {doc, R"(a\b)", 313, "i:0"},
        {R"({"a":null})", "a", 313, "i:0"},
        {R"({"a":"x\u0000y"})", "a", 313, "i:0"},
        {R"(["ok","x\u0000y"])", "", 313, "i:0"},
        {"{not json", "", 313, "i:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " @ " + c.path);
        std::vector<Value> args{Value(c.text), Value(c.path)};
        // Starts as a known integer, so a refused call that wrote to the slot would show in the
        // comparison.
        Value ret(std::int64_t{0});
        EXPECT_EQ(call(json::get, args, &ret), c.rc);
        EXPECT_EQ(describe(ret), c.result);
    }
}

// A refused call leaves exactly two records: the debug record made on entry, then the error with
// its reason. Both carry the json target.
TEST(QulangJsonGet, LogsEachRefusalUnderItsTarget) {
    struct Case {
        std::vector<Value> args;
        // False passes a null return slot, which must be reported rather than written to.
        bool with_ret;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({{Value("{}")}, true, "json::get: arguments required"});
    cases.push_back({{Value("{}"), Value("")}, false, "get_current_value: ret_val argument is required"});
    cases.push_back({{Value(std::int64_t{1}), Value("")}, true, "json::get: invalid json type"});
    cases.push_back({{Value("{}"), Value(true)}, true, "json::get: invalid path type"});
    // The message ends with the path as the script gave it.
    cases.push_back({{Value(R"({"a":null})"), Value("a")}, true, "json::get: path not found: a"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Created anew in each round, so records of an earlier case do not count towards this one.
        Capture capture;
        Value ret(std::int64_t{0});
        EXPECT_EQ(call(json::get, c.args, c.with_ret ? &ret : nullptr), 313);
        const auto entries = capture.entries();
        // ASSERT rather than EXPECT, since the lines below index both entries and must not run
        // with fewer.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].level, Level::Debug);
        EXPECT_EQ(entries[0].target, "qulang::stdimpl::json");
        EXPECT_EQ(entries[0].message, "json::get called");
        EXPECT_EQ(entries[1].level, Level::Error);
        EXPECT_EQ(entries[1].target, "qulang::stdimpl::json");
        EXPECT_EQ(entries[1].message, c.message);
    }
}

// Checks the prefix and that some text follows it, without tying the test to the parser's wording.
TEST(QulangJsonGet, ParseErrorIsLoggedWithTheParserMessage) {
    Capture capture;
    std::vector<Value> args{Value("[1,"), Value("")};
    Value ret(std::int64_t{0});
    EXPECT_EQ(call(json::get, args, &ret), 313);
    const auto messages = capture.messages("qulang::stdimpl::json");
    // The first message is the one logged on entry, so the parse error is at index 1.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[1], testing::StartsWith("json deserialization error: "));
    EXPECT_GT(messages[1].size(), std::string("json deserialization error: ").size());
}

// The step b has nothing to enter, because a is the number 1. The whole of standard error is
// compared, so this refusal must print this one line there and nothing else.
TEST(QulangJsonGet, PathNotFoundGoesToStandardError) {
    std::vector<Value> args{Value(R"({"a":1})"), Value("a.b")};
    Value ret(std::int64_t{0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(json::get, args, &ret), 313);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "json::get: path not found: a.b\n");
}

// Deep documents are refused before parsing; the walks never see them.
TEST(QulangJsonGet, DeepNestingIsRefusedNotRecursedInto) {
    const std::size_t limit = json::kMaxDepth;
    // Depth 3 gives [[[]]], so the argument is exactly the nesting level.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    {
        // Exactly the limit is still accepted; the refusal starts one level above it.
        std::vector<Value> args{Value(nested(limit)), Value("")};
        Value ret(std::int64_t{0});
        EXPECT_EQ(call(json::get, args, &ret), 0);
    }
    Capture capture;
    // A million levels would exhaust the stack if anything recursed into them, so a failure here
    // is likely to be a crash and not a failed expectation.
    std::vector<Value> args{Value(nested(1'000'000)), Value("")};
    Value ret(std::int64_t{0});
    EXPECT_EQ(call(json::get, args, &ret), 313);
    EXPECT_TRUE(capture.contains("json deserialization error: nesting depth exceeds 256"));
    // Brackets inside strings do not count.
    std::vector<Value> quoted{Value("[\"" + std::string(5000, '[') + "\\\"[\"]"), Value("")};
    // The real depth is 1. The escaped quote sits between the 5000 brackets and one more, so the
    // depth scan must follow escapes to know that the string has not ended there.
    EXPECT_EQ(call(json::get, quoted, &ret), 0);
}

// Covers each kind that print accepts. 2.0 is printed without a fraction, 0.1 in its short form,
// and the invalid byte FF as the three bytes of U+FFFD. The blank before the line feed belongs to
// the expected output.
TEST(QulangPrint, WritesOneLineOfSpaceSeparatedTexts) {
    std::vector<Value> args{Value(std::int64_t{1}),    Value("a"), Value(true), Value(2.0), Value(0.1),
                            Value(std::string("\xFF"))};
    Value ret(std::int64_t{0});
    // The capture redirects the descriptor itself, so it also sees output that bypasses stdio and
    // the C++ streams.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(qulang::stdimpl::print::print, args, &ret), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 a true 2 0.1 \xEF\xBF\xBD \n");
}

TEST(QulangPrint, RefusesNoArgumentsAndObjectsPrintingNothing) {
    std::vector<Value> none;
    // The printable "x" comes first, so empty output proves that text already gathered is dropped
    // when a later argument is refused.
    std::vector<Value> with_array{Value("x"), qlng::new_array_value()};
    Value ret(std::int64_t{0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(qulang::stdimpl::print::print, none, &ret), 313);
    EXPECT_EQ(call(qulang::stdimpl::print::print, with_array, &ret), 313);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(QulangRandom, StaysInTheUnitIntervalOnEveryThread) {
    // ASSERT macros need a function that returns void, and a failure leaves only this lambda: the
    // thread then ends early and the checks below still run on what was drawn.
    const auto draw = [](int n, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            Value ret(std::int64_t{0});
            // random takes no arguments, and a surplus one must not make it fail.
            std::vector<Value> ignored{Value("x")};
            ASSERT_EQ(call(qulang::stdimpl::random::random, ignored, &ret), 0);
            ASSERT_TRUE(ret.isDouble());
            out.push_back(ret.asDouble());
        }
    };
    std::vector<double> a, b;
    std::thread other([&] { draw(2000, b); });
    draw(2000, a);
    // `b` is filled by the other thread, so it may be read only after the join.
    other.join();
    for (const auto* values : {&a, &b}) {
        for (const double v : *values) {
            EXPECT_GE(v, 0.0);
            EXPECT_LT(v, 1.0);
        }
    }
    // Two separately seeded sequences of 2000 doubles match with negligible probability, whereas a
    // shared fixed seed would make them equal.
    EXPECT_NE(a, b) << "each thread has its own seeded generator";
}

TEST(QulangUptime, NeverDecreases) {
    // Below any valid reading, so a first result of 0 passes.
    std::int64_t last = -1;
    for (int i = 0; i < 200; ++i) {
        Value ret(std::int64_t{0});
        std::vector<Value> none;
        ASSERT_EQ(call(qulang::stdimpl::uptime::uptime, none, &ret), 0);
        ASSERT_TRUE(ret.isInteger());
        EXPECT_GE(ret.asInteger(), last);
        last = ret.asInteger();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Value ret(std::int64_t{0});
    std::vector<Value> none;
    ASSERT_EQ(call(qulang::stdimpl::uptime::uptime, none, &ret), 0);
    // Both readings are cut to whole milliseconds, yet a sleep of at least 5 ms still moves them
    // by at least 5: 10.9 reads as 10, and 15.9 or later as 15 or more.
    EXPECT_GE(ret.asInteger(), last + 5);
}

// These two natives log only when they refuse, so exactly one record is expected, unlike json::get
// with its extra record on entry.
TEST(QulangNatives, MissingReturnSlotIsLoggedAndRefused) {
    struct Case {
        qlng_native_function f;
        const char* target;
        const char* message;
    };
    const Case cases[] = {
        {qulang::stdimpl::uptime::uptime, "qulang::stdimpl::uptime", "uptime: ret_val argument is required"},
        {qulang::stdimpl::random::random, "qulang::stdimpl::random",
         "math::random: ret_val argument is required"},
    };
    for (const auto& c : cases) {
        Capture capture;
        std::vector<Value> none;
        EXPECT_EQ(call(c.f, none, nullptr), 313);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, Level::Error);
        EXPECT_EQ(entries[0].target, c.target);
        EXPECT_EQ(entries[0].message, c.message);
    }
}

}  // namespace
