/*
 * Checks the frame reader by comparing text: a frame goes in, and either the tag with the record's
 * debug rendering or the exact error with its line and column comes out. Shared frame and
 * rendering constants feed one table of cases, which covers both frame forms, both member orders
 * and the refusals. Separate tests cover the nesting limit and look at the variant's typed fields
 * directly. Since errors are compared whole, a change in wording or position fails here too.
 */
#include "commons/qhub/message/ws_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commons/json/record.hpp"

namespace {

using commons::qhub::WsMessage;
namespace m = commons::qhub::mbed::module;

// The record, as its debug rendering, or the error text.
std::string outcome(std::string_view frame) {
    // Success and failure both become one string, so a single table can hold both. The visit
    // passes whichever record the variant holds to the same debug call, and the tag in front shows
    // which alternative was chosen.
    auto msg = WsMessage::from_text(frame);
    if (!msg) return "error: " + msg.error().message();
    return std::visit([&](const auto& r) { return std::string(msg->tag()) + " " + commons::json::debug(r); },
                      msg->content);
}

// Leaves out "n", "ra", "r" and "c" on purpose: the rendering below shows the first two as None
// and the last two as empty lists. The text is 68 characters long, which the column numbers in the
// cases depend on.
const std::string kModule = R"({"i":"M1","up":5,"ls":1700000000,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0})";
const std::string kModuleShown =
    R"(h MbedModule { i: "M1", n: None, ra: None, up: 5, ls: 1700000000, t: 2, fw: 0, fwt: 0, hw: 0, pd: 0, r: [], c: [] })";
// Leaves out "d", which the object form reads as None. The array form has no such freedom: four
// elements are refused with an invalid length, and an explicit null is needed in fifth place.
const std::string kEvent = R"({"t":1700000000,"k":{"s":1,"g":3,"c":7},"c":2,"m":"A1"})";
const std::string kEventShown =
    R"(e Event { t: 1700000000, k: EventKey { s: warn, g: 3, c: 7 }, c: 2, m: ModuleId("A1"), d: None })";
// Ends in a register list, so a nested record is checked as well as the outer one.
const std::string kUpdate = R"({"i":"M1","up":5,"ls":1700000000,"t":2,"r":[{"i":3,"v":1}]})";
const std::string kUpdateShown =
    R"(r MbedRegistryUpdate { i: "M1", up: 5, ls: 1700000000, t: 2, r: [MbedModuleRegister { i: 3, v: Some(1) }] })";

// A module document with one key replaced or added.
std::string module_with(std::string_view extra) {
    // The extra text goes in just before the closing brace, so it must begin with its own comma.
    // With ,"r":null added, the null ends at column 13 + 67 + 9 = 89, which is the column the
    // error case expects.
    std::string out = kModule;
    out.insert(out.size() - 1, extra);
    return R"({"t":"h","v":)" + out + "}";
}

// The expected text is either the tag and rendering or a string starting with "error: ", exactly
// as outcome builds it.
struct Case {
    std::string frame;
    std::string expected;
};

// Columns count from 1 and follow the kind of error. A missing field points at the last character
// read: {"t":"h"} has nine characters and gives column 9. A repeated key points at its closing
// quote, column 12 in {"t":"h","t":"h","v":{}}. Unexpected text points at the first unread
// character: a complete "h" frame is 13 + 68 + 1 = 82 long, so text right behind it is reported at
// column 83.
TEST(WsMessageReader, FramesGiveTheirRecordOrTheirError) {
    // When content comes before its tag, a record error still carries the content's own position.
    // The frame without "fwt" is refused only after "t" has been read, yet column 65 is the
    // closing brace of the "v" object.
    const Case cases[] = {
        // Both orders, extra keys anywhere, escaped keys and the map form of the tag.
        {R"({"t":"h","v":)" + kModule + "}", kModuleShown},
        {R"({"v":)" + kModule + R"(,"t":"h"})", kModuleShown},
        {R"({"x":1,"t":"a","y":[1,{"z":2}],"v":{"m":"M1","i":3,"n":"Light"},"z":null,"x":{}})",
         R"(a MbedRegisterNameUpdate { m: "M1", i: 3, n: "Light" })"},
        {R"({"t":{"r":null},"v":)" + kUpdate + "}", kUpdateShown},
        {R"({"\u0074":"\u0072","v":)" + kUpdate + "}", kUpdateShown},
        {R"(["r",)" + kUpdate + "]", kUpdateShown},
        {R"(["e",)" + kEvent + "]", kEventShown},
        {R"({"t":"e","v":[1700000000,[1,3,7],2,"A1",null]})", kEventShown},
        {R"({"t":"e","v":[1700000000,[1,3,7],2,"A1"]})",
         "error: invalid length 4, expected struct Event with 5 elements at line 1 column 40"},
        {R"(["c",{"i":"M1","up":5,"ls":1700000000,"t":2,"c":[{"k":1,"v":0}]}])",
         R"(c MbedConfigUpdate { i: "M1", up: 5, ls: 1700000000, t: 2, c: [MbedModuleConfig { k: 1, v: Some(0) }] })"},
        // White space around the value, but nothing else after it.
        {" \t\r\n" + std::string(R"({"t":"h","v":)") + kModule + "}  \n", kModuleShown},
        {R"({"t":"h","v":)" + kModule + "} x", "error: trailing characters at line 1 column 84"},
        {R"({"t":"h","v":)" + kModule + "}{}", "error: trailing characters at line 1 column 83"},
        // Array form refusals.
        {R"(["e"])", "error: invalid length 1, expected adjacently tagged enum WsMessage at line 1 column 5"},
        {"[]", "error: invalid length 0, expected adjacently tagged enum WsMessage at line 1 column 2"},
        {R"(["e",)" + kEvent + ",1]", "error: trailing characters at line 1 column 62"},
        {R"(["e",)" + kEvent + ",]", "error: trailing comma at line 1 column 62"},
        {R"([{"e":null},)" + kEvent + "]",
         "error: invalid type: map, expected variant identifier at line 1 column 11"},
        {"[5,{}]", "error: invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        // Unknown and capitalised tags; tags that are no text.
        {R"({"t":"x","v":{}})",
         "error: unknown variant `x`, expected one of `h`, `e`, `r`, `c`, `a` at line 1 column 8"},
        {R"({"t":"H","v":{}})",
         "error: unknown variant `H`, expected one of `h`, `e`, `r`, `c`, `a` at line 1 column 8"},
        {R"(["H",{}])",
         "error: unknown variant `H`, expected one of `h`, `e`, `r`, `c`, `a` at line 1 column 4"},
        {R"({"t":5,"v":{}})", "error: invalid type: integer `5`, expected string or map at line 1 column 6"},
        {R"({"t":{"h":1},"v":{}})",
         "error: invalid type: integer `1`, expected unit variant at line 1 column 11"},
        {R"({"t":{"h":null,"e":null},"v":{}})",
         "error: invalid value: map, expected map with a single key at line 1 column 24"},
        // Missing and repeated "t" and "v".
        {R"({"t":"h"})", "error: missing field `v` at line 1 column 9"},
        {R"({"v":{}})", "error: missing field `t` at line 1 column 8"},
        {"{}", "error: missing field `t` at line 1 column 2"},
        {R"({"t":"h","t":"h","v":{}})", "error: duplicate field `t` at line 1 column 12"},
        {R"({"v":{},"v":{}})", "error: duplicate field `v` at line 1 column 11"},
        {R"({"t":"h","v":)" + kModule + R"(,"t":"h"})", "error: duplicate field `t` at line 1 column 85"},
        // Bare scalars and malformed text.
        {R"("h")",
         "error: invalid type: string \"h\", expected adjacently tagged enum WsMessage at line 1 "
         "column 3"},
        {"5",
         "error: invalid type: integer `5`, expected adjacently tagged enum WsMessage at line 1 "
         "column 1"},
        {"null", "error: invalid type: null, expected adjacently tagged enum WsMessage at line 1 column 4"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {R"({"t":"h","v":{)", "error: EOF while parsing an object at line 1 column 14"},
        {R"({"t":"h" "v":{}})", "error: expected `,` or `}` at line 1 column 10"},
        {R"({"x":[1,}],"t":"h","v":{}})", "error: expected value at line 1 column 9"},
        // The record decides once the tag is known, in either order.
        {module_with(R"(,"r":null)"), "error: invalid type: null, expected a sequence at line 1 column 89"},
        {R"({"v":{"i":"M1","up":5,"ls":1700000000,"t":2,"fw":0,"hw":0,"pd":0},"t":"h"})",
         "error: missing field `fwt` at line 1 column 65"},
        {R"({"t":"h","v":["M1",null,null,5]})",
         "error: invalid length 4, expected struct MbedModule with 12 elements at line 1 column "
         "31"},
        {R"({"t":"a","v":{"m":"M1","i":3}})", "error: missing field `n` at line 1 column 29"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the frame is printed because the
    // cases have no names.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.frame), c.expected) << c.frame;
}

// Covers both routes into nested text, a skipped member and the content itself, which must stop at
// the same depth.
TEST(WsMessageReader, SkippedValuesStayUnderTheNestingLimit) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The text before the brackets takes 5 columns, so column 133 is the 128th opening bracket. In
    // the next check the prefix takes 13 columns, and 13 + 128 = 141 is the same bracket.
    EXPECT_EQ(outcome(R"({"x":)" + deep + R"(,"t":"h","v":)" + kModule + "}"),
              "error: recursion limit exceeded at line 1 column 133");
    EXPECT_EQ(outcome(R"({"t":"h","v":)" + deep + "}"),
              "error: recursion limit exceeded at line 1 column 141");
    // A hundred levels stay under the limit, so the skipped value has no effect on the record.
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(outcome(R"({"x":)" + fine + R"(,"t":"h","v":)" + kModule + "}"), kModuleShown);
}

// Fills the fields that the shared module text leaves out and gives the numeric ones distinct
// values, so two swapped fields would show.
TEST(WsMessageReader, TheVariantHoldsTheWholeRecord) {
    auto msg = WsMessage::from_text(
        R"({"t":"h","v":{"i":"M1","n":"Hall","ra":[["Light",3]],"up":5,"ls":6,"t":20,"fw":7,"fwt":8,"hw":9,"pd":10,)"
        R"("r":[{"i":3,"v":1},[4,null]],"c":[[1,-9223372036854775808]]}})");
    ASSERT_TRUE(msg) << msg.error().message();
    // Index 0 belongs to "h". Stopping here on a mismatch keeps std::get from throwing on the
    // wrong alternative.
    ASSERT_EQ(msg->content.index(), 0u);
    const auto& module = std::get<m::MbedModule>(msg->content);
    EXPECT_EQ(module.n, std::optional<std::string>("Hall"));
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(module.ra);
    EXPECT_EQ(*module.ra, (std::vector<m::MbedRegistryAlias>{{"Light", 3}}));
    // The two registers arrive in different forms, one as an object and one as an array, and the
    // null in the second becomes an absent value.
    EXPECT_EQ(module.r, (std::vector<m::MbedModuleRegister>{{3, 1}, {4, std::nullopt}}));
    // The smallest 64-bit integer must survive reading unchanged; its magnitude alone does not fit
    // a signed 64-bit integer.
    EXPECT_EQ(module.c, (std::vector<m::MbedModuleConfig>{{1, INT64_MIN}}));
    EXPECT_EQ(module.pd, 10u);
}

}  // namespace
