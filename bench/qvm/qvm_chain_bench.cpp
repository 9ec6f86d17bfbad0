// One run of a chain of 1,000 blocks (an input, then pass-through process
// blocks) through the execution service and the real script stages, against
// 1,000 bare runs of the pass-through image, each in a fresh machine with the
// same host functions registered. The aim is a ratio of at most 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "commons/concurrency/channel.hpp"
#include "commons/qvm/ext/contexts.hpp"
#include "commons/qvm/stages.hpp"
#include "qulang/lib/compiler.hpp"
#include "testkit/library/logic_set.hpp"
#include "testkit/logic/fakes.hpp"

namespace {

using namespace commons::logic::service::execution;
using commons::logic::state::StateKey;
using qulang::number::Number;

constexpr int kBlocks = 1000;

// Registers each script once, so the 999 pass-through blocks share one descriptor id, and links
// everything into b0 -> b1 -> ... -> b999. The caller must keep the returned world alive while it
// uses the service taken from it.
std::unique_ptr<testkit::logic::World> chain() {
    auto w = std::make_unique<testkit::logic::World>();
    w->run_stages = std::make_shared<commons::qvm::ScriptStages>();
    const auto input = testkit::library::logic_input();
    const auto pass = testkit::library::logic_pass();
    const auto in_id = w->add_descriptor(input.descriptor, input.source);
    const auto pass_id = w->add_descriptor(pass.descriptor, pass.source);
    w->save_block(LogicBlock{BlockId{"b0"},
                             in_id,
                             std::nullopt,
                             input.descriptor.group,
                             "in",
                             input.descriptor.io_type,
                             std::nullopt,
                             {}});
    for (int i = 1; i < kBlocks; ++i) {
        w->save_block(LogicBlock{BlockId{"b" + std::to_string(i)},
                                 pass_id,
                                 std::nullopt,
                                 pass.descriptor.group,
                                 "p",
                                 std::nullopt,
                                 std::nullopt,
                                 {}});
        // Block i - 1 was saved in the round before (b0 ahead of the loop), so both ends exist
        // when they are linked: i = 1 joins b0 to b1, i = 999 joins b998 to b999.
        w->link("b" + std::to_string(i - 1), 1, "b" + std::to_string(i), 1);
    }
    return w;
}

// Filled by RatioReporter while the benchmarks run and read by main afterwards, keyed by function
// name.
std::map<std::string, double> g_ms;

void BM_ChainThroughService(benchmark::State& state) {
    auto w = chain();
    auto& svc = w->service();
    for (auto _ : state) {
        auto r = svc.execute_input_block_with_all_downstream_blocks(BlockId{"b0"}, 1);
        // The expected count is 2 * 1000 - 1 = 1,999, which is one state for b0 and two for each
        // of the 999 others. Without this check a chain that stopped early would pass for a fast
        // one.
        if (!r || r->states.size() != static_cast<std::size_t>(2 * kBlocks - 1)) {
            state.SkipWithError("chain did not reach its end");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
// Both benchmarks must keep the same unit: main divides one time by the other and prints both as
// milliseconds.
BENCHMARK(BM_ChainThroughService)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_BareRuns(benchmark::State& state) {
    const auto pass = testkit::library::logic_pass();
    qulang::Compiler compiler;
    // Compiled once ahead of the timed loop, so the bare figure holds set-up and execution but no
    // compiling.
    const auto image = *compiler.compile(pass.source);
    auto [tx, rx] =
        commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
    testkit::logic::FakeSchedules schedules;
    testkit::logic::FakeModes modes;
    commons::logic::state::StateMap map;
    map.put(StateKey::Input("in"), std::int64_t{1});
    for (auto _ : state) {
        // One iteration holds kBlocks runs, so its time compares directly with one pass over the
        // whole chain.
        for (int i = 0; i < kBlocks; ++i) {
            // Made anew for each run, so the check for exactly one result counts this run's output
            // alone.
            std::vector<commons::logic::block::VirtualIOPointerValue> results;
            commons::qvm::ext::OutputContext out{"b", results, pass.descriptor.outputs, map};
            commons::qvm::ext::CallbackContext cb{"b", tx, map};
            commons::qvm::ext::ScheduleContext sc{schedules, modes};
            const commons::qvm::ext::ConfigMap config;
            const auto value = qulang::value::ManagedValue::from_num(Number::Int(1));
            const auto trigger = *qulang::value::ManagedValue::from_str("in");
            // Declared after the contexts and values whose addresses vm_setup is given, so the
            // machine is destroyed before them.
            qulang::vm::VirtualMachine vm;
            commons::qvm::ext::vm_setup(
                vm, {config, map, &out, &value, &trigger, nullptr, &cb, schedules, modes}, sc);
            vm.set_run_budget(qulang::vm::kStageRunBudget);
            auto r = vm.execute(image);
            if (!r || results.size() != 1) {
                state.SkipWithError("bare run failed");
                return;
            }
            benchmark::DoNotOptimize(results);
        }
    }
}
BENCHMARK(BM_BareRuns)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Without repetitions the single run is stored. With them, each run overwrites the last
        // and the median, reported after them, stays; mean and deviation are passed over. The
        // function name is the key because the full run name also carries suffixes such as the
        // minimum time.
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                g_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto chain_ms = g_ms["BM_ChainThroughService"];
    const auto bare_ms = g_ms["BM_BareRuns"];
    // A benchmark left out by a filter reads as 0 here, and then no ratio is printed. With 30 ms
    // for the chain and 20 ms bare, the ratio is 1.50.
    if (chain_ms > 0 && bare_ms > 0)
        std::printf("chain of %d: %.3f ms, %d bare runs: %.3f ms, ratio %.2f (aim <= 2)\n", kBlocks, chain_ms,
                    kBlocks, bare_ms, chain_ms / bare_ms);
    benchmark::Shutdown();
    return 0;
}
