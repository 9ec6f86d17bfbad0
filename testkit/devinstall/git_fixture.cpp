/*
 * Builds fixture repositories by running the git command with a fixed identity and neither system
 * nor user configuration. A commit goes through a throwaway clone: the bare repository is created
 * if absent and cloned, the branch is checked out or started, the files are written, and the
 * commit is pushed back. Apart from the probe for the branch, a git step that fails ends the
 * sequence with its error.
 */
#include "testkit/devinstall/git_fixture.hpp"

#include <fmt/format.h>

#include "testkit/devinstall/process.hpp"

namespace testkit::devinstall {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

commons::error::Result<std::string> git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git",
                                     "-c", "user.name=Quenoly Test",
                                     "-c", "user.email=test@quenoly.test",
                                     "-c", "commit.gpgsign=false",
                                     "-c", "core.autocrlf=false",
                                     "-c", "init.defaultBranch=develop",
                                     "-c", "advice.detachedHead=false"};
    // Git accepts -c settings only ahead of the subcommand, so the caller's arguments go last.
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = clean_environment();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    env["HOME"] = "/nonexistent";
    auto done = QNLY_TRY(run(argv, env, 60s));
    if (done.exit_status != 0)
        return commons::error::fail(fmt::format("git {} failed: {}", args.empty() ? "" : args.front(), done.err));
    return done.out;
}

commons::error::Result<std::string> commit_files(const fs::path& bare, const std::string& branch, const Files& files) {
    if (!fs::exists(bare)) QNLY_TRY(git({"init", "-q", "--bare", bare.string()}));
    TempDir work("qnly-git-work");
    const auto dir = (work.path() / "w").string();
    QNLY_TRY(git({"clone", "-q", bare.string(), dir}));
    // Not wrapped in QNLY_TRY, because a failure here is taken to mean that the branch does not
    // exist yet.
    auto has_branch = git({"-C", dir, "rev-parse", "--verify", "-q", "refs/remotes/origin/" + branch});
    if (has_branch) {
        QNLY_TRY(git({"-C", dir, "checkout", "-q", "-B", branch, "origin/" + branch}));
    } else {
        QNLY_TRY(git({"-C", dir, "switch", "-q", "--orphan", branch}));
    }
    for (const auto& [path, content] : files) write_file(work.path() / "w" / path, content);
    QNLY_TRY(git({"-C", dir, "add", "-A"}));
    // git commit exits non-zero when nothing is staged, so files equal to what the branch already
    // holds make the whole call fail.
    QNLY_TRY(git({"-C", dir, "commit", "-q", "-m", "fixture"}));
    QNLY_TRY(git({"-C", dir, "push", "-q", "origin", branch}));
    auto id = QNLY_TRY(git({"-C", dir, "rev-parse", "HEAD"}));
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

}  // namespace testkit::devinstall
