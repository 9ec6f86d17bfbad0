/*
 * Checks size-based log rolling against real files in a temporary directory. The fixture builds a
 * fixed-window roller from a name pattern and hands it to an appender writing `quenoly.log`; the
 * tests then append lines and inspect the names, contents and permissions left on disk. A line is
 * written first and the size compared afterwards, so the line that crosses the limit ends up in
 * the rolled file. Index 0 is the newest rolled file, and the roll that overfills the window drops
 * the oldest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commons/logger/rolling_file.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::logger::FixedWindowRoller;
using commons::logger::RollingFileAppender;

// Reads in binary so that sizes and newlines compare byte for byte. A file that cannot be opened
// also gives an empty string, so an expected "" proves nothing about existence unless the names
// are checked too.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns bare names in a sorted set, since directory iteration has no fixed order. Subdirectories
// are not entered.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class RollingFile : public testing::Test {
  protected:
    // Uses EXPECT rather than ASSERT because googletest's fatal assertions need a function
    // returning void. The roller is moved into the appender, and the result is shared so writer
    // threads can use one appender.
    std::shared_ptr<RollingFileAppender> open(std::uint64_t limit, std::uint32_t count) {
        auto roller = FixedWindowRoller::build((dir_ / "quenoly-{}.log").string(), 0, count);
        EXPECT_TRUE(roller.has_value());
        auto appender = RollingFileAppender::open(dir_ / "quenoly.log", limit, std::move(*roller));
        EXPECT_TRUE(appender.has_value()) << appender.error().message();
        return *appender;
    }

    // Must stay declared before `dir_`, whose initializer calls it: members are initialized in
    // declaration order.
    testkit::support::TempDir temp_{"qnly-roll"};
    fs::path dir_ = temp_.path();
};

TEST(FixedWindowRoller, RefusesAPatternWithoutTheIndexSlot) {
    // With no slot, all indexes would name the same file, so the pattern is refused when the
    // roller is built and not at the first roll.
    auto roller = FixedWindowRoller::build("/tmp/quenoly.log", 0, 5);
    ASSERT_FALSE(roller.has_value());
    EXPECT_EQ(roller.error().message(), "pattern does not contain `{}`");
}

TEST(FixedWindowRoller, PutsTheIndexInTheSlot) {
    auto roller = FixedWindowRoller::build("/logs/quenoly-{}.log", 0, 5);
    ASSERT_TRUE(roller.has_value());
    EXPECT_EQ(roller->path_for(0), fs::path("/logs/quenoly-0.log"));
    // A window of five starting at 0 ends at index 4.
    EXPECT_EQ(roller->path_for(4), fs::path("/logs/quenoly-4.log"));
}

TEST_F(RollingFile, RollsPastTheLimitKeepingNewestAtIndexZero) {
    // each line is 10 bytes; limit 25 means a roll after every third line
    auto appender = open(25, 5);
    // Writes 18 lines, A to R, as six groups of three: each group reaches 30 bytes, which is over
    // 25.
    for (int i = 0; i < 6 * 3; ++i) appender->append_line(std::string("line ") + char('A' + i) + "___\n");
    // six rolls with a window of five: the first roll's file is gone
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"quenoly.log", "quenoly-0.log", "quenoly-1.log",
                                                     "quenoly-2.log", "quenoly-3.log", "quenoly-4.log"}));
    // The sixth roll came right after line R, so the active file has already been created again
    // and is still empty.
    EXPECT_EQ(read_file(dir_ / "quenoly.log"), "");
    EXPECT_EQ(read_file(dir_ / "quenoly-0.log"), "line P___\nline Q___\nline R___\n");
    EXPECT_EQ(read_file(dir_ / "quenoly-1.log"), "line M___\nline N___\nline O___\n");
    // The oldest survivor is the second group, D to F; the first group, A to C, was pushed out by
    // the sixth roll.
    EXPECT_EQ(read_file(dir_ / "quenoly-4.log"), "line D___\nline E___\nline F___\n");
}

TEST_F(RollingFile, AtTheLimitExactlyDoesNotRoll) {
    auto appender = open(20, 5);
    // Two lines of 10 bytes make exactly 20. The comparison is strictly greater, so the file
    // stays.
    appender->append_line("123456789\n");
    appender->append_line("123456789\n");
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"quenoly.log"}));
    // Two more bytes make 22, over 20, and the roll takes this line along.
    appender->append_line("x\n");
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"quenoly.log", "quenoly-0.log"}));
    EXPECT_EQ(read_file(dir_ / "quenoly-0.log"), "123456789\n123456789\nx\n");
}

TEST_F(RollingFile, AppendsToAnExistingFileAndCountsItsSize) {
    { std::ofstream(dir_ / "quenoly.log") << "earlier run\n"; }
    // The 12 bytes already there count from the start: adding the 4 of "now\n" gives 16, over 15,
    // so a single short line rolls the file.
    auto appender = open(15, 5);
    appender->append_line("now\n");
    EXPECT_EQ(read_file(dir_ / "quenoly-0.log"), "earlier run\nnow\n");
    EXPECT_FALSE(fs::exists(dir_ / "quenoly-1.log"));
}

TEST_F(RollingFile, CreatesTheMissingDirectoryWithParents) {
    auto roller = FixedWindowRoller::build((dir_ / "a/b/quenoly-{}.log").string(), 0, 5);
    ASSERT_TRUE(roller.has_value());
    // Neither `a` nor `a/b` exists yet. Opening creates both and the log file itself, before a
    // line is written.
    auto appender = RollingFileAppender::open(dir_ / "a" / "b" / "quenoly.log", 100, std::move(*roller));
    ASSERT_TRUE(appender.has_value());
    EXPECT_TRUE(fs::exists(dir_ / "a" / "b" / "quenoly.log"));
}

TEST_F(RollingFile, TheDirectoryAndEveryLogFileArePrivateWhateverTheMask) {
    // With mask 022, default creation modes would give group and others read access, so the
    // private modes checked below must be set explicitly. The mask belongs to the whole process,
    // hence the restore after opening.
    const mode_t old_mask = ::umask(022);
    auto roller = FixedWindowRoller::build((dir_ / "logs/quenoly-{}.log").string(), 0, 2);
    ASSERT_TRUE(roller.has_value());
    auto appender = RollingFileAppender::open(dir_ / "logs" / "quenoly.log", 10, std::move(*roller));
    ::umask(old_mask);
    ASSERT_TRUE(appender.has_value()) << appender.error().message();
    (*appender)->append_line("a line past the limit\n");
    // The 22-byte line exceeds the limit of 10, so both a rolled file and a newly created active
    // file exist to be checked.
    const auto file_mode = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(dir_ / "logs").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_ / "logs" / "quenoly.log").permissions(), file_mode);
    EXPECT_EQ(fs::status(dir_ / "logs" / "quenoly-0.log").permissions(), file_mode);
}

TEST_F(RollingFile, AFileInPlaceOfTheDirectoryFailsWithTheIoText) {
    { std::ofstream(dir_ / "logs") << "x"; }
    auto roller = FixedWindowRoller::build((dir_ / "logs/quenoly-{}.log").string(), 0, 5);
    // Building the roller succeeds even here; the blocked path only shows when the appender is
    // opened.
    ASSERT_TRUE(roller.has_value());
    auto appender = RollingFileAppender::open(dir_ / "logs" / "quenoly.log", 100, std::move(*roller));
    ASSERT_FALSE(appender.has_value());
    // Only checks that there is a text, as its wording comes from the system.
    EXPECT_FALSE(appender.error().message().empty());
}

TEST_F(RollingFile, ConcurrentWritersNeverSplitALine) {
    auto appender = open(4096, 5);
    constexpr int kThreads = 4, kLines = 500;
    {
        // The inner scope matters: `std::jthread` joins in its destructor, so all writers are done
        // before the files are read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop changes it while earlier threads run.
            writers.emplace_back([&, t] {
                std::string line =
                    "writer " + std::to_string(t) + " " + std::string(40, char('a' + t)) + "\n";
                for (int i = 0; i < kLines; ++i) appender->append_line(line);
            });
        }
    }
    int lines = 0;
    for (const auto& name : names_in(dir_)) {
        std::istringstream in(read_file(dir_ / name));
        for (std::string line; std::getline(in, line); ++lines) {
            // Seven characters of "writer ", one digit, a space and 40 letters make 49 without the
            // newline. Being fatal, this check also keeps `back()` from running on an empty line.
            ASSERT_EQ(line.size(), 49u) << name << ": " << line;
            char fill = line.back();
            // Rebuilds the line from its last letter: 'c' means writer 2, so a mix of two writers'
            // text would not match.
            EXPECT_EQ(line, "writer " + std::to_string(fill - 'a') + " " + std::string(40, fill));
        }
    }
    // 4 * 500 * 50 bytes is about 100 KB: far more than five rolled files of 4 KB
    // hold, so only the newest lines survive, but every surviving line is whole.
    EXPECT_GT(lines, 0);
    // The active file plus the full window of five. At 50 bytes a line, a file rolls after 82
    // lines (4100 bytes), so 2000 lines cause 24 rolls.
    EXPECT_EQ(names_in(dir_).size(), 6u);
}

}  // namespace
