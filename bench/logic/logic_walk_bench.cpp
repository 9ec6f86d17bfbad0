// A chain of N blocks (one input, then process blocks) walked from the input's
// value; the stages do nothing but pass the value on, so only the walk counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "testkit/logic/fakes.hpp"

namespace {

using namespace commons::logic::service::execution;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockType;

// Saves "b0" to "b(n-1)" and links output 1 of each block to input 1 of the next; n = 1 gives the
// input block alone, with no link.
std::unique_ptr<testkit::logic::World> chain(int n) {
    auto w = std::make_unique<testkit::logic::World>();
    LogicBlockDescriptor proc;
    proc.id = {"bench", "proc", 1};
    proc.group = LogicBlockType::Process;
    LogicBlockDescriptorIO t;
    t.variable.id = "v";
    t.variable.kind = commons::descriptors::block::LogicBlockDescriptorVariableType::Number;
    t.variable.default_value = "0";
    // The same number variable serves as input and output, so each block's output fits the next
    // one's input.
    proc.inputs = {t};
    proc.outputs = {t};
    w->add_descriptor(proc);
    w->save_block(LogicBlock{
        BlockId{"b0"}, proc.id, std::nullopt, LogicBlockType::Input, "in", std::nullopt, std::nullopt, {}});
    for (int i = 1; i < n; ++i) {
        w->save_block(LogicBlock{BlockId{"b" + std::to_string(i)},
                                 proc.id,
                                 std::nullopt,
                                 LogicBlockType::Process,
                                 "p",
                                 std::nullopt,
                                 std::nullopt,
                                 {}});
        // Comes after save_block, so both ends of the link exist by then.
        w->link("b" + std::to_string(i - 1), 1, "b" + std::to_string(i), 1);
    }
    w->stages->record = false;
    return w;
}

// Milliseconds by chain length, filled by RatioReporter and read in main after the runs.
std::map<int, double> g_ms;

void BM_Walk(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto w = chain(n);
    auto& svc = w->service();
    const VirtualIOPointerValue start{{BlockId{"b0"}, 1},
                                      commons::logic::block::VirtualIOPointerValueDirection::Output,
                                      VariableValue(qulang::number::Number::Int(1))};
    for (auto _ : state) {
        // A fresh copy for each walk, so nothing a walk does to the vector reaches the next one.
        std::vector<VirtualIOPointerValue> values{start};
        auto r = svc.execute_downstream_blocks(values);
        benchmark::DoNotOptimize(r);
        // The input block gives one value (its output) and each of the other n - 1 blocks two
        // (input and output): 1 + 2(n - 1) = 2n - 1, or 1999 for n = 1000.
        if (r.states.size() != static_cast<std::size_t>(2 * n - 1)) {
            std::fprintf(stderr, "walk of %d gave %zu values\n", n, r.states.size());
            state.SkipWithError("walk did not reach the end");
            break;
        }
    }
}
BENCHMARK(BM_Walk)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Notes the times on their way to the usual console output, which the base class still prints.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
                const int n = static_cast<int>(r.run_name.args.empty() ? 0 : std::stoi(r.run_name.args));
                // With repetitions the first one's time is kept and the others are passed over,
                // until the median aggregate replaces it.
                if (r.run_type == Run::RT_Iteration && g_ms.contains(n) && r.repetitions > 1) continue;
                // In the benchmark's own unit, which BM_Walk sets to milliseconds.
                g_ms[n] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A filter on the command line can leave out either length, and `[]` would then insert a zero.
    // Twice the blocks should take about twice the time if the walk is linear; a ratio near 4
    // would mean quadratic growth.
    if (g_ms.contains(1000) && g_ms.contains(2000))
        std::printf("walk 1000: %.3f ms, 2000: %.3f ms, ratio %.2f\n", g_ms[1000], g_ms[2000],
                    g_ms[2000] / g_ms[1000]);
    benchmark::Shutdown();
    return 0;
}
