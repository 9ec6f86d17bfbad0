/*
 * Pins the exact text of file and console lines for fixed times. A table feeds each record to both
 * formatters without highlighting; two further tests look at the escape sequences that
 * highlighting adds.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "commons/logger/line_format.hpp"

namespace {

using commons::logger::format_console_line;
using commons::logger::format_file_line;
using commons::logger::Level;
using commons::logger::Record;

std::tm at(int year, int month, int day, int hour, int minute, int second) {
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// One record with both expected lines; the console line differs by the target in brackets.
struct LineCase {
    Level level;
    const char* target;
    const char* message;
    std::tm time;
    const char* file_line;
    const char* console_line;
};

class LineFormat : public testing::TestWithParam<LineCase> {};

TEST_P(LineFormat, FileAndConsoleLinesAreExact) {
    const auto& c = GetParam();
    Record record{c.level, c.target, c.message};
    EXPECT_EQ(format_file_line(record, c.time), c.file_line);
    EXPECT_EQ(format_console_line(record, c.time, false), c.console_line);
}

// Level names are padded to five characters inside the brackets, years are cut to two digits, and
// an empty message still leaves the space before the line end.
INSTANTIATE_TEST_SUITE_P(
    Table, LineFormat,
    testing::Values(LineCase{Level::Info, "qnly_app", "message", at(2026, 12, 14, 14, 3, 7),
                             "14:03:07 12/14/26 [INFO ] message\n",
                             "14:03:07 12/14/26 [INFO ][qnly_app] message\n"},
                    LineCase{Level::Debug, "qnly::settings", "message", at(2026, 12, 14, 14, 3, 7),
                             "14:03:07 12/14/26 [DEBUG] message\n",
                             "14:03:07 12/14/26 [DEBUG][qnly::settings] message\n"},
                    LineCase{Level::Warn, "commons", "w", at(2000, 1, 2, 0, 0, 0),
                             "00:00:00 01/02/00 [WARN ] w\n", "00:00:00 01/02/00 [WARN ][commons] w\n"},
                    LineCase{Level::Error, "qulang::vm", "", at(1999, 10, 31, 23, 59, 59),
                             "23:59:59 10/31/99 [ERROR] \n", "23:59:59 10/31/99 [ERROR][qulang::vm] \n"},
                    // a multi-line message is one record: it is written as it is
                    LineCase{Level::Trace, "qnly", "a\nb", at(2031, 7, 4, 9, 5, 1),
                             "09:05:01 07/04/31 [TRACE] a\nb\n", "09:05:01 07/04/31 [TRACE][qnly] a\nb\n"}));

TEST(LineFormat, HighlightColoursOnlyTheLevelAndKeepsThePadding) {
    Record record{Level::Info, "qnly", "hello"};
    std::string line = format_console_line(record, at(2026, 12, 14, 14, 3, 7), true);
    // The reset comes before the padding space, so the padding counts the four letters of INFO and
    // not the escape bytes.
    EXPECT_EQ(line, "14:03:07 12/14/26 [\x1b[32mINFO\x1b[0m ][qnly] hello\n");
    // files are never coloured
    EXPECT_EQ(format_file_line(record, at(2026, 12, 14, 14, 3, 7)).find('\x1b'), std::string::npos);
}

TEST(LineFormat, EveryLevelHasItsOwnColour) {
    std::string seen;
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        std::string line = format_console_line({level, "t", "m"}, at(2026, 1, 1, 0, 0, 0), true);
        auto start = line.find('\x1b');
        ASSERT_NE(start, std::string::npos);
        // Cuts from the escape up to the first `m` after it, which for Info gives the escape
        // followed by `[32`.
        std::string colour = line.substr(start, line.find('m', start) - start);
        // The `;` closes each stored code, so one that is just the beginning of a longer one isn't
        // taken for a repeat.
        EXPECT_EQ(seen.find(colour + ";"), std::string::npos) << "colour repeated: " << colour.substr(1);
        seen += colour + ";";
    }
}

}  // namespace
