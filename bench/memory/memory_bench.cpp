// Proportional set size of the application and every process below it (the
// web engine's helpers) with the first page open. PSS shares each page among
// the processes that map it, so the sum counts shared libraries once.
//
// PSS also shares library code with every other process that maps it, so the
// figure moves with what else runs; the private dirty sum (pages written by
// our processes alone: heaps, relocated data, frame buffers) does not, and is
// printed beside it for comparing changes.
//
// One start: the sum is read 5 s after the window is mapped, when the first
// page has loaded. Five starts after an unmeasured first one (which clones the
// library); the median is the figure.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testkit/devinstall/process.hpp"
#include "testkit/devinstall/x11_window.hpp"

namespace {

using namespace std::chrono_literals;
namespace dk = testkit::devinstall;

constexpr const char* kTitle = "Quenoly Studio";
constexpr int kStarts = 5;
constexpr auto kSettle = 5s;

struct Proc {
    pid_t pid;
    std::string name;
    long pss_kb;
    long dirty_kb;  // Private_Dirty: written pages of this process alone
};

std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name may hold spaces and parentheses: the fields follow the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

std::string name_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(in, name);
    return name;
}

// One field of the process's smaps_rollup in kB, or -1.
long rollup_kb(pid_t pid, std::string_view field) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

// Processes of the web engine outside `root`'s tree: they share its libraries
// and so lower our PSS; a reading is comparable only with one taken beside as many.
int other_engine_processes(pid_t root, const std::vector<Proc>& ours) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t pid = std::stoi(name);
        if (pid == root || std::any_of(ours.begin(), ours.end(), [&](const Proc& p) { return p.pid == pid; }))
            continue;
        if (name_of(pid).rfind("WebKit", 0) == 0) ++count;
    }
    return count;
}

// The process and all its descendants, each with its PSS.
std::vector<Proc> tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t pid = std::stoi(name);
        if (auto p = parent_of(pid)) parent[pid] = *p;
    }
    std::vector<Proc> out;
    for (const auto& [pid, _] : parent) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p != root) continue;
            long kb = rollup_kb(pid, "Pss:");
            if (kb >= 0) out.push_back({pid, name_of(pid), kb, rollup_kb(pid, "Private_Dirty:")});
            break;
        }
    }
    return out;
}

long total_kb(const std::vector<Proc>& procs, long Proc::*field) {
    long sum = 0;
    for (const auto& p : procs) sum += p.*field;
    return sum;
}

struct Reading {
    std::vector<Proc> procs;
    int others = 0;
    double settled_s = 0;
};

std::optional<Reading> measure_once(const dk::Environment& env) {
    auto watch = dk::WindowWatch::open();
    if (!watch) return std::nullopt;
    auto child = dk::Child::spawn({QNLY_APP_EXE}, env);
    if (!child) return std::nullopt;
    auto window = watch->wait_for_map(kTitle, 60s);
    if (!window) return std::nullopt;
    auto mapped = std::chrono::steady_clock::now();
    Reading reading;
    // The page is loaded well within this on this machine; the sum then grows
    // only slowly (the script engine's heap), so a fixed point is comparable.
    std::this_thread::sleep_for(kSettle);
    reading.procs = tree(child->pid());
    reading.others = other_engine_processes(child->pid(), reading.procs);
    reading.settled_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - mapped).count();
    watch->request_close(*window);
    if (child->wait(30s).exit_status != 0) return std::nullopt;
    return reading;
}

}  // namespace

int main() {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    dk::TempDir home{"qnly-bench-home"};
    auto env = dk::clean_environment();
    env["HOME"] = home.path().string();
    env["DISPLAY"] = std::getenv("DISPLAY");
    if (const char* a = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = a;
    if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = b;
    auto script = dk::run({std::string(QNLY_SOURCE_DIR) + "/scripts/dev-installation"}, env, 60s);
    if (!script || script->exit_status != 0) {
        std::fprintf(stderr, "dev-installation failed\n");
        return 1;
    }
    // The first start clones the library; it is not measured.
    if (!measure_once(env)) {
        std::fprintf(stderr, "the first start did not show the window\n");
        return 1;
    }
    std::vector<double> totals, dirty;
    for (int i = 0; i < kStarts; ++i) {
        auto reading = measure_once(env);
        if (!reading) {
            std::fprintf(stderr, "start %d did not show the window\n", i + 1);
            return 1;
        }
        std::string parts;
        for (const auto& p : reading->procs) parts += fmt::format("  {} {:.1f}", p.name, p.pss_kb / 1024.0);
        double mb = total_kb(reading->procs, &Proc::pss_kb) / 1024.0;
        double dirty_mb = total_kb(reading->procs, &Proc::dirty_kb) / 1024.0;
        totals.push_back(mb);
        dirty.push_back(dirty_mb);
        fmt::print(
            "start {}: {:.1f} MiB, private dirty {:.1f} MiB (read after {:.1f} s, {} other engine processes "
            "on "
            "the machine):{}\n",
            i + 1, mb, dirty_mb, reading->settled_s, reading->others, parts);
    }
    std::sort(totals.begin(), totals.end());
    std::sort(dirty.begin(), dirty.end());
    fmt::print("median PSS, application and web processes, first page open: {:.1f} MiB\n",
               totals[kStarts / 2]);
    fmt::print("median private dirty (not shared with other processes): {:.1f} MiB\n", dirty[kStarts / 2]);
    return 0;
}
