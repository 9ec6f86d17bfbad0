/*
 * Checks the reading of mode lists by comparing text with text: outcome() reads a body and writes
 * the result back as JSON, or gives the error message. One table thus covers both good and bad
 * bodies.
 */
#include "commons/logic_config/modes/operation_mode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = commons::json;
using commons::logic_config::modes::read_operation_modes;

std::string outcome(std::string_view body) {
    auto r = read_operation_modes(body);
    if (!r) return "error: " + r.error().message();
    return json::write_text(*r);
}

TEST(OperationModeRecord, ListsOfModes) {
    // The first case shows that unknown keys are dropped and keys are written in a fixed order,
    // while the list keeps its own. Error columns count from 1 and point at the last character
    // read: 256 fills columns 23 to 25.
    const std::pair<std::string, std::string> cases[] = {
        {R"([{"n":"Away","x":[1],"i":2},{"i":0,"n":"Home"}])", R"([{"i":2,"n":"Away"},{"i":0,"n":"Home"}])"},
        {"[]", "[]"},
        {R"([{"i":255,"n":"a"}])", R"([{"i":255,"n":"a"}])"},
        {R"([{"i":1,"n":"a"},{"i":256,"n":"b"}])",
         "error: invalid value: integer `256`, expected u8 at line 1 column 25"},
        {R"([{"i":-1,"n":"a"}])", "error: invalid value: integer `-1`, expected u8 at line 1 column 8"},
        {R"([{"i":1.0,"n":"a"}])",
         "error: invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
        {R"([{"i":1}])", "error: missing field `n` at line 1 column 8"},
        {R"([{"i":1,"n":"a","n":"b"}])", "error: duplicate field `n` at line 1 column 19"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(outcome(body), expected) << body;
}

}  // namespace
