// Clone, first clone and re-clone against a bare repository built at test time
// and reached over file:// (over git:// through a relay where the URL carries
// a password).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include <git2.h>

#include "commons/config/config.hpp"
#include "commons/library/repo_sync.hpp"
#include "commons/logger/log.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/library/git_relay.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::config::Config;
using testkit::library::BareRepo;
using testkit::library::FileTree;
using testkit::library::snapshot;

// The working tree only: the clone's own .git is left out.
FileTree work_tree(const fs::path& dir) {
    FileTree out;
    for (auto& [path, bytes] : snapshot(dir))
        if (!path.starts_with(".git/")) out.emplace(path, bytes);
    return out;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LibraryRepoSync : public ::testing::Test {
  protected:
    void SetUp() override {
        develop = snapshot(testkit::library::sample_library());
        develop["notes/crlf.txt"] = "one\r\ntwo\r\n";
        auto repo = BareRepo::create(dir / "library.git");
        ASSERT_TRUE(repo) << repo.error().message();
        bare.emplace(std::move(*repo));
        ASSERT_TRUE(bare->commit("develop", develop, "library"));
        ASSERT_TRUE(bare->tag("v1", "develop"));
        ASSERT_TRUE(bare->commit("main", {{"README", "other branch\n"}}, "other"));
        ASSERT_TRUE(bare->set_head("main"));
    }

    Config config(std::optional<std::string> url) {
        const fs::path data = dir / "data";
        auto c = Config::new_project_dir_from_repo(std::move(url), [data](std::string_view name) {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
        });
        EXPECT_TRUE(c);
        return *c;
    }

    testkit::support::TempDir temp_dir{"qnly-sync"};
    fs::path dir = temp_dir.path();
    FileTree develop;
    std::optional<BareRepo> bare;
};

TEST_F(LibraryRepoSync, CloneTakesOnlyDevelopWithoutTagsAndLineEndingsUnchanged) {
    const fs::path dest = dir / "clone";
    commons::logger::Capture capture;
    auto cloned = commons::config::clone_repo(dest, bare->url());
    ASSERT_TRUE(cloned) << cloned.error().message();
    EXPECT_EQ(work_tree(dest), develop);

    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].target, "commons::config");
    EXPECT_EQ(capture.entries()[0].level, commons::logger::Level::Info);
    EXPECT_EQ(capture.entries()[0].message,
              "Cloning repo from " + bare->url() + " (branch: develop) to " + dest.string());

    const std::string local_config = read(dest / ".git/config");
    EXPECT_NE(local_config.find("autocrlf = false"), std::string::npos) << local_config;
    EXPECT_NE(local_config.find("+refs/heads/develop:refs/remotes/origin/develop"), std::string::npos);
    EXPECT_TRUE(fs::exists(dest / ".git/refs/remotes/origin/develop") ||
                read(dest / ".git/packed-refs").find("origin/develop") != std::string::npos);
    EXPECT_EQ(read(dest / ".git/packed-refs").find("refs/remotes/origin/main"), std::string::npos);
    EXPECT_FALSE(fs::exists(dest / ".git/refs/remotes/origin/main"));
    EXPECT_FALSE(fs::exists(dest / ".git/refs/tags/v1"));
    EXPECT_EQ(read(dest / ".git/packed-refs").find("refs/tags"), std::string::npos);
    EXPECT_EQ(read(dest / ".git/HEAD"), "ref: refs/heads/develop\n");
}

TEST_F(LibraryRepoSync, CloneFailureGivesTheGitMessage) {
    auto cloned = commons::config::clone_repo(dir / "clone", "file://" + (dir / "missing.git").string());
    ASSERT_FALSE(cloned);
    EXPECT_FALSE(cloned.error().message().empty());
}

TEST_F(LibraryRepoSync, FirstCloneOnlyWhenNothingIsThere) {
    const Config without_url = config(std::nullopt);
    ASSERT_TRUE(commons::config::init_remote_repo(without_url));
    EXPECT_FALSE(fs::exists(without_url.resources_dir()));

    const Config c = config(bare->url());
    ASSERT_TRUE(commons::config::init_remote_repo(c));
    EXPECT_EQ(work_tree(c.resources_dir()), develop);
    EXPECT_FALSE(fs::exists(*c.resources_tmp_dir()));

    // An existing library, even an empty one, is never refreshed at start-up.
    fs::remove_all(c.resources_dir());
    fs::create_directory(c.resources_dir());
    ASSERT_TRUE(commons::config::init_remote_repo(c));
    EXPECT_TRUE(fs::is_empty(c.resources_dir()));
}

// What may sit at the resources directory when a start begins; only a `.git`
// alone without a commit, what a first clone cut short in an earlier version
// left, is taken away and cloned again.
TEST_F(LibraryRepoSync, FirstCloneReplacesOnlyAGitDirectoryWithoutCommit) {
    // As an earlier version's clone began: a repository and its remote.
    const auto git_init = [](const fs::path& dir) {
        git_libgit2_init();
        git_repository* repo = nullptr;
        git_remote* remote = nullptr;
        EXPECT_EQ(git_repository_init(&repo, dir.c_str(), 0), 0);
        EXPECT_EQ(git_remote_create(&remote, repo, "origin", "https://reader:s3cret@example.org/lib.git"), 0);
        git_remote_free(remote);
        git_repository_free(repo);
        git_libgit2_shutdown();
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& resources)> make;
        bool cloned;
    };
    const Case cases[] = {
        {"a_git_directory_that_is_empty", [](const fs::path& r) { fs::create_directories(r / ".git"); },
         true},
        {"a_repository_without_commit", git_init, true},
        {"a_repository_with_a_fetched_pack_but_no_reference",
         [&](const fs::path& r) {
             git_init(r);
             fs::create_directories(r / ".git/objects/pack");
             std::ofstream(r / ".git/objects/pack/tmp_pack_x") << "PACK";
         },
         true},
        {"files_and_no_git",
         [](const fs::path& r) {
             fs::create_directories(r / "blocks/acme/1/x");
             std::ofstream(r / "blocks/acme/1/x/code.qnly") << "x = 1\n";
         },
         false},
        {"a_repository_without_commit_beside_a_file",
         [&](const fs::path& r) {
             git_init(r);
             std::ofstream(r / "notes.txt") << "mine\n";
         },
         false},
        {"a_git_file",
         [](const fs::path& r) {
             fs::create_directories(r);
             std::ofstream(r / ".git") << "gitdir: /elsewhere\n";
         },
         false},
        {"a_git_link_to_an_empty_directory",
         [this](const fs::path& r) {
             fs::create_directories(r);
             fs::create_directories(dir / "elsewhere");
             fs::create_directory_symlink(dir / "elsewhere", r / ".git");
         },
         false},
        {"a_whole_library",
         [this](const fs::path& r) { ASSERT_TRUE(commons::config::clone_repo(r, bare->url())); }, false},
    };
    const Config c = config(bare->url());
    FileTree next = develop;
    next["blocks/acme/1/adder/code.qnly"] = "x = 9\n";
    ASSERT_TRUE(bare->commit("develop", next, "newer"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(c.resources_dir());
        k.make(c.resources_dir());
        const FileTree before = snapshot(c.resources_dir());
        ASSERT_TRUE(commons::config::init_remote_repo(c));
        if (k.cloned) {
            EXPECT_EQ(work_tree(c.resources_dir()), next);
        } else {
            EXPECT_EQ(snapshot(c.resources_dir()), before);
        }
        EXPECT_FALSE(fs::exists(*c.resources_tmp_dir()));
    }
}

TEST_F(LibraryRepoSync, AFailedFirstCloneLeavesNothingAndTheNextClonesThroughTheTemporaryPlace) {
    const Config broken = config("file://" + (dir / "gone.git").string());
    auto failed = commons::config::init_remote_repo(broken);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message().empty());
    EXPECT_FALSE(fs::exists(broken.resources_dir()));
    EXPECT_FALSE(fs::exists(*broken.resources_tmp_dir()));

    // A partial clone that a kill left in the temporary place goes first.
    const Config c = config(bare->url());
    fs::create_directories(*c.resources_tmp_dir() / ".git");
    std::ofstream(*c.resources_tmp_dir() / "leftover") << "x";
    ASSERT_TRUE(commons::config::init_remote_repo(c));
    EXPECT_EQ(work_tree(c.resources_dir()), develop);
    EXPECT_FALSE(fs::exists(*c.resources_tmp_dir()));
}

// Every file of a clone, below `dir`, that holds `text`.
std::vector<std::string> files_holding(const fs::path& dir, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : snapshot(dir))
        if (bytes.find(text) != std::string::npos) out.push_back(path);
    return out;
}

TEST_F(LibraryRepoSync, APasswordInTheUrlIsKeptInNoFileOfTheClone) {
    auto relay = testkit::library::GitRelay::start(dir, {});
    ASSERT_TRUE(relay) << relay.error().message();
    std::string url = (*relay)->url("library.git");
    url.insert(url.find("127.0.0.1"), "reader:s3cret@");
    const fs::path dest = dir / "clone";
    auto cloned = commons::config::clone_repo(dest, url);
    ASSERT_TRUE(cloned) << cloned.error().message();
    EXPECT_EQ(work_tree(dest), develop);
    EXPECT_THAT(files_holding(dest, "s3cret"), testing::IsEmpty());
    EXPECT_THAT(read(dest / ".git/config"),
                testing::HasSubstr("url = " + (*relay)->url("library.git") + "\n"));
}

TEST_F(LibraryRepoSync, ReCloneReplacesTheLibraryAndSaysSo) {
    const Config c = config(bare->url());
    ASSERT_TRUE(commons::config::init_remote_repo(c));
    FileTree next = develop;
    next.erase("blocks/acme/2/relay/code.qnly");
    next["blocks/acme/1/adder/code.qnly"] = "x = 2\n";
    ASSERT_TRUE(bare->commit("develop", next, "second"));
    // A partial clone left by an earlier failure is removed first.
    fs::create_directories(*c.resources_tmp_dir());
    std::ofstream(*c.resources_tmp_dir() / "leftover") << "x";

    ::testing::internal::CaptureStdout();
    auto synced = commons::config::sync_remote_repo(c);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(synced) << synced.error().message();
    EXPECT_EQ(out, "Syncing remote repo to " + c.resources_dir().string() + "\n");
    EXPECT_EQ(work_tree(c.resources_dir()), next);
    EXPECT_FALSE(fs::exists(*c.resources_tmp_dir()));
}

TEST_F(LibraryRepoSync, FailedReCloneKeepsTheOldLibraryByteForByte) {
    const Config c = config(bare->url());
    ASSERT_TRUE(commons::config::init_remote_repo(c));
    const FileTree before = snapshot(c.resources_dir());  // .git included

    const Config broken = config("file://" + (dir / "gone.git").string());
    ::testing::internal::CaptureStdout();
    auto synced = commons::config::sync_remote_repo(broken);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(synced);
    EXPECT_FALSE(synced.error().message().empty());
    EXPECT_EQ(out, "");
    EXPECT_EQ(snapshot(c.resources_dir()), before);
}

TEST_F(LibraryRepoSync, ReCloneWithoutUrlDoesNothing) {
    const Config c = config(std::nullopt);
    ASSERT_TRUE(commons::config::sync_remote_repo(c));
    EXPECT_FALSE(fs::exists(c.resources_dir()));
    EXPECT_FALSE(fs::exists(*c.resources_tmp_dir()));
}

}  // namespace
