// The block-callback processor on its thread: the CPU it takes while nothing
// is pending, and how late 1,000 callbacks due at spread times run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "commons/logic/callback/processor/processor.hpp"
#include "testkit/logic/shared_service.hpp"

namespace {

using namespace std::chrono_literals;
using namespace commons::logic::callback;
namespace exec = commons::logic::service::execution;
using commons::datetime::DateTime;
using commons::logic::block::BlockId;

// User plus system time of all threads of the process, so the processor's work on the runtime's
// thread is included.
std::chrono::nanoseconds cpu_time() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto tv = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// Carries full seconds out of the nanoseconds: 900,000,000 ns plus 200 ms is 1,100,000,000, which
// gives one second more and 100,000,000 ns.
DateTime plus(DateTime t, std::chrono::nanoseconds d) {
    const auto total = static_cast<std::int64_t>(t.nanos) + d.count();
    return {t.seconds + total / 1'000'000'000, static_cast<std::uint32_t>(total % 1'000'000'000)};
}

// Positive when `to` is the later one. The cast makes the subtraction signed: from 5 s 900,000,000
// ns to 6 s 100,000,000 ns is 1,000,000,000 - 800,000,000 = 200,000,000.
std::int64_t nanos_between(const DateTime& from, const DateTime& to) {
    return (to.seconds - from.seconds) * 1'000'000'000 + (static_cast<std::int64_t>(to.nanos) - from.nanos);
}

// Saves blocks "b0" to "b(n-1)" under one shared descriptor; the callbacks below name their blocks
// by these ids.
void blocks(testkit::logic::World& w, int n) {
    commons::descriptors::block::LogicBlockDescriptor d;
    d.id = {"bench", "cb", 1};
    d.group = commons::descriptors::block::LogicBlockType::Process;
    w.add_descriptor(d);
    for (int i = 0; i < n; ++i)
        w.save_block(exec::LogicBlock{BlockId{"b" + std::to_string(i)},
                                      d.id,
                                      std::nullopt,
                                      commons::descriptors::block::LogicBlockType::Process,
                                      "p",
                                      std::nullopt,
                                      std::nullopt,
                                      {}});
    w.stages->record = false;
}

void BM_IdleCpu(benchmark::State& state) {
    testkit::logic::World w;
    blocks(w, 1);
    auto rig = testkit::logic::share(w);
    double percent = 0;
    for (auto _ : state) {
        commons::concurrency::ThreadPool runtime(1);
        auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
        start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
        // One callback far away, so the processor has something to wait for.
        schedule(tx, Callback::make(BlockId{"b0"}, {}, plus(DateTime::now(), 1h)));
        // Keeps the start of the thread and the taking of the callback out of the CPU figure.
        std::this_thread::sleep_for(100ms);
        const auto cpu0 = cpu_time();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const auto cpu = cpu_time() - cpu0;
        const auto wall = std::chrono::steady_clock::now() - wall0;
        // For example, 50 ms of CPU time over 10 s of wall time is 0.5 %.
        percent = 100.0 * static_cast<double>(cpu.count()) / static_cast<double>(wall.count());
    }
    state.counters["cpu_percent"] = percent;
    std::printf("idle: %.3f %% of one core over 10 s (aim < 1 %%)\n", percent);
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Lateness(benchmark::State& state) {
    constexpr int kCallbacks = 1000;
    testkit::logic::World w;
    blocks(w, 10);
    auto rig = testkit::logic::share(w);
    std::mutex mutex;
    // Indexed by the callback's function_id, which is its number `i` in the loops below.
    std::vector<DateTime> due(kCallbacks);
    std::vector<std::int64_t> late;
    w.stages->on_process = [&](exec::ProcessStageCall& call)
        -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
        // Read before the lock is taken, so that waiting for the mutex does not count as lateness.
        const auto now = DateTime::now();
        std::lock_guard g(mutex);
        late.push_back(nanos_between(due[call.trigger.invocation->function_id], now));
        return std::vector<exec::VirtualIOPointerValue>{};
    };
    double p50 = 0, p99 = 0, worst = 0;
    for (auto _ : state) {
        late.clear();
        commons::concurrency::ThreadPool runtime(1);
        auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
        start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
        // The lead of 200 ms gives the loops below time to hand over the callbacks before the
        // first ones come due.
        const auto start = plus(DateTime::now(), 200ms);
        // Over 3 s, in a shuffled order of arrival, some due at the same time.
        for (int i = 0; i < kCallbacks; ++i) {
            // 7919 shares no factor with 1000, so every slot from 0 to 999 comes up exactly once:
            // i = 1 gives 919, i = 2 gives 838.
            const int slot = (i * 7919) % kCallbacks;
            // Slots lie 3 ms apart, every fifth one 1 ms earlier: slot 4 at 12 ms, slot 5 at 14
            // ms, slot 6 at 18 ms, the last at 2997 ms.
            due[i] = plus(start, std::chrono::microseconds(slot * 3000 - (slot % 5 == 0 ? 1000 : 0)));
        }
        // A loop of its own, so that `due` is complete before any callback can run and read it.
        for (int i = 0; i < kCallbacks; ++i)
            schedule(tx, Callback::make(BlockId{"b" + std::to_string(i % 10)},
                                        CallbackInvocation{{}, static_cast<std::uint64_t>(i)}, due[i]));
        // The lock is let go at the end of each pass and not held while sleeping, so callbacks can
        // add their figures.
        for (;;) {
            std::this_thread::sleep_for(50ms);
            std::lock_guard g(mutex);
            if (late.size() == kCallbacks) break;
        }
        // No lock is needed by now: all thousand callbacks have added their figure.
        std::sort(late.begin(), late.end());
        p50 = late[kCallbacks / 2] / 1e6;
        // Index 990 of the sorted thousand, so ten values lie at or after it; the division turns
        // nanoseconds into milliseconds.
        p99 = late[kCallbacks * 99 / 100] / 1e6;
        worst = late.back() / 1e6;
    }
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = worst;
    std::printf("lateness of 1,000 callbacks: p50 %.3f ms, p99 %.3f ms, max %.3f ms (aim p99 < 5 ms)\n", p50,
                p99, worst);
}
BENCHMARK(BM_Lateness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
