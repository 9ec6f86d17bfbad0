// Proportional set size of the application and every process below it (the
// web engine's helpers) with the first page open. PSS shares each page among
// the processes that map it, so the sum counts shared libraries once.
//
// PSS also shares library code with every other process that maps it, so the
// figure moves with what else runs; the private dirty sum (pages written by
// our processes alone: heaps, relocated data, frame buffers) does not, and is
// printed beside it for comparing changes.
//
// Beside the application runs its peer, a bare WebKitGTK program with one web
// view on about:blank (bench/startup/bare_webview.cpp), in turn with it: A B C,
// B C A, ... each start on its own. The figure is the ratio of the medians.
// The peer runs twice: with the engine's defaults, and drawing in software as
// the application draws.
//
// One start: the sum is read 5 s after the window is mapped, when the first
// page has loaded. Five starts of each after an unmeasured first one (which
// clones the library); the medians are the figures. With --mappings the last
// start of each prints its largest mappings per process (smaps, by file).
//   bench_memory [--mappings] [--modules] [--starts N] [APPLICATION]
// --starts sets how many measured starts (5; the suite's smoke test runs one).
// With --modules the application is read with the modules page showing the
// simulated hub's modules instead: it runs under WebKitWebDriver
// (--automation), signs in to qnly_hubsim on loopback and opens /modules; the
// peers are the same. Run it in a network namespace of its own (port 443) and
// with a Secret Service for the sign-in's tokens (testkit/keyring/run-with-keyring).
#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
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

#include "bench/startup/peers.hpp"
#include "testkit/devinstall/loopback_http.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/devinstall/webdriver.hpp"
#include "testkit/devinstall/x11_window.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
namespace dk = testkit::devinstall;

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

struct Program {
    const char* name;
    std::vector<std::string> argv;
    const char* title;
    std::vector<double> pss_mb, dirty_mb;
};

// The largest mappings of one process by PSS, the same file's mappings summed.
std::string largest_mappings(pid_t pid, std::size_t count) {
    std::ifstream in(fmt::format("/proc/{}/smaps", pid));
    std::map<std::string, std::pair<long, long>> by_name;  // PSS, private dirty (kB)
    std::string line, current;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        bool field = colon != std::string::npos && line.find(' ') > colon &&
                     line.compare(colon, 2, ": ") == 0 && !std::isdigit(static_cast<unsigned char>(line[0]));
        if (!field) {
            // A mapping's first line: range perms offset dev inode [path]
            std::istringstream words(line);
            std::string range, perms, offset, dev, inode, path;
            words >> range >> perms >> offset >> dev >> inode;
            std::getline(words >> std::ws, path);
            current = path.empty() ? "[anonymous]" : path;
            continue;
        }
        if (line.starts_with("Pss:")) by_name[current].first += std::stol(line.substr(4));
        if (line.starts_with("Private_Dirty:")) by_name[current].second += std::stol(line.substr(14));
    }
    std::vector<std::pair<std::string, std::pair<long, long>>> sorted(by_name.begin(), by_name.end());
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second.first > b.second.first; });
    std::string out;
    for (std::size_t i = 0; i < sorted.size() && i < count; ++i)
        out += fmt::format("      {:8.1f} MiB PSS {:8.1f} MiB dirty  {}\n", sorted[i].second.first / 1024.0,
                           sorted[i].second.second / 1024.0, sorted[i].first);
    return out;
}

std::optional<Reading> measure_once(const Program& program, const dk::Environment& env, bool mappings) {
    auto watch = dk::WindowWatch::open();
    if (!watch) return std::nullopt;
    auto child = dk::Child::spawn(program.argv, env);
    if (!child) return std::nullopt;
    auto window = watch->wait_for_map(program.title, 60s);
    if (!window) return std::nullopt;
    auto mapped = std::chrono::steady_clock::now();
    Reading reading;
    // The page is loaded well within this on this machine; the sum then grows
    // only slowly (the script engine's heap), so a fixed point is comparable.
    std::this_thread::sleep_for(kSettle);
    reading.procs = tree(child->pid());
    reading.others = other_engine_processes(child->pid(), reading.procs);
    reading.settled_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - mapped).count();
    if (mappings)
        for (const auto& p : reading.procs)
            fmt::print("    {} ({}), largest mappings:\n{}", p.name, program.name,
                       largest_mappings(p.pid, 14));
    watch->request_close(*window);
    if (child->wait(30s).exit_status != 0) return std::nullopt;
    return reading;
}

// --- The modules page: the application driven through WebKitWebDriver. ---

using nlohmann::json;

using testkit::devinstall::free_loopback_port;
using testkit::devinstall::loopback_http;
using testkit::devinstall::loopback_listening;
using testkit::devinstall::webdriver_command;
using testkit::devinstall::webdriver_ready;
using testkit::devinstall::webdriver_session;

// Each step asks a process over a socket: a tenth of a second apart.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
    return testkit::support::eventually(std::move(done), limit, 100ms);
}

// The simulated hub of the development installation, on loopback port 443.
struct Hub {
    std::optional<dk::Child> child;
    std::string password;
};

std::optional<Hub> start_hub(const dk::Environment& env, const std::filesystem::path& home) {
    const auto dir = home / ".config/quenolyapp";
    Hub hub;
    auto password = dk::read_file(dir / "hubsim/password");
    if (!password) return std::nullopt;
    hub.password = password->substr(0, password->find('\n'));
    auto child = dk::Child::spawn(
        {QNLY_HUBSIM_EXE, "--port", "443", "--cert", (dir / "hubsim/hub-cert.pem").string(), "--key",
         (dir / "hubsim/hub-key.pem").string(), "--client-ca", (dir / "tls/ca-root.der").string(),
         "--password-file", (dir / "hubsim/password").string(), "--signing-key-file",
         (dir / "hubsim/signing-key").string()},
        env);
    if (!child) return std::nullopt;
    hub.child.emplace(std::move(*child));
    if (!eventually([] { return loopback_listening(443); }, 30s)) return std::nullopt;
    return hub;
}

// One start of the application under the driver, signed in, /modules shown.
std::optional<Reading> measure_modules_once(const std::string& app, const dk::Environment& env,
                                            const Hub& hub, bool mappings) {
    const int port = free_loopback_port();
    auto driver = dk::Child::spawn({QNLY_WEBDRIVER, "--port=" + std::to_string(port)}, env);
    if (!driver) return std::nullopt;
    if (!webdriver_ready(port, 60s)) return std::nullopt;
    auto created = webdriver_session(port, app);
    if (!created.id) return std::nullopt;
    const auto session = *created.id;
    auto command = [&](const std::string& path, const json& body) {
        return webdriver_command(port, session, "POST", path, body);
    };
    auto script = [&](const std::string& body) {
        return command("/execute/sync", {{"script", body}, {"args", json::array()}});
    };
    std::optional<Reading> reading;
    const int rows_wanted = 1;
    bool shown = eventually(
        [&] { return script("return !!document.querySelector('main.connect-page[data-loaded]');") == true; },
        60s);
    if (shown) {
        auto signed_in =
            command("/execute/async", {{"script",
                                        "const done = arguments[arguments.length - 1];"
                                        "window.__qnlyBridge.invoke('qhub_signin', {host: '127.0.0.1', port: "
                                        "443, username: 'admin', password: arguments[0]})"
                                        "  .then(() => done(true), e => done(JSON.stringify(e)));"},
                                       {"args", {hub.password}}});
        if (signed_in != true) std::fprintf(stderr, "sign-in failed: %s\n", signed_in.dump().c_str());
        // The router follows the history as a link would move it.
        script("history.pushState({}, '', '/modules'); dispatchEvent(new PopStateEvent('popstate'));");
        int rows = 0;
        shown = signed_in == true &&
                eventually(
                    [&] {
                        auto n = script(
                            "return document.querySelectorAll('.table-card tbody tr a.hlink').length;");
                        rows = n.is_number() ? n.get<int>() : 0;
                        return rows >= rows_wanted;
                    },
                    60s);
        if (shown) {
            auto mapped = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kSettle);
            Reading r;
            for (auto& p : tree(driver->pid()))
                if (p.pid != driver->pid()) r.procs.push_back(p);
            r.others = other_engine_processes(driver->pid(), r.procs);
            r.settled_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - mapped).count();
            auto n = script("return document.querySelectorAll('.table-card tbody tr a.hlink').length;");
            fmt::print("    modules page: {} module rows\n", n.is_number() ? n.get<int>() : 0);
            if (mappings)
                for (const auto& p : r.procs)
                    fmt::print("    {} (application), largest mappings:\n{}", p.name,
                               largest_mappings(p.pid, 14));
            reading = std::move(r);
        }
    }
    loopback_http(port, "DELETE", "/session/" + session, "");
    return reading;  // the driver ends with its handle
}

}  // namespace

int main(int argc, char** argv) {
    bool mappings = false, modules = false;
    int starts = kStarts;
    std::string app = QNLY_APP_EXE;  // another build (an earlier tree's) may be named instead
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--mappings") {
            mappings = true;
        } else if (std::string_view(argv[i]) == "--modules") {
            modules = true;
        } else if (std::string_view(argv[i]) == "--starts" && i + 1 < argc) {
            starts = std::atoi(argv[++i]);
            if (starts < 1) {
                std::fprintf(stderr, "--starts takes a number of starts, at least 1\n");
                return 2;
            }
        } else {
            app = argv[i];
        }
    }
    testkit::support::TempDir home{"qnly-bench-home"};
    auto session = bench::display_session(home.path(), QNLY_SOURCE_DIR);
    if (!session) return 1;
    auto& env = *session;
    Program ours{"application", {app}, "Quenoly Studio", {}, {}};
    Program peer{"bare web view", {QNLY_BARE_WEBVIEW_EXE, "blank"}, "Bare web view", {}, {}};
    Program soft{"bare, software", {QNLY_BARE_WEBVIEW_EXE, "blank", "software"}, "Bare web view", {}, {}};
    std::optional<Hub> hub = modules ? start_hub(env, home.path()) : std::nullopt;
    if (modules && !hub) {
        std::fprintf(stderr, "the simulated hub did not start\n");
        return 1;
    }
    auto measure = [&](const Program& p, bool with_mappings) {
        return modules && &p == &ours ? measure_modules_once(p.argv[0], env, *hub, with_mappings)
                                      : measure_once(p, env, with_mappings);
    };
    // The first start clones the library; neither first start is measured.
    for (auto* p : {&ours, &peer, &soft})
        if (!measure(*p, false)) {
            std::fprintf(stderr, "the first start of the %s did not show its window\n", p->name);
            return 1;
        }
    for (int i = 0; i < starts; ++i) {
        // Each program first, second and last in turn.
        Program* order[3] = {&ours, &peer, &soft};
        std::rotate(order, order + i % 3, order + 3);
        for (auto* p : order) {
            auto reading = measure(*p, mappings && i == starts - 1);
            if (!reading) {
                std::fprintf(stderr, "start %d of the %s did not show its window\n", i + 1, p->name);
                return 1;
            }
            std::string parts;
            for (const auto& proc : reading->procs)
                parts += fmt::format("  {} {:.1f}", proc.name, proc.pss_kb / 1024.0);
            double mb = total_kb(reading->procs, &Proc::pss_kb) / 1024.0;
            double dirty_mb = total_kb(reading->procs, &Proc::dirty_kb) / 1024.0;
            p->pss_mb.push_back(mb);
            p->dirty_mb.push_back(dirty_mb);
            fmt::print(
                "start {} {:14} {:.1f} MiB, private dirty {:.1f} MiB (read after {:.1f} s, {} other engine "
                "processes on the machine):{}\n",
                i + 1, p->name, mb, dirty_mb, reading->settled_s, reading->others, parts);
        }
    }
    for (auto* p : {&ours, &peer, &soft})
        fmt::print("{:14} median of {}: PSS {:.1f} MiB, private dirty {:.1f} MiB\n", p->name, starts,
                   bench::median(p->pss_mb), bench::median(p->dirty_mb));
    for (auto* p : {&peer, &soft})
        fmt::print("ratio application ({}) / {} (about:blank): PSS {:.2f}, private dirty {:.2f}\n",
                   modules ? "modules page" : "first page open", p->name,
                   bench::median(ours.pss_mb) / bench::median(p->pss_mb),
                   bench::median(ours.dirty_mb) / bench::median(p->dirty_mb));
    return 0;
}
