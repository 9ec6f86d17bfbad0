/*
 * Checks reading a whole time-zone list by writing the result back as JSON, which shows that
 * fields come out in table order and unknown keys are dropped.
 */
#include "commons/modules/timezones/timezone.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = commons::json;
using commons::modules::timezones::read_timezones;

std::string outcome(std::string_view body) {
    auto r = read_timezones(body);
    if (!r) return "error: " + r.error().message();
    return json::write_text(*r);
}

TEST(TimezoneRecord, ListsOfTimezones) {
    // Columns count through the whole body, not within one record: the `-1` of the second record
    // ends at column 24. That record fails the list although the first is valid.
    const std::pair<std::string, std::string> cases[] = {
        {R"([{"n":"Europe/Warsaw","i":4294967295,"o":1}])", R"([{"i":4294967295,"n":"Europe/Warsaw"}])"},
        {"[]", "[]"},
        {R"([{"i":1,"n":"a"},{"i":-1,"n":"b"}])",
         "error: invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"([{"i":1}])", "error: missing field `n` at line 1 column 8"},
        {R"([{"i":1,"i":2,"n":"a"}])", "error: duplicate field `i` at line 1 column 11"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(outcome(body), expected) << body;
}

}  // namespace
