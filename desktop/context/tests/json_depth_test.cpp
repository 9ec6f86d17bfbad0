/*
 * Pins how nesting is counted: an array or object adds one level even when empty, scalars add
 * none, and a depth equal to the limit still passes.
 */
#include "desktop/context/json_depth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commons/json/value.hpp"

namespace qnly::context {
namespace {

TEST(JsonDepth, CountsNestedArraysAndObjects) {
    struct Case {
        const char* text;
        std::size_t limit;
        bool deeper;
    };
    // The text {"a": [1, {"b": []}]} opens object, array, object, array, so it is 4 deep: within
    // limit 4, beyond limit 3. Brackets inside a string are not nesting.
    const Case cases[] = {
        {"1", 0, false},
        {R"("[[[[")", 0, false},
        {"[]", 0, true},
        {"[]", 1, false},
        {R"({"a": [1, {"b": []}]})", 4, false},
        {R"({"a": [1, {"b": []}]})", 3, true},
        {R"([[1], [[2]], 3])", 3, false},
        {R"([[1], [[2]], 3])", 2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nested_deeper_than(*commons::json::parse(c.text), c.limit), c.deeper) << c.text;
}

TEST(JsonDepth, TheDefaultLimitIsTheCommandsOwn) {
    // Built in the backend: the parser itself stops deeper text.
    auto nested = [](std::size_t depth) {
        commons::json::Value v = commons::json::Value::array();
        // Starts at 1 because the empty array is already one level: nested(3) wraps it twice and
        // gives [[[]]].
        for (std::size_t i = 1; i < depth; ++i) v = commons::json::Value::array({std::move(v)});
        return v;
    };
    EXPECT_FALSE(nested_deeper_than(nested(kMaxJsonDepth)));
    EXPECT_TRUE(nested_deeper_than(nested(kMaxJsonDepth + 1)));
}

}  // namespace
}  // namespace qnly::context
