/*
 * Checks the parser, the writer and the JSON hooks of DateTime with tables of texts and expected
 * instants or messages. The accepted and refused texts exercise parsing alone, the writer's table
 * also reads its own output back, and the last test goes through the JSON layer to see the error
 * positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/datetime/date_time.hpp"

namespace {

using commons::datetime::DateTime;

TEST(DateTimeParse, OffsetsAndSeparatorsGiveTheSameInstantInUtc) {
    struct Case {
        std::string text;
        DateTime at;
    };
    // The offset rows reach the epoch from both sides of UTC. The ten-digit fraction loses its
    // last digit, and the +23:59 row moves midnight of 2000-01-01 back to 00:01:00 on the day
    // before.
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", {0, 0}},
        {"1970-01-01t00:00:00z", {0, 0}},
        {"1970-01-01 01:00:00+01:00", {0, 0}},
        {"1969-12-31T23:00:00-01:00", {0, 0}},
        {"1969-12-31T23:59:59.999999999Z", {-1, 999'999'999}},
        {"2024-02-29T12:00:00.5Z", {1709208000, 500'000'000}},
        {"2025-03-01T10:20:30.1234567891Z", {1740824430, 123'456'789}},
        {"2000-01-01T00:00:00+23:59", {946684800 - 23 * 3600 - 59 * 60, 0}},
    };
    for (const auto& c : cases) {
        auto t = DateTime::parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error().message();
        EXPECT_EQ(*t, c.at) << c.text;
    }
}

TEST(DateTimeParse, RefusedTextsNameWhatIsWrong) {
    struct Case {
        std::string text;
        std::string_view message;
    };
    // The first fault met decides the message. A text that stops early is too short, the one-digit
    // month fails on the "-" found where a digit is due, and a space before Z is invalid because a
    // zone must follow the seconds. The range rows are well formed and fail only on their numbers.
    const std::vector<Case> cases = {
        {"", commons::datetime::kDateTooShort},
        {"2024-03-01", commons::datetime::kDateTooShort},
        {"2024-03-01T10:00:00", commons::datetime::kDateTooShort},
        {"2024-03-01T10:00:00.", commons::datetime::kDateTooShort},
        {"2024-03-01T10:00:00+01", commons::datetime::kDateTooShort},
        {"2024-03-01X10:00:00Z", commons::datetime::kDateInvalid},
        {"2024-3-01T10:00:00Z", commons::datetime::kDateInvalid},
        {"2024-03-01T10:00:00.xZ", commons::datetime::kDateInvalid},
        {"2024-03-01T10:00:00 Z", commons::datetime::kDateInvalid},
        {"2024-03-01T10:00:00Zz", commons::datetime::kDateTrailing},
        {"2024-03-01T10:00:00+01:00 ", commons::datetime::kDateTrailing},
        {"2023-02-29T10:00:00Z", commons::datetime::kDateOutOfRange},
        {"2024-13-01T10:00:00Z", commons::datetime::kDateOutOfRange},
        {"2024-03-01T24:00:00Z", commons::datetime::kDateOutOfRange},
        {"2024-03-01T10:00:60Z", commons::datetime::kDateOutOfRange},
        {"2024-03-01T10:00:00+24:00", commons::datetime::kDateOutOfRange},
    };
    for (const auto& c : cases) {
        auto t = DateTime::parse_rfc3339(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().message(), c.message) << c.text;
    }
}

TEST(DateTimeText, ZAndTheFewestFractionDigitsThatHoldIt) {
    struct Case {
        DateTime at;
        std::string text;
    };
    // The rows cover three, six and nine fraction digits and no fraction. The last two are the
    // first and last seconds of the four-digit years; the one in year 0 lies 719528 days before
    // 1970 and so takes the negative-era branch in both directions.
    const std::vector<Case> cases = {
        {{0, 0}, "1970-01-01T00:00:00Z"},
        {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
        {{1740824430, 250'000}, "2025-03-01T10:20:30.000250Z"},
        {{1740824430, 1}, "2025-03-01T10:20:30.000000001Z"},
        {{253402300799, 0}, "9999-12-31T23:59:59Z"},
        {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.at.rfc3339(), c.text);
        EXPECT_EQ(DateTime::parse_rfc3339(c.text), c.at) << c.text;
    }
}

TEST(DateTimeRecord, ReadsOnlyTextsAndWritesAndShowsTheUtcForm) {
    // The +02:00 offset is not kept: the value is written back as 10:00:00Z.
    auto read = commons::json::read_text<DateTime>(R"("2024-05-01T12:00:00+02:00")");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(commons::json::write_text(*read), R"("2024-05-01T10:00:00Z")");
    EXPECT_EQ(commons::json::debug(*read), "2024-05-01T10:00:00Z");

    auto number = commons::json::read_text<DateTime>("5");
    ASSERT_FALSE(number);
    EXPECT_EQ(
        number.error().message(),
        "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 1");
    // The parser's own message gains the place in the document. Column 12 is the closing quote of
    // the twelve-character JSON string.
    auto bad = commons::json::read_text<DateTime>(R"("2024-05-01")");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "premature end of input at line 1 column 12");
}

}  // namespace
