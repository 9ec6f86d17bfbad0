// Start-up of the application beside a bare WebKitGTK program (the peer), in
// one run: each start is timed from the spawn until the window is mapped and
// until its contents are first drawn visibly not empty (the first page's first
// paint; for the peer, its short local document's). The programs start in
// turn, A B C, B C A, C A B, ..., each start on its own; the figure is the
// ratio of the medians of the first paint. The peer runs twice: with the
// engine's defaults, and drawing in software as the application draws.
//
// The application runs on a development installation whose library was cloned
// by a first, unmeasured start; the peer gets the same environment. Each
// window is closed the way a window manager would close it.
//   bench_startup [--rounds N] [APPLICATION]
// APPLICATION is another build of the application instead of this tree's; N
// rounds are measured (11; the suite's smoke test runs one).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "paint_watch.hpp"
#include "peers.hpp"
#include "testkit/devinstall/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace dk = testkit::devinstall;

constexpr int kRounds = 11;

struct Program {
    const char* name;
    std::vector<std::string> argv;
    const char* title;
    std::vector<double> mapped_ms, painted_ms;
};

struct Start {
    double mapped_ms = -1, painted_ms = -1;
    int checks = 0;
};

std::optional<Start> start_once(const Program& program, const dk::Environment& env) {
    auto watch = bench::PaintWatch::open();
    if (!watch) return std::nullopt;
    auto started = bench::PaintWatch::Clock::now();
    auto child = dk::Child::spawn(program.argv, env);
    if (!child) return std::nullopt;
    auto seen = watch->wait(program.title, 60s);
    if (!seen.mapped || !seen.painted) return std::nullopt;
    watch->request_close(seen.window);
    if (child->wait(30s).exit_status != 0) return std::nullopt;
    auto ms = [&](auto t) { return std::chrono::duration<double, std::milli>(t - started).count(); };
    return Start{ms(*seen.mapped), ms(*seen.painted), seen.checks};
}

}  // namespace

int main(int argc, char** argv) {
    testkit::support::TempDir home{"qnly-bench-home"};
    auto session = bench::display_session(home.path(), QNLY_SOURCE_DIR);
    if (!session) return 1;
    auto& env = *session;
    int rounds = kRounds;
    // Another build of the application (an earlier tree's) may be named instead.
    std::string app = QNLY_APP_EXE;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) {
                std::fprintf(stderr, "--rounds takes a number of rounds, at least 1\n");
                return 2;
            }
        } else {
            app = argv[i];
        }
    }
    Program ours{"application", {app}, "Quenoly Studio", {}, {}};
    Program peer{"bare web view", {QNLY_BARE_WEBVIEW_EXE, "page"}, "Bare web view", {}, {}};
    Program soft{"bare, software", {QNLY_BARE_WEBVIEW_EXE, "page", "software"}, "Bare web view", {}, {}};
    // The first start clones the library; neither first start is measured.
    for (auto* p : {&ours, &peer, &soft})
        if (!start_once(*p, env)) {
            std::fprintf(stderr, "the first start of the %s did not draw its window\n", p->name);
            return 1;
        }
    for (int round = 0; round < rounds; ++round) {
        // A B, then B A: neither always follows the other.
        // Each program first, second and last in turn.
        Program* order[3] = {&ours, &peer, &soft};
        std::rotate(order, order + round % 3, order + 3);
        for (auto* p : order) {
            auto start = start_once(*p, env);
            if (!start) {
                std::fprintf(stderr, "round %d: the %s did not draw its window\n", round + 1, p->name);
                return 1;
            }
            p->mapped_ms.push_back(start->mapped_ms);
            p->painted_ms.push_back(start->painted_ms);
            fmt::print("round {:2} {:14} mapped {:6.1f} ms, first paint {:6.1f} ms ({} images read)\n",
                       round + 1, p->name, start->mapped_ms, start->painted_ms, start->checks);
        }
    }
    for (auto* p : {&ours, &peer, &soft})
        fmt::print("{:14} median of {}: mapped {:.1f} ms, first paint {:.1f} ms\n", p->name, rounds,
                   bench::median(p->mapped_ms), bench::median(p->painted_ms));
    for (auto* p : {&peer, &soft})
        fmt::print("ratio application / {}: first paint {:.2f}, mapped {:.2f}\n", p->name,
                   bench::median(ours.painted_ms) / bench::median(p->painted_ms),
                   bench::median(ours.mapped_ms) / bench::median(p->mapped_ms));
    return 0;
}
