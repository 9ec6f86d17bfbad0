/*
 * Runs JSON texts through the event reader and compares the outcome as one string, either the
 * debug rendering or the failure message with its line and column. Helpers build the input and the
 * expected rendering from the same sample event, so a case can state just the part that differs.
 * The columns are counted in the built text, so a change to the sample's length moves the expected
 * positions.
 */
#include "commons/events/event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace json = commons::json;
namespace ev = commons::events;

// Folds success and failure into one string so that a table row needs a single expected value. In
// "error: error at ..." the first word is this prefix, the second the severity's own message.
std::string outcome(std::string_view text) {
    auto r = json::read_text<ev::Event>(text);
    if (!r) return "error: " + r.error().message();
    return json::debug(*r);
}

// The sample event with `extra` inserted before its closing brace.
std::string event(std::string_view extra = "", std::string_view key = R"({"s":1,"g":3,"c":7})") {
    // Both arguments go in as raw JSON, so a non-empty `extra` has to bring its own leading comma.
    return R"({"t":1700000000,"k":)" + std::string(key) + R"(,"c":2,"m":"A1")" + std::string(extra) + "}";
}
// The default key must stay in step with that of event(): its s of 1 is shown as warn.
std::string shown(std::string_view d, std::string_view key = "s: warn, g: 3, c: 7") {
    return "Event { t: 1700000000, k: EventKey { " + std::string(key) +
           R"( }, c: 2, m: ModuleId("A1"), d: )" + std::string(d) + " }";
}
std::string with_data(std::string_view v) { return event(R"(,"d":[{"n":1,"v":)" + std::string(v) + "}]"); }

struct Case {
    std::string text;
    std::string expected;
};

TEST(EventReader, RecordsKeysAndValues) {
    // A refused value is reported at its last character: the sample up to the value of s fills 25
    // columns, so 3 fails at column 26 and -1 at 27. A missing field is reported at the closing
    // brace of its object, column 33 for the key without s, and a duplicate at the end of the
    // repeated name, column 30. Unknown keys are skipped and keys may come in another order.
    const Case cases[] = {
        {event(), shown("None")},
        {event(R"(,"d":null)"), shown("None")},
        {event(R"(,"d":[])"), shown("Some([])")},
        {R"({"x":1,"m":"A1","c":2,"k":{"c":7,"y":[],"g":3,"s":1},"t":1700000000})", shown("None")},
        {R"([1700000000,{"s":1,"g":3,"c":7},2,"A1",[[1,"5"]]])", shown("Some([EventData { n: 1, v: 5 }])")},
        {event("", R"([2,3,7])"), shown("None", "s: info, g: 3, c: 7")},
        {event("", R"({"s":0,"g":3,"c":7})"), shown("None", "s: error, g: 3, c: 7")},
        {event("", R"({"s":3,"g":3,"c":7})"), "error: error at line 1 column 26"},
        {event("", R"({"s":-1,"g":3,"c":7})"), "error: error at line 1 column 27"},
        {event("", R"({"s":1.0,"g":3,"c":7})"),
         "error: invalid type: floating point `1.0`, expected i32 at line 1 column 28"},
        {event("", R"({"s":4294967296,"g":3,"c":7})"),
         "error: invalid value: integer `4294967296`, expected i32 at line 1 column 35"},
        {event("", R"({"g":3,"c":7})"), "error: missing field `s` at line 1 column 33"},
        {event("", R"({"s":1,"g":4294967296,"c":7})"),
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
        {event("", R"({"s":1,"g":3,"c":4294967295})"), shown("None", "s: warn, g: 3, c: 4294967295")},
        {event("", R"({"s":1,"s":1,"g":3,"c":7})"), "error: duplicate field `s` at line 1 column 30"},
        {R"({"t":-1,"k":{"s":1,"g":3,"c":7},"c":2,"m":"A1"})",
         "error: invalid value: integer `-1`, expected u64 at line 1 column 7"},
        {R"({"t":18446744073709551615,"k":{"s":1,"g":3,"c":7},"c":2,"m":"A1"})",
         R"(Event { t: 18446744073709551615, k: EventKey { s: warn, g: 3, c: 7 }, c: 2, m: ModuleId("A1"), d: None })"},
        {R"({"k":{"s":1,"g":3,"c":7},"m":"A1"})", "error: missing field `t` at line 1 column 34"},
        {R"({"t":1,"k":{"s":1,"g":3,"c":7}})", "error: missing field `c` at line 1 column 31"},
        // Data values are decimal texts, never JSON numbers.
        {with_data(R"("+5")"), shown("Some([EventData { n: 1, v: 5 }])")},
        {with_data(R"("-0")"), shown("Some([EventData { n: 1, v: 0 }])")},
        {with_data(R"("007")"), shown("Some([EventData { n: 1, v: 7 }])")},
        {with_data(R"("9223372036854775807")"), shown("Some([EventData { n: 1, v: 9223372036854775807 }])")},
        {with_data(R"("-9223372036854775808")"),
         shown("Some([EventData { n: 1, v: -9223372036854775808 }])")},
        {with_data(R"("9223372036854775808")"),
         "error: number too large to fit in target type at line 1 column 92"},
        {with_data(R"("-9223372036854775809")"),
         "error: number too small to fit in target type at line 1 column 93"},
        {with_data(R"("")"), "error: cannot parse integer from empty string at line 1 column 73"},
        {with_data(R"("-")"), "error: invalid digit found in string at line 1 column 74"},
        {with_data(R"(" 5")"), "error: invalid digit found in string at line 1 column 75"},
        {with_data(R"("5.0")"), "error: invalid digit found in string at line 1 column 76"},
        {with_data("5"), "error: invalid type: integer `5`, expected a string at line 1 column 72"},
        {event(R"(,"d":[{"n":1}])"), "error: missing field `v` at line 1 column 67"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(EventReader, OneBadEventFailsTheWholeList) {
    const std::string good = event();
    auto all = ev::read_events("[" + good + "," + good + "," + good + "]");
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->size(), 3u);
    // The bracket, the first event of 55 characters and the comma fill 57 columns; the bad value
    // ends 74 further on, hence column 131.
    auto bad = ev::read_events("[" + good + "," + with_data(R"("x")") + "," + good + "]  ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid digit found in string at line 1 column 131");
    // Text after the closing bracket fails the read even though the event before it is good.
    EXPECT_FALSE(ev::read_events("[" + good + "] x"));
}

TEST(EventSeverity, NumbersAndTexts) {
    EXPECT_EQ(ev::severity_text(*ev::severity_from(0)), "error");
    EXPECT_EQ(ev::severity_text(*ev::severity_from(1)), "warn");
    EXPECT_EQ(ev::severity_text(*ev::severity_from(2)), "info");
    // Here "error" is the failure's message, not the text of severity 0, which reads the same.
    EXPECT_EQ(ev::severity_from(3).error().message(), "error");
    EXPECT_EQ(ev::severity_from(-1).error().message(), "error");
}

}  // namespace
