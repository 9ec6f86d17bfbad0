// The library's network clones end at their bounds: remotes on 127.0.0.1 that
// accept and never answer, or answer the first request and then fall silent,
// end a re-clone with the bound's text and leave the library as it was; one
// that sends slowly but steadily is never cut; a stop ends a clone at once.
// The bounds that must fire are short, yet long beside what a busy machine
// takes for the steps they must not cut (a loopback connect, the relay's
// first answer, which it gives from memory); those that must not fire are
// minutes. Every wait is a guard against a hang.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stop_token>

#include "commons/config/config.hpp"
#include "commons/library/block_definitions.hpp"
#include "commons/library/clone_child.hpp"
#include "commons/library/repo_sync.hpp"
#include "commons/tls/https_client.hpp"
#include "testkit/fake_server/tcp_traps.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/library/git_relay.hpp"
#include "testkit/support/eventually.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commons::config::CloneBounds;
using commons::config::Config;
using testkit::library::BareRepo;
using testkit::library::FileTree;
using testkit::library::GitRelay;
using testkit::library::RelayPace;
using testkit::library::snapshot;

constexpr CloneBounds kTestBounds{1000ms, 1000ms};
constexpr CloneBounds kNeverCut{std::chrono::minutes(10), std::chrono::minutes(10)};

// The bounds in force for one test, put back after it.
class BoundsScope {
  public:
    explicit BoundsScope(CloneBounds bounds) : old_(commons::config::clone_bounds()) {
        commons::config::set_clone_bounds(bounds);
    }
    ~BoundsScope() { commons::config::set_clone_bounds(old_); }
    BoundsScope(const BoundsScope&) = delete;
    BoundsScope& operator=(const BoundsScope&) = delete;

  private:
    CloneBounds old_;
};

// This process's children that run an SSH clone (and have not been reaped).
std::size_t clone_children() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;) {
            std::ifstream cmdline("/proc/" + pid + "/cmdline");
            std::string name;
            std::getline(cmdline, name, '\0');
            n += name == "qnly-library-clone";
        }
    }
    return n;
}

std::size_t blocks_listed(const fs::path& library) {
    auto blocks = commons::descriptors::block::repo::load_block_definitions(library / "blocks");
    return blocks ? blocks->size() : 0;
}

class LibraryCloneBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        develop = snapshot(testkit::library::sample_library());
        auto repo = BareRepo::create(dir / "remotes" / "library.git");
        ASSERT_TRUE(repo) << repo.error().message();
        bare.emplace(std::move(*repo));
        ASSERT_TRUE(bare->commit("develop", develop, "library"));
    }

    Config config(std::string url) {
        const fs::path data = dir / "data";
        auto c = Config::new_project_dir_from_repo(std::move(url), [data](std::string_view name) {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
        });
        EXPECT_TRUE(c);
        return *c;
    }

    // A library in place, cloned from the good remote.
    Config with_library() {
        Config good = config(bare->url());
        EXPECT_TRUE(commons::config::init_remote_repo(good));
        EXPECT_GT(blocks_listed(good.resources_dir()), 0u);
        return good;
    }

    std::unique_ptr<GitRelay> relay(RelayPace pace) {
        auto started = GitRelay::start(dir / "remotes", pace);
        EXPECT_TRUE(started) << started.error().message();
        return started ? std::move(*started) : nullptr;
    }

    // A re-clone on its own thread, so that a hang fails the test instead of holding it.
    static std::optional<commons::error::Result<void>> sync_guarded(const Config& c,
                                                                    std::stop_token stop = {}) {
        auto done = std::async(std::launch::async, [&c, stop] {
            commons::tls::AbortScope scope(stop);
            return commons::config::sync_remote_repo(c);
        });
        if (done.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << "the re-clone never ended";
            std::abort();  // the thread would outlive the test's objects
        }
        return done.get();
    }

    testkit::support::TempDir temp_dir{"qnly-bounds"};
    fs::path dir = temp_dir.path();
    FileTree develop;
    std::optional<BareRepo> bare;
};

struct SilentCase {
    const char* name;
    // The remote's URL, given the silent listener's port and a relay's URL maker.
    std::string (*url)(std::uint16_t silent_port, const GitRelay& stalling);
    std::string expected;
};

const SilentCase kSilentCases[] = {
    {"http_accepts_and_never_answers",
     [](std::uint16_t port, const GitRelay&) { return fmt::format("http://127.0.0.1:{}/library.git", port); },
     "the library clone from 127.0.0.1 received nothing for 1 s"},
    {"https_never_finishes_the_handshake",
     [](std::uint16_t port, const GitRelay&) {
         return fmt::format("https://127.0.0.1:{}/library.git", port);
     },
     "could not connect to 127.0.0.1 within 1 s"},
    {"git_accepts_and_never_answers",
     [](std::uint16_t port, const GitRelay&) { return fmt::format("git://127.0.0.1:{}/library.git", port); },
     "the library clone from 127.0.0.1 received nothing for 1 s"},
    {"user_and_password_stay_out_of_the_text",
     [](std::uint16_t port, const GitRelay&) {
         return fmt::format("https://reader:s3cret@127.0.0.1:{}/library.git", port);
     },
     "could not connect to 127.0.0.1 within 1 s"},
    {"ssh_never_finishes_the_handshake",
     [](std::uint16_t port, const GitRelay&) {
         return fmt::format("ssh://git:s3cret@127.0.0.1:{}/library.git", port);
     },
     "could not connect to 127.0.0.1 within 1 s"},
    {"git_answers_the_first_request_then_stalls",
     [](std::uint16_t, const GitRelay& stalling) { return stalling.url("library.git"); },
     "the library clone from 127.0.0.1 received nothing for 1 s"},
};

TEST_F(LibraryCloneBounds, ASilentRemoteEndsTheReCloneAtItsBoundAndTheLibraryStays) {
    BoundsScope bounds(kTestBounds);
    const Config good = with_library();
    const FileTree before = snapshot(good.resources_dir());
    const std::size_t listed = blocks_listed(good.resources_dir());
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    auto stalling = relay({RelayPace::Kind::StallAfterFirstAnswer});
    ASSERT_TRUE(stalling);

    for (const auto& c : kSilentCases) {
        SCOPED_TRACE(c.name);
        const Config broken = config(c.url(silent->port(), *stalling));
        ::testing::internal::CaptureStdout();
        auto synced = sync_guarded(broken);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(*synced);
        EXPECT_EQ(synced->error().message(), c.expected);
        EXPECT_EQ(snapshot(good.resources_dir()), before);
        EXPECT_EQ(blocks_listed(good.resources_dir()), listed);
    }
    // Nothing is held: the next re-clone runs and replaces the library.
    EXPECT_GT(stalling->bytes_passed(), 0u);
    FileTree next = develop;
    next["blocks/acme/1/adder/code.qnly"] = "x = 3\n";
    ASSERT_TRUE(bare->commit("develop", next, "second"));
    ::testing::internal::CaptureStdout();
    auto synced = sync_guarded(good);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(*synced) << synced->error().message();
    EXPECT_EQ(snapshot(good.resources_dir())["blocks/acme/1/adder/code.qnly"], "x = 3\n");
}

TEST_F(LibraryCloneBounds, ARefusedConnectionGivesTheGitLibrarysOwnText) {
    // A refusal comes at once: no bound may come first, however slow the machine.
    BoundsScope bounds(kNeverCut);
    // A port that was just free: nothing listens there.
    std::uint16_t port = 0;
    {
        auto silent = testkit::fake_server::SilentListener::start();
        ASSERT_TRUE(silent);
        port = silent->port();
    }
    for (const char* scheme : {"http", "https", "git", "ssh"}) {
        SCOPED_TRACE(scheme);
        auto cloned = commons::config::clone_repo(dir / scheme,
                                                  fmt::format("{}://127.0.0.1:{}/library.git", scheme, port));
        ASSERT_FALSE(cloned);
        EXPECT_EQ(cloned.error().message(), "failed to connect to 127.0.0.1: Connection refused");
    }
}

TEST_F(LibraryCloneBounds, ARemoteThatSendsSlowlyButSteadilyIsNeverCut) {
    // The relay starts a daemon for the connection, which a busy machine slows
    // before the first byte: the silence bound is long beside that, and the
    // pieces, far apart beside nothing, come far more often.
    const CloneBounds steady_bounds{std::chrono::minutes(10), 5s};
    BoundsScope bounds(steady_bounds);
    auto steady = relay({RelayPace::Kind::Steady, 32, 50ms});
    ASSERT_TRUE(steady);
    const fs::path dest = dir / "clone";
    auto cloned = commons::config::clone_repo(dest, steady->url("library.git"));
    ASSERT_TRUE(cloned) << cloned.error().message();
    FileTree tree;
    for (auto& [path, bytes] : snapshot(dest))
        if (!path.starts_with(".git/")) tree.emplace(path, bytes);
    EXPECT_EQ(tree, develop);
    // The remote sent for longer than the silence bound: a whole-clone bound would have cut it.
    EXPECT_GT(steady->sending_span(), steady_bounds.silence);
}

TEST_F(LibraryCloneBounds, AStopEndsAWaitingReCloneAndItsPartialCloneStaysForTheNext) {
    BoundsScope bounds(kNeverCut);
    const Config good = with_library();
    const FileTree before = snapshot(good.resources_dir());
    auto stalling = relay({RelayPace::Kind::StallAfterFirstAnswer});
    ASSERT_TRUE(stalling);
    const Config broken = config(stalling->url("library.git"));

    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] {
        commons::tls::AbortScope scope(stop.get_token());
        return commons::config::sync_remote_repo(broken);
    });
    // Stopped once the remote has answered, so that the clone waits on it.
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (stalling->bytes_passed() == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(stalling->bytes_passed(), 0u);
    stop.request_stop();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto synced = done.get();
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().message(), "the library clone from 127.0.0.1 was stopped");
    EXPECT_EQ(snapshot(good.resources_dir()), before);
    EXPECT_TRUE(fs::exists(*broken.resources_tmp_dir()));
}

TEST_F(LibraryCloneBounds, AStopEndsAnSshCloneWaitingOnItsHandshake) {
    BoundsScope bounds(kNeverCut);
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] {
        commons::tls::AbortScope scope(stop.get_token());
        return commons::config::clone_repo(dir / "clone",
                                           fmt::format("ssh://127.0.0.1:{}/library.git", silent->port()));
    });
    // Stopped once the clone's child runs (it then waits on the handshake).
    ASSERT_TRUE(testkit::support::eventually([] { return clone_children() > 0; }, 60s, 5ms));
    stop.request_stop();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto cloned = done.get();
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().message(), "the library clone from 127.0.0.1 was stopped");
    EXPECT_EQ(clone_children(), 0u);
}

TEST(LibraryRemoteHost, TheTextsNameTheHostAlone) {
    struct Case {
        const char* url;
        const char* host;
    };
    for (const auto& c :
         {Case{"ssh://git@example.org/lib.git", "example.org"},
          Case{"ssh://git:pw@example.org:2222/lib.git", "example.org"},
          Case{"git+ssh://[::1]:22/lib.git", "::1"},
          Case{"ssh+git://u:p@ss@example.org/lib.git", "example.org"},
          Case{"git@example.org:team/lib.git", "example.org"}, Case{"example.org:lib.git", "example.org"}}) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(commons::config::runs_in_child(c.url));
        EXPECT_EQ(commons::config::remote_host(c.url), c.host);
    }
    for (const char* url :
         {"https://example.org/lib.git", "http://h/l", "git://h/l", "file:///srv/lib.git", "/srv/lib.git"})
        EXPECT_FALSE(commons::config::runs_in_child(url)) << url;
}

TEST(LibraryRemoteUrl, TheLogMasksAPasswordAndKeepsTheRest) {
    struct Case {
        const char* url;
        const char* shown;
    };
    for (const auto& c :
         {Case{"https://u:secret@example.org/lib.git", "https://u:***@example.org/lib.git"},
          Case{"https://u:p@ss@example.org:8443/lib.git", "https://u:***@example.org:8443/lib.git"},
          Case{"ssh://git:pw@example.org:2222/lib.git", "ssh://git:***@example.org:2222/lib.git"},
          Case{"https://example.org/a@b:c", "https://example.org/a@b:c"},
          Case{"ssh://git@example.org/lib.git", "ssh://git@example.org/lib.git"},
          Case{"git@example.org:team/lib.git", "git@example.org:team/lib.git"},
          Case{"file:///srv/lib.git", "file:///srv/lib.git"}}) {
        EXPECT_EQ(commons::config::url_for_log(c.url), c.shown) << c.url;
    }
}

TEST(LibraryRemoteUrl, TheSavedRemoteHasNoUserNorPassword) {
    struct Case {
        const char* url;
        const char* kept;
    };
    for (const auto& c :
         {Case{"https://u:secret@example.org/lib.git", "https://example.org/lib.git"},
          Case{"https://u:p@ss@example.org:8443/lib.git", "https://example.org:8443/lib.git"},
          Case{"git://reader@127.0.0.1:9418/lib.git", "git://127.0.0.1:9418/lib.git"},
          Case{"ssh://git:pw@[::1]:2222/lib.git", "ssh://[::1]:2222/lib.git"},
          Case{"git@example.org:team/lib.git", "example.org:team/lib.git"},
          Case{"https://example.org/a@b:c", "https://example.org/a@b:c"},
          Case{"example.org:lib.git", "example.org:lib.git"},
          Case{"file:///srv/lib@1.git", "file:///srv/lib@1.git"}, Case{"/srv/a@b:c", "/srv/a@b:c"}}) {
        EXPECT_EQ(commons::config::url_without_credentials(c.url), c.kept) << c.url;
    }
}

}  // namespace
