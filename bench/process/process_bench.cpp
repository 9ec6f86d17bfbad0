// From a process's start to its ready line, and from the request that restarts
// the bridge to its exit. Aims: the simulated hub ready within a second; the
// bridge ended within 5 s of an import.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::devinstall::write_file;
using testkit::support::TempDir;

// The clock is steady, so a change of the wall clock cannot bend a measured time.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Starts argv with its standard output on a pipe; the seconds until its first
// line, or a negative value. The child ends on SIGTERM afterwards.
double until_first_line(std::vector<std::string> argv) {
    int fds[2];
    // With O_CLOEXEC both pipe descriptors close in the child at exec. Only the copy on descriptor
    // 1, made by the dup2 action below, stays open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    // The pointers lead into this function's own copy of the strings, so argv must stay unchanged
    // until the spawn; posix_spawn needs the closing null.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Taken before the spawn, so the cost of creating the process counts too.
    const auto begun = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return -1;
    }
    double took = -1;
    std::string got;
    while (got.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        // The 30 seconds apply to each wait, not to the whole loop. A timeout or a poll error ends
        // it without a time.
        if (::poll(&p, 1, 30'000) <= 0) break;
        char chunk[256];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        // Zero means the write side is closed. It can show up here because the parent closed its
        // own copy of fds[1] after the spawn.
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    // The loop also ends on failure, so the newline is looked for again; without one the result
    // stays -1. The time is taken before the child is stopped and reaped, which keeps the shutdown
    // out of it.
    if (got.find('\n') != std::string::npos) took = seconds_since(begun);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    return took;
}

void BM_HubsimReady(benchmark::State& state) {
    const auto& pki = testkit::pki::shared();
    TempDir dir("qnly-bench-hubsim");
    write_file(dir.path() / "cert.pem", pki.hub_server.cert_pem);
    write_file(dir.path() / "key.pem", pki.hub_server.key_pem);
    const auto& der = pki.ca.root().cert_der;
    write_file(dir.path() / "ca.der", std::string(der.begin(), der.end()));
    write_file(dir.path() / "password", "bench\n");
    const std::vector<std::string> argv = {QNLY_HUBSIM_EXE,
                                           "--cert",
                                           (dir.path() / "cert.pem").string(),
                                           "--key",
                                           (dir.path() / "key.pem").string(),
                                           "--client-ca",
                                           (dir.path() / "ca.der").string(),
                                           "--password-file",
                                           (dir.path() / "password").string()};
    for (auto _ : state) {
        const double took = until_first_line(argv);
        if (took < 0) {
            state.SkipWithError("no ready line");
            break;
        }
        // Manual time: the benchmark reports this value instead of the loop's own duration.
        state.SetIterationTime(took);
    }
}
BENCHMARK(BM_HubsimReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_BridgeEndAfterImport(benchmark::State& state) {
    const char* exe = std::getenv("QNLY_BRIDGE_EXE");
    if (exe == nullptr) {
        state.SkipWithError("QNLY_BRIDGE_EXE is not set");
        return;
    }
    // One home serves the first start and the measured ones. The first process object is destroyed
    // at the end of its block, before the loop opens another on the same directory.
    TempDir home("qnly-bench-bridge");
    {
        // The first start makes the installation and clones the library.
        testkit::bridge::Process first(exe, home.path());
        if (!first.ready()) {
            state.SkipWithError("the bridge did not start");
            return;
        }
    }
    for (auto _ : state) {
        testkit::bridge::Process bridge(exe, home.path());
        if (!bridge.ready()) {
            state.SkipWithError("the bridge did not start");
            break;
        }
        auto exported = bridge.ipc_text(R"({"cmd":"settings_export_storage","args":{}})");
        // The slice below relies on this reply's shape. For {"ok":"abc"}, 12 characters, it starts
        // at 6 and takes 12 - 7 = 5: "abc" with its quotes, ready to stand as a JSON value.
        if (!exported || exported->status != 200) {
            state.SkipWithError("no export");
            break;
        }
        // {"ok":"<text>"}: the text is passed back as it came, already quoted.
        const std::string data = exported->body.substr(6, exported->body.size() - 7);
        // Start and export are done by now, so only the import and the exit are timed.
        const auto begun = Clock::now();
        (void)bridge.ipc_text(R"({"cmd":"settings_import_storage","args":{"data":)" + data + "}}");
        // The import's reply is ignored; exit code 75 decides. Another code or an empty result
        // fails the run.
        if (bridge.wait_exit(60s) != std::optional<int>(75)) {
            state.SkipWithError("the bridge did not end for its restart");
            break;
        }
        state.SetIterationTime(seconds_since(begun));
    }
}
BENCHMARK(BM_BridgeEndAfterImport)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
