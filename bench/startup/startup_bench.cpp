// Time from starting the program to its main window being mapped, with the
// development installation made and the library cloned beforehand (the first
// start, not measured). Each run is closed the way a window manager would.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "testkit/devinstall/process.hpp"
#include "testkit/devinstall/x11_window.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::devinstall::Environment;

constexpr const char* kTitle = "Quenoly Studio";

struct Installation {
    testkit::devinstall::TempDir home{"qnly-bench-home"};
    Environment env;
    std::string error;
};

// One start: answers the seconds until the window was mapped, or a negative value.
double start_once(const Environment& env) {
    auto watch = testkit::devinstall::WindowWatch::open();
    if (!watch) return -1;
    auto started = std::chrono::steady_clock::now();
    auto child = testkit::devinstall::Child::spawn({QNLY_APP_EXE}, env);
    if (!child) return -1;
    auto window = watch->wait_for_map(kTitle, 60s);
    auto shown = std::chrono::steady_clock::now();
    if (!window) return -1;
    watch->request_close(*window);
    auto done = child->wait(30s);
    if (done.exit_status != 0) return -1;
    return std::chrono::duration<double>(shown - started).count();
}

Installation& installation() {
    static auto* made = [] {
        auto* inst = new Installation;
        inst->env = testkit::devinstall::clean_environment();
        inst->env["HOME"] = inst->home.path().string();
        if (const char* d = std::getenv("DISPLAY")) inst->env["DISPLAY"] = d;
        if (const char* a = std::getenv("XAUTHORITY")) inst->env["XAUTHORITY"] = a;
        if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            inst->env["DBUS_SESSION_BUS_ADDRESS"] = b;
        auto script = testkit::devinstall::run({std::string(QNLY_SOURCE_DIR) + "/scripts/dev-installation"},
                                               inst->env, 60s);
        if (!script || script->exit_status != 0) inst->error = "dev-installation failed";
        // The first start clones the library; only later starts are measured.
        else if (start_once(inst->env) < 0)
            inst->error = "the first start did not show the window";
        return inst;
    }();
    return *made;
}

void BM_StartToWindowShown(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    auto& inst = installation();
    if (!inst.error.empty()) {
        state.SkipWithError(inst.error.c_str());
        return;
    }
    for (auto _ : state) {
        double seconds = start_once(inst.env);
        if (seconds < 0) {
            state.SkipWithError("a start did not show the window");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
// One start per repetition, so that the median is of single starts.
BENCHMARK(BM_StartToWindowShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
