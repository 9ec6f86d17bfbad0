/*
 * Checks how a JSON list of schedules is read, by writing the result back as JSON and comparing
 * the text. Each row of one table goes through outcome(), which gives either that text or the
 * error, so good and bad input share a single loop. The good rows pin defaults and key order, the
 * bad ones the exact message and position.
 */
#include "commons/logic_config/schedules/schedule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = commons::json;
using commons::logic_config::schedules::read_schedules;

std::string outcome(std::string_view body) {
    auto r = read_schedules(body);
    if (!r) return "error: " + r.error().message();
    return json::write_text(*r);
}

// An entry without its "i", so that a case can put a number, null or nothing in front. Null and
// absent give the same output: an entry with no "i".
const std::string kEntry = R"("m":1,"st":3600,"et":7200,"a":false,"t":1,"v":21)";

TEST(ScheduleRecord, ListsOfSchedules) {
    // Columns count from 1 and point at the last character read: a missing field is reported at
    // the closing brace of its object (22 for the one without "v"), a bad value at its last digit
    // or letter (36 for 256).
    const std::pair<std::string, std::string> cases[] = {
        {R"([{"i":1,"t":0,"n":"Heat","v":-5}])", R"([{"i":1,"t":0,"n":"Heat","v":-5,"m":[],"e":[]}])"},
        {R"([{"e":[{"i":9,)" + kEntry + R"(}],"m":[2,1],"v":0,"n":"S","t":1,"i":4}])",
         R"([{"i":4,"t":1,"n":"S","v":0,"m":[2,1],"e":[{"i":9,)" + kEntry + "}]}]"},
        {R"([{"i":1,"t":0,"n":"S","v":0,"e":[{"i":null,)" + kEntry + "}]}]",
         R"([{"i":1,"t":0,"n":"S","v":0,"m":[],"e":[{)" + kEntry + "}]}]"},
        {R"([{"i":1,"t":0,"n":"S","v":0,"e":[{)" + kEntry + "}]}]",
         R"([{"i":1,"t":0,"n":"S","v":0,"m":[],"e":[{)" + kEntry + "}]}]"},
        {R"([{"i":1,"t":0,"n":"S"}])", "error: missing field `v` at line 1 column 22"},
        {R"([{"i":1,"t":0,"n":"S","v":0,"e":[{"m":1,"st":0,"et":1,"t":1,"v":0}]}])",
         "error: missing field `a` at line 1 column 66"},
        {R"([{"i":1,"t":0,"n":"S","v":2147483648}])",
         "error: invalid value: integer `2147483648`, expected i32 at line 1 column 36"},
        {R"([{"i":1,"t":0,"n":"S","v":0,"m":[256]}])",
         "error: invalid value: integer `256`, expected u8 at line 1 column 36"},
        {R"([{"i":1,"t":0,"n":"S","v":0,"e":[{"m":1,"st":0,"et":1,"a":1,"t":1,"v":0}]}])",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 59"},
        {R"([{"i":1,"t":0,"n":"S","v":0,"m":null}])",
         "error: invalid type: null, expected a sequence at line 1 column 36"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(outcome(body), expected) << body;
}

}  // namespace
