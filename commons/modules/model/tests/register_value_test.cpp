/*
 * Pins the text rule that register and configuration values share, and how a register value looks
 * in JSON and in debug output. The text cases run through from_text, which turns success and
 * failure into one string so that a single table can hold both. The JSON cases expect the same
 * parser messages with a position added, so a change to the parser's wording shows up in both
 * tests.
 */
#include "commons/modules/model/register_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = commons::json;
namespace model = commons::modules::model;

struct TextCase {
    std::string text;
    std::string outcome;  // the value's text, or "error: " and the parser's text
};

// V must offer a static try_from whose result holds either a value with to_string or an error with
// message, so one table can serve both value types.
template <class V>
std::string from_text(const std::string& text) {
    auto v = V::try_from(text);
    return v ? v->to_string() : "error: " + v.error().message();
}

TEST(RegisterValue, FromTextTakesOneSignThenDigitsOnly) {
    // Output is normalised, not echoed: "007" comes back as "7" and "-0" as "0". Both 64-bit
    // limits are accepted, and one step past either gives its own message, too large or too small.
    const TextCase cases[] = {
        {"12", "12"},
        {"+12", "12"},
        {"-0", "0"},
        {"-40", "-40"},
        {"007", "7"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"", "error: cannot parse integer from empty string"},
        {" 1", "error: invalid digit found in string"},
        {"1 ", "error: invalid digit found in string"},
        {"+", "error: invalid digit found in string"},
        {"-", "error: invalid digit found in string"},
        {"+-1", "error: invalid digit found in string"},
        {"1.0", "error: invalid digit found in string"},
        {"0x10", "error: invalid digit found in string"},
        {"9223372036854775808", "error: number too large to fit in target type"},
        {"-9223372036854775809", "error: number too small to fit in target type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_text<model::RegisterValue>(c.text), c.outcome) << '"' << c.text << '"';
        // A configuration value follows exactly the same rule.
        EXPECT_EQ(from_text<model::ConfigValue>(c.text), c.outcome) << '"' << c.text << '"';
    }
}

TEST(RegisterValue, JsonIsAStringHoldingTheText) {
    EXPECT_EQ(json::write_text(model::RegisterValue{12}), R"("12")");
    EXPECT_EQ(json::write_text(model::RegisterValue{-5}), R"("-5")");
    EXPECT_EQ(json::read_text<model::RegisterValue>(R"("+12")").value(), model::RegisterValue{12});
    EXPECT_EQ(json::read_text<model::RegisterValue>(R"("-9223372036854775808")").value().value,
              std::numeric_limits<std::int64_t>::min());

    // A bare number or null is refused for its type before its text is parsed. The column is that
    // of the last character read: 19 digits and two quotes end at column 21.
    const std::pair<std::string, std::string> refused[] = {
        {"12", "invalid type: integer `12`, expected a string at line 1 column 2"},
        {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
        {"null", "invalid type: null, expected a string at line 1 column 4"},
        {R"("")", "cannot parse integer from empty string at line 1 column 2"},
        {R"(" 1")", "invalid digit found in string at line 1 column 4"},
        {R"("9223372036854775808")", "number too large to fit in target type at line 1 column 21"},
    };
    for (const auto& [text, error] : refused) {
        auto r = json::read_text<model::RegisterValue>(text);
        // Stops here on an unexpected success, because the next line needs a result that holds an
        // error.
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), error) << text;
    }
}

TEST(RegisterValue, DebugForms) {
    EXPECT_EQ(json::debug(model::RegisterValue{-5}), "RegisterValue(-5)");
    EXPECT_EQ(json::debug(model::ConfigValue{7}), "ConfigValue(7)");
}

}  // namespace
