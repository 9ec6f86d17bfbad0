/*
 * Drives the logger through real files in a temporary directory and, in one test, through captured
 * standard output. Many tests install a configuration, log through the macros and read the file
 * back with `file_messages`, which also checks the head of each line; others build a configuration
 * and query it directly. The installed logger is process-wide, so the fixture resets it before and
 * after each of its tests, and these can't run side by side in one process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace commons::logger;

const std::vector<std::string> kAppTargets = {"qnly", "qnly_app", "commons", "qulang"};

// A missing file gives an empty list. getline drops the line end, and a last line without one is
// still returned.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The messages of file lines, after checking each line's head.
std::vector<std::string> file_messages(const fs::path& p) {
    static const std::regex head(
        R"(^\d\d:\d\d:\d\d \d\d/\d\d/\d\d \[(ERROR|WARN |INFO |DEBUG|TRACE)\] (.*)$)");
    std::vector<std::string> out;
    for (const auto& line : lines_of(p)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, head)) << line;
        // After a mismatch the group is empty and the test goes on, so the list keeps one entry
        // per line.
        out.push_back(m[2]);
    }
    return out;
}

class Logging : public testing::Test {
  protected:
    void SetUp() override {
        reset_logger_for_tests();
        logs_ = dir_ / "logs";
    }
    void TearDown() override { reset_logger_for_tests(); }

    LoggerHandle install(const LoggerOptions& options,
                         const std::vector<std::string>& targets = kAppTargets) {
        auto handle = setup_with_options(options, targets);
        EXPECT_TRUE(handle.has_value()) << handle.error().message();
        return *handle;
    }

    testkit::support::TempDir temp_{"qnly-logger"};
    fs::path dir_ = temp_.path();
    fs::path logs_;
};

// Chaining from `first` shows that each call returns a copy: `first` keeps `/a`, and the original
// keeps no directory.
TEST(LoggerOptions, DefaultsAndWithLogsDir) {
    LoggerOptions options;
    EXPECT_EQ(options.level, Level::Info);
    EXPECT_FALSE(options.logs_dir.has_value());
    EXPECT_EQ(options.file_size_limit, 52'428'800u);
    EXPECT_EQ(options.file_count, 5u);
    auto first = options.with_logs_dir("/a");
    auto second = first.with_logs_dir("/b");
    EXPECT_EQ(first.logs_dir, std::optional<fs::path>("/a"));
    EXPECT_EQ(second.logs_dir, std::optional<fs::path>("/b"));
    EXPECT_FALSE(options.logs_dir.has_value());
}

TEST_F(Logging, BuildingCreatesTheLogFileAndItsDirectoryButInstallsNothing) {
    auto config = create_logger_config(LoggerOptions{}.with_logs_dir(logs_), kAppTargets);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_TRUE(fs::is_regular_file(logs_ / "quenoly.log"));
    EXPECT_FALSE(has_sink());
}

// The first five targets equal a listed name or continue it with `::`. `qnlyx` continues with a
// letter and `qnly:settings` with a single colon, `hyper::client` has no logger, and the empty
// target starts with none of the names.
TEST_F(Logging, RecordsFollowTargetFamilies) {
    install(LoggerOptions{}.with_logs_dir(logs_));
    QLOG_INFO("qnly", "own family root");
    QLOG_INFO("qnly::settings", "nested module");
    QLOG_INFO("qnly_app", "executable");
    QLOG_INFO("commons::storage::sqlite", "core");
    QLOG_INFO("qulang::vm", "script wrapper");
    QLOG_INFO("qnlyx", "look-alike");
    QLOG_INFO("qnly:settings", "one colon");
    QLOG_INFO("hyper::client", "framework");
    QLOG_INFO("", "empty target");
    EXPECT_EQ(file_messages(logs_ / "quenoly.log"),
              (std::vector<std::string>{"own family root", "nested module", "executable", "core",
                                        "script wrapper"}));
}

// Asks the configuration directly, without installing it. With `qnly` alone, `qnly_app` is refused
// because `_app` follows the name; in the full target list it has a logger of its own.
TEST_F(Logging, QnlyDoesNotCoverQnlyApp) {
    auto config = create_logger_config(LoggerOptions{}.with_logs_dir(logs_), {"qnly"});
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->enabled(Level::Info, "qnly"));
    EXPECT_TRUE(config->enabled(Level::Info, "qnly::session"));
    EXPECT_FALSE(config->enabled(Level::Info, "qnly_app"));
    EXPECT_FALSE(config->enabled(Level::Info, "qnly:"));
    EXPECT_FALSE(config->enabled(Level::Info, "qnl"));
    EXPECT_FALSE(config->enabled(Level::Off, "qnly"));
}

TEST_F(Logging, ATargetGivenTwiceYieldsOneLoggerAndOneLine) {
    auto config = create_logger_config(LoggerOptions{}.with_logs_dir(logs_), {"qnly", "commons", "qnly"});
    ASSERT_TRUE(config.has_value());
    // The names come out in map order, so `commons` is first although `qnly` was given first.
    EXPECT_EQ(config->logger_names(), (std::vector<std::string>{"commons", "qnly"}));
    install(LoggerOptions{}.with_logs_dir(logs_), {"qnly", "qnly"});
    QLOG_WARN("qnly::x", "once");
    EXPECT_EQ(file_messages(logs_ / "quenoly.log"), std::vector<std::string>{"once"});
}

TEST_F(Logging, NestedTargetsStillWriteEachRecordOnce) {
    // Both loggers cover the target, but the closest one decides and there is one appender, so one
    // line is written.
    install(LoggerOptions{}.with_logs_dir(logs_), {"qnly", "qnly::settings"});
    QLOG_INFO("qnly::settings::env", "nested twice");
    EXPECT_EQ(file_messages(logs_ / "quenoly.log"), std::vector<std::string>{"nested twice"});
}

TEST_F(Logging, LevelChangeThroughTheHandleNeedsNoRestart) {
    LoggerOptions options = LoggerOptions{}.with_logs_dir(logs_);
    LoggerHandle handle = install(options);
    QLOG_DEBUG("qnly::settings", "dropped at info");
    QLOG_INFO("qnly::settings", "kept at info");

    LoggerOptions debug = options;
    debug.level = Level::Debug;
    // This opens the same file a second time; appending keeps what the first configuration wrote,
    // so the file ends with lines from both.
    auto config = create_logger_config(debug, kAppTargets);
    ASSERT_TRUE(config.has_value());
    LoggerHandle copy = handle;  // copies share the installed logging
    copy.set_config(std::move(*config));
    QLOG_DEBUG("qnly::settings", "kept at debug");
    QLOG_TRACE("qnly::settings", "dropped at debug");

    auto off = options;
    off.level = Level::Off;
    handle.set_config(*create_logger_config(off, kAppTargets));
    QLOG_ERROR("qnly", "dropped when off");

    EXPECT_EQ(file_messages(logs_ / "quenoly.log"),
              (std::vector<std::string>{"kept at info", "kept at debug"}));
    auto lines = lines_of(logs_ / "quenoly.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" [INFO ] kept at info"), std::string::npos);
    EXPECT_NE(lines[1].find(" [DEBUG] kept at debug"), std::string::npos);
}

TEST_F(Logging, InstallingTwiceFails) {
    install(LoggerOptions{}.with_logs_dir(logs_));
    auto second = setup_with_options(LoggerOptions{}.with_logs_dir(logs_), kAppTargets);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "a process-wide logger is already installed");
}

TEST_F(Logging, AFailedSetupInstallsNothing) {
    { std::ofstream(logs_.string()) << "a file named logs"; }
    // A regular file stands where the directory should be, so building fails before the installing
    // step and the flag stays clear for the next setup.
    auto handle = setup_with_options(LoggerOptions{}.with_logs_dir(logs_), kAppTargets);
    ASSERT_FALSE(handle.has_value());
    EXPECT_FALSE(has_sink());
    // and a later setup may still succeed
    install(LoggerOptions{}.with_logs_dir(dir_ / "other"));
}

struct BadOptionsCase {
    const char* name;
    std::string logs_dir;
    std::vector<std::string> targets;
    std::string error;
};

class LoggerConfigErrors : public Logging, public testing::WithParamInterface<BadOptionsCase> {};

TEST_P(LoggerConfigErrors, FailWithTheirText) {
    const auto& c = GetParam();
    // A case that leaves `logs_dir` empty gets the usual directory, which can be created, so that
    // its target names are what fails.
    fs::path logs = c.logs_dir.empty() ? logs_ : dir_ / c.logs_dir;
    auto config = create_logger_config(LoggerOptions{}.with_logs_dir(logs), c.targets);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message(), c.error);
}

// The byte 0xFF can't occur in UTF-8, and 0xC0 0xAF is a two-byte form of `/`, which UTF-8 forbids
// as overlong. Both report the pattern because it is checked before the log file path.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerConfigErrors,
    testing::Values(BadOptionsCase{"NotUtf8", "logs\xff", kAppTargets, "unable to build a logger pattern"},
                    BadOptionsCase{"Overlong", "logs\xc0\xaf", kAppTargets,
                                   "unable to build a logger pattern"},
                    BadOptionsCase{"EmptyTarget", "", {"qnly", ""}, "invalid logger name ``"},
                    BadOptionsCase{"TrailingSeparator", "", {"qnly::"}, "invalid logger name `qnly::`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Logging, AFileNamedLogsFailsWithTheIoErrorText) {
    { std::ofstream(logs_.string()) << "a file named logs"; }
    auto config = create_logger_config(LoggerOptions{}.with_logs_dir(logs_), kAppTargets);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(Logging, Utf8DirectoriesAreFine) {
    auto config = create_logger_config(LoggerOptions{}.with_logs_dir(dir_ / "dzienniki-żółw"), kAppTargets);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_TRUE(fs::exists(dir_ / "dzienniki-żółw" / "quenoly.log"));
}

TEST_F(Logging, FilesRollWithASmallLimit) {
    LoggerOptions options = LoggerOptions{}.with_logs_dir(logs_);
    // Each line is 78 bytes: 26 for the head, 51 for the message and 1 for the line end. Three
    // lines make 234, which passes 200, so every third record rolls the file.
    options.file_size_limit = 200;
    install(options);
    for (int i = 0; i < 100; ++i) QLOG_INFO("qnly", "record {:03} {}", i, std::string(40, '.'));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(logs_)) names.insert(e.path().filename().string());
    // The first 99 records cause 33 rolls, of which the window keeps the last five files; the
    // active file holds record 099 alone.
    EXPECT_EQ(names, (std::set<std::string>{"quenoly.log", "quenoly-0.log", "quenoly-1.log", "quenoly-2.log",
                                            "quenoly-3.log", "quenoly-4.log"}));
    // newest first: the last record is in the active file or in quenoly-0.log, and
    // each rolled file holds records older than the one below it
    std::vector<std::string> all;
    for (const char* name : {"quenoly-4.log", "quenoly-3.log", "quenoly-2.log", "quenoly-1.log",
                             "quenoly-0.log", "quenoly.log"}) {
        // Skips `record ` to take the three digits; their zero padding makes text order equal to
        // numeric order.
        for (auto& m : file_messages(logs_ / name)) all.push_back(m.substr(7, 3));
    }
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.back(), "099");
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(Logging, RecordsStayWholeWhileTheConfigurationIsReplaced) {
    LoggerOptions info = LoggerOptions{}.with_logs_dir(logs_);
    LoggerOptions debug = info;
    debug.level = Level::Debug;
    LoggerHandle handle = install(info);
    std::atomic<bool> done{false};
    // Swaps between Info and Debug without pause until `done` is set. Each pass opens the same
    // file anew, so several appenders may be writing to it at once.
    std::jthread swapper([&] {
        for (int i = 0; !done; ++i) {
            auto next = create_logger_config(i % 2 ? info : debug, kAppTargets);
            ASSERT_TRUE(next.has_value());
            handle.set_config(std::move(*next));
        }
    });
    {
        // Leaving this block joins the writers, so `done` is set after their last record.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < 300; ++i)
                    QLOG_INFO("commons::w", "writer {} {}", t, std::string(60, char('a' + t)));
            });
        }
    }
    done = true;
    swapper.join();
    // Info passes in both configurations: nothing lost, nothing torn
    auto messages = file_messages(logs_ / "quenoly.log");
    // Four writers with 300 records each. At 96 bytes a line the file stays near 115 kB, far below
    // the default limit, so nothing is rolled away.
    EXPECT_EQ(messages.size(), 1200u);
    for (const auto& m : messages) {
        // `writer 2 ` takes 9 characters and the fill 60. The digit at position 7 gives the letter
        // expected: 2 means `c`.
        ASSERT_EQ(m.size(), 69u) << m;
        EXPECT_EQ(m.substr(9), std::string(60, char('a' + (m[7] - '0'))));
    }
}

TEST_F(Logging, WithoutALogsDirectoryLinesGoToStandardOutputWithTheTarget) {
    // Capturing starts before the install because the console appender tests standard output when
    // it is built; redirected, it writes no colour codes.
    testing::internal::CaptureStdout();
    {
        install(LoggerOptions{});
        QLOG_DEBUG("qnly::settings", "too detailed");
        QLOG_INFO("qnly::settings", "to the console");
        QLOG_INFO("hyper", "foreign");
        reset_logger_for_tests();
    }
    std::string out = testing::internal::GetCapturedStdout();
    static const std::regex line(
        R"(^\d\d:\d\d:\d\d \d\d/\d\d/\d\d \[INFO \]\[qnly::settings\] to the console\n$)");
    // The whole output must be this one line, which also shows that the debug record and the
    // foreign target were dropped.
    EXPECT_TRUE(std::regex_match(out, line)) << out;
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
