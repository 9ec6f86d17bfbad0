// The library remote as the running application meets it, through the real
// bridge on a development installation whose library then moves to a remote on
// 127.0.0.1 that never answers, or answers the first request and then falls
// silent, or to a host whose name server never answers: a sync answers the
// bound's text and leaves the library listed, the next sync runs, a first
// start ends with its Error record and leaves no library, a signal or a kill
// during the first clone leaves none either, neither an exit nor a signal
// waits for a clone in flight, and a password in the URL is copied nowhere.
// The bounds are the bridge's knobs; a bound that must fire is short, one that
// must not is minutes; every wait is a guard against a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commons/result/result.hpp"
#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/fake_server/tcp_traps.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/library/git_relay.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/support/eventually.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testkit::bridge::read_text;
using testkit::library::GitRelay;
using testkit::library::RelayPace;

using Env = std::vector<std::pair<std::string, std::string>>;

// The children of `pid` that run an SSH clone.
std::vector<std::string> clone_children(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream children(task.path() / "children");
        for (std::string child; children >> child;) {
            std::ifstream cmdline("/proc/" + child + "/cmdline");
            std::string name;
            std::getline(cmdline, name, '\0');
            if (name == "qnly-library-clone") out.push_back(child);
        }
    }
    return out;
}

// A name server that takes queries on UDP port 53 of a loopback address of
// its own and never answers them.
class SilentNameServer {
  public:
    SilentNameServer() {
        for (int last = 1; last < 20 && fd_ < 0; ++last) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address_ = fmt::format("127.53.84.{}", last);
            ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
                break;
            }
            why_ = std::strerror(errno);
            if (fd >= 0) ::close(fd);
        }
    }
    ~SilentNameServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ready() const { return fd_ >= 0; }
    const std::string& why() const { return why_; }
    const std::string& address() const { return address_; }
    // Whether a query came since the last call; the queries are dropped unanswered.
    bool take_queries() {
        bool any = false;
        char buffer[2048];
        while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) any = true;
        return any;
    }

  private:
    int fd_ = -1;
    std::string address_;
    std::string why_;
};

// The command that runs a program in a mount namespace of its own, where
// /etc/resolv.conf names only `name_server` with the resolver's longest
// waits, and host names are looked up in /etc/hosts and by DNS alone.
commons::error::TextResult<std::vector<std::string>> resolver_namespace(const fs::path& dir,
                                                                        const std::string& name_server) {
    fs::create_directories(dir);
    testkit::devinstall::write_file(
        dir / "resolv.conf", fmt::format("nameserver {}\noptions timeout:30 attempts:5\n", name_server));
    testkit::devinstall::write_file(dir / "nsswitch.conf", "hosts: files dns\n");
    const std::string script = fmt::format(
        "mount --bind {0}/resolv.conf /etc/resolv.conf && mount --bind {0}/nsswitch.conf "
        "/etc/nsswitch.conf && exec \"$@\"",
        dir.string());
    // As root a mount namespace alone; otherwise in a user namespace of our own.
    std::string refused;
    for (const char* flags : {"-m", "-rm"}) {
        std::vector<std::string> command = {"/usr/bin/unshare", flags, "--", "/bin/sh", "-c", script, "sh"};
        auto probe = command;
        probe.push_back("/bin/true");
        auto done = testkit::devinstall::run(probe, testkit::devinstall::clean_environment(), 60s);
        if (done && done->exit_status == 0) return command;
        refused += fmt::format("unshare {}: {}; ", flags, done ? done->err : done.error().message());
    }
    return std::unexpected(refused);
}

// Small bounds beside the guards; long ones for a clone that must still be waiting.
const Env kSmallBounds = {{"QNLY_LIBRARY_CONNECT_BOUND_MS", "1500"},
                          {"QNLY_LIBRARY_SILENCE_BOUND_MS", "2000"}};
const Env kLongBounds = {{"QNLY_LIBRARY_CONNECT_BOUND_MS", "600000"},
                         {"QNLY_LIBRARY_SILENCE_BOUND_MS", "600000"}};
constexpr std::string_view kSilenceText = "the library clone from 127.0.0.1 received nothing for 2 s";

class LibraryRemote : public testing::Test {
  protected:
    void SetUp() override {
        // The development installation and its file:// library, as a first start makes them.
        testkit::bridge::Process first(QNLY_BRIDGE_EXE, home_.path());
        ASSERT_TRUE(first.ready()) << first.stderr_text();
        ASSERT_TRUE(fs::is_directory(resources()));
        auto made = testkit::library::BareRepo::create(home_.path() / "remotes" / "library.git");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(
            made->commit("develop", testkit::library::snapshot(testkit::library::sample_library()), "lib"));
    }

    fs::path installation_file() const { return home_.path() / ".config/quenolyapp/installation.json"; }
    fs::path data_dir() const { return home_.path() / ".local/share/quenolyapp"; }
    fs::path resources() const { return data_dir() / "resources"; }
    fs::path resources_tmp() const { return data_dir() / "resources_tmp"; }

    testkit::devinstall::Environment bridge_env(const Env& bounds) const {
        auto env = testkit::devinstall::clean_environment();
        env["HOME"] = home_.path().string();
        for (const auto& [name, value] : bounds) env[name] = value;
        return env;
    }

    // What a first clone of an earlier version left when it was cut: a
    // repository and its remote, without a commit.
    void git_init(const fs::path& dir) const {
        const std::string git = "/usr/bin/git";
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{git, "init", "-q", dir.string()},
              std::vector<std::string>{git, "-C", dir.string(), "remote", "add", "origin",
                                       "https://h/l.git"}}) {
            auto done = testkit::devinstall::run(argv, bridge_env({}), 60s);
            ASSERT_TRUE(done && done->exit_status == 0) << (done ? done->err : done.error().message());
        }
    }

    std::size_t log_count(std::string_view text) const {
        const auto log = testkit::bridge::log_file(home_.path());
        const std::string all = log ? read_text(*log) : std::string();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::vector<std::string> data_files_holding(std::string_view text) const {
        std::vector<std::string> out;
        for (const auto& [path, bytes] : testkit::library::snapshot(data_dir()))
            if (bytes.find(text) != std::string::npos) out.push_back(path);
        return out;
    }

    void move_library_to(const std::string& url) const {
        json installation = json::parse(read_text(installation_file()));
        installation["library_repository"] = url;
        std::ofstream(installation_file()) << installation.dump(2);
    }

    std::unique_ptr<GitRelay> stalling_relay() const {
        auto relay = GitRelay::start(home_.path() / "remotes", {RelayPace::Kind::StallAfterFirstAnswer});
        EXPECT_TRUE(relay) << relay.error().message();
        return relay ? std::move(*relay) : nullptr;
    }

    static std::string call(const testkit::bridge::Process& bridge, std::string_view cmd,
                            json args = json::object()) {
        const json message = {{"cmd", cmd}, {"args", std::move(args)}};
        auto reply = bridge.ipc_text(message.dump());
        return reply ? reply->body : std::string();
    }

    static std::size_t blocks_listed(const testkit::bridge::Process& bridge) {
        const json answer = json::parse(call(bridge, "logic_list_block_descriptors"), nullptr, false);
        return answer.contains("ok") && answer["ok"].is_array() ? answer["ok"].size() : 0;
    }

    // The next start, against a remote that answers, clones the library and lists its blocks.
    void expect_the_next_start_clones() const {
        move_library_to("file://" + (home_.path() / "remotes" / "library.git").string());
        testkit::bridge::Process next(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
        ASSERT_TRUE(next.ready()) << next.stderr_text();
        EXPECT_GT(blocks_listed(next), 0u);
        EXPECT_FALSE(fs::exists(resources_tmp()));
    }

    testkit::support::TempDir home_{"qnly-libremote"};
};

// Suites of their own, so that each CTest entry stays well inside its time-out on a busy machine.
class LibraryFirstClone : public LibraryRemote {};
class LibraryNameLookup : public LibraryRemote {};

TEST_F(LibraryRemote, ASyncAgainstASilentRemoteAnswersTheBoundAndTheNextSyncRuns) {
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    auto stalling = stalling_relay();
    ASSERT_TRUE(stalling);
    struct Case {
        const char* name;
        std::string url;
    };
    for (const auto& c :
         {Case{"accepts and never answers", fmt::format("http://127.0.0.1:{}/lib.git", silent->port())},
          Case{"answers the first request then stalls", stalling->url("library.git")}}) {
        SCOPED_TRACE(c.name);
        move_library_to(c.url);
        testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        const std::size_t listed = blocks_listed(bridge);
        ASSERT_GT(listed, 0u);

        const json failed = {{"error", kSilenceText}};
        EXPECT_EQ(json::parse(call(bridge, "logic_synchronize"), nullptr, false), failed);
        EXPECT_TRUE(testkit::bridge::log_shows(home_.path(),
                                               fmt::format("logic:state: pull_config: {}\n", kSilenceText)));
        // The library in use and the registry stay as they were.
        EXPECT_EQ(blocks_listed(bridge), listed);
        // Nothing is held by the first: the second runs to its own end.
        EXPECT_EQ(json::parse(call(bridge, "logic_synchronize"), nullptr, false), failed);
        EXPECT_EQ(blocks_listed(bridge), listed);
    }
    EXPECT_GT(stalling->bytes_passed(), 0u);
}

TEST_F(LibraryRemote, AFirstStartAgainstASilentRemoteEndsWithItsErrorRecordAndClonesAgainNextTime) {
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    move_library_to(fmt::format("https://reader:s3cret@127.0.0.1:{}/lib.git", silent->port()));
    fs::remove_all(resources());

    const std::string record =
        "failed to initialize remote repo: could not connect to 127.0.0.1 within 1500 ms";
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
    EXPECT_FALSE(bridge.ready());
    EXPECT_EQ(bridge.wait_exit(60s), 1);
    EXPECT_TRUE(testkit::bridge::log_shows(home_.path(), "[ERROR] " + record + "\n"));
    EXPECT_THAT(bridge.stderr_text(), HasSubstr(record + "\n"));
    EXPECT_THAT(bridge.stderr_text(), testing::Not(HasSubstr("s3cret")));
    EXPECT_TRUE(testkit::bridge::log_shows(
        home_.path(),
        fmt::format("Cloning repo from https://reader:***@127.0.0.1:{}/lib.git", silent->port())));
    EXPECT_FALSE(fs::exists(resources()));
    EXPECT_FALSE(fs::exists(resources_tmp()));
    expect_the_next_start_clones();
}

TEST_F(LibraryRemote, AnExitWithASyncInFlightEndsTheProcess) {
    auto stalling = stalling_relay();
    ASSERT_TRUE(stalling);
    move_library_to(stalling->url("library.git"));
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kLongBounds);
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();

    auto sync = std::async(std::launch::async, [&bridge] { return call(bridge, "logic_synchronize"); });
    // The clone waits on the remote once it has had its answer.
    ASSERT_TRUE(testkit::support::eventually([&] { return stalling->bytes_passed() > 0; }, 60s, 10ms));
    call(bridge, "plugin:process|exit", {{"code", 0}});
    EXPECT_EQ(bridge.wait_exit(60s), 0);
    ASSERT_EQ(sync.wait_for(60s), std::future_status::ready);
}

// A first start waits on a silent remote with its clone in the temporary
// place when the signal lands. SIGTERM and SIGINT end it as a failed first
// clone ends, with the stop's text and nothing left behind; a kill leaves
// its partial clone in the temporary place. Either way the next start
// against a remote that answers clones the library and lists its blocks,
// from nothing and from what a cut clone of an earlier version left.
TEST_F(LibraryFirstClone, ASignalDuringItLeavesNoLibraryAndTheNextStartClones) {
    enum class Before { Nothing, EmptyGit };
    struct Case {
        const char* name;
        Before before;
        int signal;
        const char* scheme;
    };
    const Case cases[] = {
        {"sigterm_http", Before::Nothing, SIGTERM, "http"},
        {"sigint_ssh", Before::Nothing, SIGINT, "ssh"},
        {"sigkill_http", Before::Nothing, SIGKILL, "http"},
        {"empty_git_sigterm_ssh", Before::EmptyGit, SIGTERM, "ssh"},
        {"empty_git_sigint_http", Before::EmptyGit, SIGINT, "http"},
        {"empty_git_sigkill_ssh", Before::EmptyGit, SIGKILL, "ssh"},
    };
    const std::string record =
        "failed to initialize remote repo: the library clone from 127.0.0.1 was stopped";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto silent = testkit::fake_server::SilentListener::start();
        ASSERT_TRUE(silent) << silent.error().message();
        move_library_to(fmt::format("{}://127.0.0.1:{}/library.git", c.scheme, silent->port()));
        fs::remove_all(resources());
        fs::remove_all(resources_tmp());
        if (c.before == Before::EmptyGit) git_init(resources());
        const std::size_t records = log_count(record);

        auto child = testkit::devinstall::Child::spawn({QNLY_BRIDGE_EXE}, bridge_env(kLongBounds));
        ASSERT_TRUE(child) << child.error().message();
        // The clone waits on the remote, in the temporary place.
        ASSERT_TRUE(testkit::support::eventually(
            [&] { return silent->connected_to() && fs::exists(resources_tmp()); }, 60s, 5ms));
        EXPECT_FALSE(fs::exists(resources()));
        ASSERT_EQ(::kill(child->pid(), c.signal), 0);
        const auto done = child->wait(60s);
        ASSERT_FALSE(done.timed_out);
        if (c.signal == SIGKILL) {
            EXPECT_EQ(done.signal, SIGKILL);
            EXPECT_EQ(log_count(record), records);
        } else {
            EXPECT_EQ(done.exit_status, 1);
            EXPECT_THAT(done.err, HasSubstr(record + "\n"));
            EXPECT_EQ(log_count(record), records + 1);
            EXPECT_FALSE(fs::exists(resources_tmp()));
        }
        EXPECT_FALSE(fs::exists(resources()));
        expect_the_next_start_clones();
    }
}

// A library placed by hand, without git, is never refreshed at start-up:
// no clone is tried, and its blocks are listed as they are.
TEST_F(LibraryFirstClone, IsNotMadeOverAResourcesDirectoryWithFilesAndNoGit) {
    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    move_library_to(fmt::format("http://127.0.0.1:{}/library.git", silent->port()));
    fs::remove_all(resources());
    fs::copy(testkit::library::sample_library(), resources(), fs::copy_options::recursive);
    const auto before = testkit::library::snapshot(resources());

    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    EXPECT_GT(blocks_listed(bridge), 0u);
    EXPECT_FALSE(silent->connected_to());
    EXPECT_EQ(testkit::library::snapshot(resources()), before);
    EXPECT_FALSE(fs::exists(resources_tmp()));
}

// A name server that never answers, named by the /etc/resolv.conf of the
// bridge's own mount namespace: the lookup is part of connecting, so the
// connect bound cuts it, over HTTP and SSH, with the bound's text; and an
// exit with a sync waiting on it ends the process without waiting for the
// resolver, whose own time-outs here are minutes.
TEST_F(LibraryNameLookup, ANameServerThatNeverAnswersHoldsNeitherASyncNorTheExit) {
    SilentNameServer dns;
    if (!dns.ready()) TESTKIT_UNAVAILABLE() << "no loopback address could take UDP port 53: " << dns.why();
    const auto wrapper = resolver_namespace(home_.path() / "resolver", dns.address());
    if (!wrapper) TESTKIT_UNAVAILABLE() << "mount namespaces refused: " << wrapper.error();
    const auto in_namespace = [&](const Env& bounds) {
        std::vector<std::string> args = *wrapper;
        args.push_back(QNLY_BRIDGE_EXE);
        const std::string program = args.front();
        args.erase(args.begin());
        return std::make_unique<testkit::bridge::Process>(program, home_.path(), args, bounds);
    };

    for (const char* url : {"http://library.test/library.git", "ssh://library.test/library.git"}) {
        SCOPED_TRACE(url);
        move_library_to(url);
        auto bridge = in_namespace(kSmallBounds);
        ASSERT_TRUE(bridge->ready()) << bridge->stderr_text();
        dns.take_queries();
        const json cut = {{"error", "could not connect to library.test within 1500 ms"}};
        EXPECT_EQ(json::parse(call(*bridge, "logic_synchronize"), nullptr, false), cut);
        EXPECT_TRUE(dns.take_queries());
    }

    move_library_to("https://library.test/library.git");
    auto bridge = in_namespace(kLongBounds);
    ASSERT_TRUE(bridge->ready()) << bridge->stderr_text();
    dns.take_queries();
    auto sync = std::async(std::launch::async, [&bridge] { return call(*bridge, "logic_synchronize"); });
    ASSERT_TRUE(testkit::support::eventually([&] { return dns.take_queries(); }, 60s, 5ms));
    const auto asked = std::chrono::steady_clock::now();
    call(*bridge, "plugin:process|exit", {{"code", 0}});
    EXPECT_EQ(bridge->wait_exit(60s), 0);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("exit_with_a_lookup_in_flight_ms", static_cast<int>(took.count()));
    std::cout << "exit with a name lookup in flight took " << took.count() << " ms\n";
    ASSERT_EQ(sync.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(testkit::bridge::log_shows(
        home_.path(), "logic:state: pull_config: the library clone from library.test was stopped\n"));
    EXPECT_THAT(testkit::bridge::read_text(*testkit::bridge::log_file(home_.path())),
                testing::Not(HasSubstr("failed to resolve address")));
}

// A user and password in the library's URL stay in the installation file:
// no file of the application's data holds them after a first clone and after
// a sync cut short, and the SSH clone's child gets the URL in neither its
// environment nor its arguments.
TEST_F(LibraryRemote, APasswordInTheLibraryUrlStaysInTheInstallationFile) {
    const auto with_password = [](std::string url) {
        url.insert(url.find("127.0.0.1"), "reader:s3cret@");
        return url;
    };
    auto straight = GitRelay::start(home_.path() / "remotes", {});
    ASSERT_TRUE(straight) << straight.error().message();
    move_library_to(with_password((*straight)->url("library.git")));
    fs::remove_all(resources());
    {
        // The relay starts a daemon for the clone, which a busy machine slows: no bound may cut it.
        testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kLongBounds);
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        EXPECT_GT(blocks_listed(bridge), 0u);
        EXPECT_THAT(data_files_holding("s3cret"), testing::IsEmpty());
    }
    auto stalling = stalling_relay();
    ASSERT_TRUE(stalling);
    move_library_to(with_password(stalling->url("library.git")));
    {
        testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kSmallBounds);
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        EXPECT_EQ(json::parse(call(bridge, "logic_synchronize"), nullptr, false),
                  json({{"error", kSilenceText}}));
        EXPECT_GT(stalling->bytes_passed(), 0u);
        EXPECT_TRUE(fs::exists(resources_tmp() / ".git/config"));
        EXPECT_THAT(data_files_holding("s3cret"), testing::IsEmpty());
    }

    auto silent = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(silent) << silent.error().message();
    move_library_to(fmt::format("ssh://reader:s3cret@127.0.0.1:{}/library.git", silent->port()));
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home_.path(), {}, kLongBounds);
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    auto sync = std::async(std::launch::async, [&bridge] { return call(bridge, "logic_synchronize"); });
    std::vector<std::string> children;
    ASSERT_TRUE(testkit::support::eventually(
        [&] { return silent->connected_to() && !(children = clone_children(bridge.pid())).empty(); }, 60s,
        5ms));
    for (const auto& pid : children) {
        EXPECT_THAT(testkit::bridge::read_text("/proc/" + pid + "/environ"),
                    testing::Not(HasSubstr("s3cret")));
        EXPECT_THAT(testkit::bridge::read_text("/proc/" + pid + "/cmdline"),
                    testing::Not(HasSubstr("s3cret")));
    }
    call(bridge, "plugin:process|exit", {{"code", 0}});
    EXPECT_EQ(bridge.wait_exit(60s), 0);
    ASSERT_EQ(sync.wait_for(60s), std::future_status::ready);
    EXPECT_THAT(data_files_holding("s3cret"), testing::IsEmpty());
}

}  // namespace
