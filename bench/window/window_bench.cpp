// Round trips page -> backend -> page through the real window, timed in the
// page itself, and 1,000 invokes started at once whose answers must arrive in
// the order of the calls.
#include "commons/concurrency/thread_pool.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/host/host.hpp"
#include "desktop/host/testapp/test_commands.hpp"
#include "desktop/web/embedded_assets.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {
using namespace std::chrono_literals;

qnly::host::Host* g_host = nullptr;

nlohmann::json in_page(const std::string& body) {
    auto r = g_host->call_in_page(body, 60s);
    if (!r) return {{"error", r.error().message()}};
    return nlohmann::json::parse(*r, nullptr, false);
}

void BM_RoundTrip(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto r = in_page(
            "const b = window.__qnlyBridge; const t0 = performance.now();"
            "for (let i = 0; i < " +
            std::to_string(batch) +
            "; ++i) await b.invoke('ping');"
            "return performance.now() - t0;");
        if (!r.is_number()) {
            state.SkipWithError(r.dump().c_str());
            return;
        }
        state.SetIterationTime(r.get<double>() / 1000.0 / batch);
    }
    state.SetLabel("one invoke awaited at a time; time per round trip");
}
BENCHMARK(BM_RoundTrip)->Arg(200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// The same round trip without the page-side bridge: what the message handler itself costs.
void BM_RawMessageRoundTrip(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto r = in_page(
            "const h = window.webkit.messageHandlers.qnly; const t0 = performance.now();"
            "for (let i = 0; i < " +
            std::to_string(batch) +
            "; ++i) await h.postMessage('{\"cmd\":\"ping\",\"args\":{}}');"
            "return performance.now() - t0;");
        if (!r.is_number()) {
            state.SkipWithError(r.dump().c_str());
            return;
        }
        state.SetIterationTime(r.get<double>() / 1000.0 / batch);
    }
}
BENCHMARK(BM_RawMessageRoundTrip)->Arg(200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_ThousandConcurrentInvokes(benchmark::State& state) {
    for (auto _ : state) {
        auto r = in_page(
            "const b = window.__qnlyBridge; const order = []; const t0 = performance.now();"
            "await Promise.all(Array.from({length: 1000}, (_, i) =>"
            "  b.invoke('echo', {i}).then(v => order.push(v.i))));"
            "const ms = performance.now() - t0;"
            "const inOrder = order.length === 1000 && order.every((v, i) => v === i);"
            "return {ms, inOrder};");
        if (!r.is_object() || !r.contains("inOrder")) {
            state.SkipWithError(r.dump().c_str());
            return;
        }
        if (!r["inOrder"].get<bool>()) {
            state.SkipWithError("answers arrived out of order");
            return;
        }
        state.SetIterationTime(r["ms"].get<double>() / 1000.0);
    }
    state.SetLabel("1000 invokes started together, all answered in call order");
}
BENCHMARK(BM_ThousandConcurrentInvokes)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The start page's own navigation timing, as this process loaded it: one
// reading per run, so compare runs rather than repetitions.
void BM_FirstPageLoad(benchmark::State& state) {
    for (auto _ : state) {
        auto r = in_page(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return n ? {dom: n.domContentLoadedEventEnd, load: n.loadEventEnd} : null;");
        if (!r.is_object() || !r.contains("load")) {
            state.SkipWithError(r.dump().c_str());
            return;
        }
        state.counters["dom_content_loaded_ms"] = r["dom"].get<double>();
        state.SetIterationTime(r["load"].get<double>() / 1000.0);
    }
    state.SetLabel("navigation start to the load event's end, first page of this process");
}
BENCHMARK(BM_FirstPageLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Script work of the kind the page does with hub data, timed in the page: read
// a module record of 256 registers from its text, sort and format its rows.
// It is where the script engine's compiling tiers show, which the bridge
// round trips above hardly reach.
void BM_PageScriptWork(benchmark::State& state) {
    for (auto _ : state) {
        auto r = in_page(
            "const regs = Array.from({length: 256}, (_, i) => ({id: i, name: 'reg' + i,"
            "  value: (i * 7919) % 1000 / 10, unit: i % 3 ? 'C' : '%'}));"
            "const text = JSON.stringify({t: 'h', v: {id: 'm1', registers: regs}});"
            "const t0 = performance.now(); let n = 0;"
            "for (let k = 0; k < 200; ++k) {"
            "  const m = JSON.parse(text).v;"
            "  const rows = m.registers.slice().sort((a, b) => a.value - b.value || a.id - b.id)"
            "    .map(x => `${x.name}: ${x.value.toFixed(1)} ${x.unit}`);"
            "  n += rows.join('\\n').length;"
            "}"
            "return {ms: performance.now() - t0, n};");
        if (!r.is_object() || !r.contains("ms")) {
            state.SkipWithError(r.dump().c_str());
            return;
        }
        state.SetIterationTime(r["ms"].get<double>() / 1000.0);
    }
    state.SetLabel("200 x parse a 256-register record, sort and format its rows");
}
BENCHMARK(BM_PageScriptWork)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto options = qnly::host::take_host_args(argc, argv);
    commons::concurrency::ThreadPool runtime;
    qnly::context::RuntimeExecutor tasks(runtime);
    qnly::host::Host host(qnly::context::build_context(qnly::web::embedded_assets()),
                          qnly::host::testapp::test_invoke_handler(tasks), tasks, options);
    if (auto opened = host.open(30s); !opened) {
        std::fprintf(stderr, "bench_window: %s\n", opened.error().message().c_str());
        return 1;
    }
    // The page's bridge is ready once the start page has mounted.
    for (int i = 0; i < 100; ++i) {
        auto ready = host.call_in_page("return typeof window.__qnlyBridge === 'object';", 5s);
        if (ready && *ready == "true") break;
    }
    // The start page animates its backdrop; drawn in software, each awaited
    // answer would wait for the next frame (about 22 ms here), and the round
    // trips would measure the drawing instead of the message path.
    host.call_in_page("for (const a of document.getAnimations()) a.pause(); return true;", 5s);
    g_host = &host;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runtime.shutdown();
    return 0;
}
