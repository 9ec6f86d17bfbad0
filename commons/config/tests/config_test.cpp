/*
 * Checks the directory derivation from injected environment maps and then the whole construction
 * against a temporary directory. The table-driven cases call project_data_dir alone and touch no
 * files; the fixture cases build a Config, look at what appeared on disk and compare the text
 * caught in a string stream instead of standard error. One case goes through the overload that
 * reads the real process environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "commons/config/config.hpp"
#include "testkit/support/env_scope.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::config::Config;
using commons::config::EnvLookup;

// The map is moved into the closure, so the lookup owns its variables and can outlive the call. A
// name missing from the map gives nullopt, while a name mapped to "" gives an empty string, which
// lets the table tell an unset variable from an empty one.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

class ConfigDirs : public testing::Test {
  protected:
    // Declared before root_, because members are initialised in declaration order and root_ takes
    // its value from temp_.path().
    testkit::support::TempDir temp_{"qnly-config"};
    fs::path root_ = temp_.path();
    std::ostringstream err_;
};

// One row of the table. The name becomes part of the test's name, so it has to be unique and free
// of spaces and punctuation; an expected value of nullopt means that no directory may be derived.
struct DataDirCase {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> expected;
};

class ProjectDataDir : public testing::TestWithParam<DataDirCase> {};

TEST_P(ProjectDataDir, FollowsTheBaseDirectoryRules) {
    const auto& c = GetParam();
    auto dir = commons::config::project_data_dir(env_of(c.vars));
    if (c.expected) {
        ASSERT_TRUE(dir.has_value());
        EXPECT_EQ(dir->string(), *c.expected);
    } else {
        // The streamed text is evaluated only when the expectation fails, that is when dir holds a
        // value, so the dereference never meets an empty optional.
        EXPECT_FALSE(dir.has_value()) << dir->string();
    }
}

// The rows pair each rule with its fallback: a relative or empty XDG_DATA_HOME gives way to HOME,
// and with no usable HOME either the result is nullopt. "home/u" lacks the leading slash and so
// counts as relative.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectDataDir,
    testing::Values(
        DataDirCase{"XdgWins", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/quenolyapp"},
        DataDirCase{"XdgAlone", {{"XDG_DATA_HOME", "/x/data"}}, "/x/data/quenolyapp"},
        DataDirCase{"HomeFallback", {{"HOME", "/home/u"}}, "/home/u/.local/share/quenolyapp"},
        DataDirCase{"RelativeXdgIgnored",
                    {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
                    "/home/u/.local/share/quenolyapp"},
        DataDirCase{"EmptyXdgIgnored",
                    {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
                    "/home/u/.local/share/quenolyapp"},
        DataDirCase{"Nothing", {}, std::nullopt},
        DataDirCase{"RelativeXdgNoHome", {{"XDG_DATA_HOME", "rel"}}, std::nullopt},
        DataDirCase{"EmptyHome", {{"HOME", ""}}, std::nullopt},
        DataDirCase{"RelativeHome", {{"HOME", "home/u"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The missing directory is returned as an error and not also printed, hence the empty stream.
TEST_F(ConfigDirs, WithoutADataDirectoryConstructionFails) {
    auto config = Config::new_project_dir_from_repo("https://lib.example/blocks.git", env_of({}), err_);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message(), "Unable to create application data directory");
    EXPECT_EQ(err_.str(), "");
}

// Neither "deep" nor "share" exists beforehand, so creating the logs directory has to make three
// levels above it. The two resources paths are only named, not made.
TEST_F(ConfigDirs, FirstRunCreatesOnlyTheLogsDirectoryWithItsParents) {
    const fs::path data = root_ / "deep" / "share" / "quenolyapp";
    auto config = Config::new_project_dir_from_repo(
        "https://lib.example/blocks.git", env_of({{"XDG_DATA_HOME", (root_ / "deep" / "share").string()}}),
        err_);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(err_.str(), "");
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    EXPECT_FALSE(fs::exists(data / "resources"));
    EXPECT_FALSE(fs::exists(data / "resources_tmp"));

    EXPECT_EQ(config->get_logs_dir(), data / "logs");
    EXPECT_EQ(config->get_storage_dir(), data);
    EXPECT_EQ(config->resources_dir(), data / "resources");
    EXPECT_EQ(config->resources_tmp_dir(), std::optional<fs::path>(data / "resources_tmp"));
    EXPECT_EQ(config->repo_url(), std::optional<std::string>("https://lib.example/blocks.git"));
    // named whether or not the library was ever cloned
    EXPECT_EQ(config->get_events_dir(), data / "resources" / "events");
}

TEST_F(ConfigDirs, TheCreatedDirectoriesArePrivateWhateverTheMask) {
    // With mask 022 a plain mkdir with mode 0777 would give 0755, so the exact 0700 expected below
    // shows that privacy does not come from the mask. The old mask is put back before the first
    // assertion, since a failing ASSERT returns at once and would leave the changed mask to later
    // tests.
    const mode_t old_mask = ::umask(022);
    auto config = Config::new_project_dir_from_repo(
        std::nullopt, env_of({{"XDG_DATA_HOME", (root_ / "new" / "share").string()}}), err_);
    ::umask(old_mask);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    // Each newly made level is checked, not just the last one; root_ is left out because it
    // existed before the call.
    for (const auto& dir : {root_ / "new", root_ / "new" / "share", root_ / "new" / "share" / "quenolyapp",
                            config->get_logs_dir()})
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all) << dir;
}

TEST_F(ConfigDirs, HomeFallbackUsesLocalShare) {
    auto config = Config::new_project_dir_from_repo(std::nullopt, env_of({{"HOME", root_.string()}}), err_);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->get_storage_dir(), root_ / ".local" / "share" / "quenolyapp");
    EXPECT_TRUE(fs::is_directory(root_ / ".local" / "share" / "quenolyapp" / "logs"));
}

TEST_F(ConfigDirs, WithoutARepositoryUrlNoneIsKept) {
    auto config =
        Config::new_project_dir_from_repo(std::nullopt, env_of({{"XDG_DATA_HOME", root_.string()}}), err_);
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->repo_url().has_value());
}

// The existence check is satisfied by a plain file, so no creation is tried, nothing is reported
// and the file stays as it was.
TEST_F(ConfigDirs, AFileNamedLogsCountsAsPresent) {
    fs::create_directories(root_ / "quenolyapp");
    { std::ofstream(root_ / "quenolyapp" / "logs") << "not a directory"; }
    auto config =
        Config::new_project_dir_from_repo(std::nullopt, env_of({{"XDG_DATA_HOME", root_.string()}}), err_);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(err_.str(), "");
    EXPECT_TRUE(fs::is_regular_file(config->get_logs_dir()));
}

// Looking up a path below a plain file finds nothing, so creation is tried and fails with ENOTDIR,
// whose system text ends the message. The Config still carries the logs path that could not be
// made.
TEST_F(ConfigDirs, ALogsDirectoryThatCannotBeCreatedIsReportedAndConstructionGoesOn) {
    // a plain file where a parent directory should be
    { std::ofstream(root_ / "blocker") << "x"; }
    auto config = Config::new_project_dir_from_repo(
        std::nullopt, env_of({{"XDG_DATA_HOME", (root_ / "blocker").string()}}), err_);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(err_.str(), "Unable to create logs directory: Not a directory\n");
    EXPECT_EQ(config->get_logs_dir(), root_ / "blocker" / "quenolyapp" / "logs");
}

TEST_F(ConfigDirs, DefaultOverloadReadsTheProcessEnvironment) {
    // The lambda limits the life of data_home to the construction: the Config is built before the
    // scope object is destroyed, and the assertions run after it.
    auto config = [&] {
        const testkit::support::EnvScope data_home("XDG_DATA_HOME", root_.string());
        return Config::new_project_dir_from_repo(std::nullopt);
    }();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->get_storage_dir(), root_ / "quenolyapp");
}

}  // namespace
