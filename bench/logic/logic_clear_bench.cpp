// The logic page's import and clear of the same logic of 200 blocks in four
// rooms, through their commands over a real store in a temporary folder:
// both run on the main loop, so both must be quick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "desktop/logic/interface/state.hpp"
#include "desktop/logic/interface/tests/stored_logic.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace state = qnly::logic::interface::state;

// Members are destroyed in reverse order, so the store and the hub session are gone before the
// temporary folder is. `config` is written once here, outside the timed loops.
struct Bench {
    testkit::support::TempDir dir{"qnly-clear-bench"};
    std::unique_ptr<testkit::hub_session::HubSession> hub;
    std::optional<stored_logic::StoredLogic> logic;
    std::string config = commons::json::compact(commons::json::write(stored_logic::two_hundred_blocks()));

    bool start(benchmark::State& state) {
        auto started = testkit::hub_session::HubSession::start();
        if (!started) {
            state.SkipWithError(started.error().message().c_str());
            return false;
        }
        hub = std::move(*started);
        // The blocks are looked up under this same id after an import and after a clear.
        hub->session()->set_qhub_id(std::string(stored_logic::kHub));
        logic = stored_logic::open(dir.path(), dir.path() / "data");
        if (!logic) state.SkipWithError("the store did not open");
        return logic.has_value();
    }
    bool import(benchmark::State& state) {
        auto done = state::logic_set_full_config(*hub->session(), *logic->service, config);
        if (!done) state.SkipWithError(done.error().c_str());
        // The exact count also shows that importing over a filled store replaces its blocks:
        // adding to them would give more than kBlocks.
        if (done && logic->service->get_blocks(stored_logic::kHub).size() != stored_logic::kBlocks)
            state.SkipWithError("the import did not hold 200 blocks");
        return done.has_value();
    }
};

// Only the first iteration imports into an empty store; the later ones import over the same logic.
// The check of the block count is timed too.
void BM_SetFullConfig(benchmark::State& state) {
    Bench b;
    if (!b.start(state)) return;
    for (auto _ : state)
        if (!b.import(state)) break;
}

void BM_ClearConfiguration(benchmark::State& state) {
    Bench b;
    if (!b.start(state)) return;
    for (auto _ : state) {
        // Each clear needs a full store, so the import before it is kept out of the time.
        state.PauseTiming();
        const bool imported = b.import(state);
        state.ResumeTiming();
        if (!imported) break;
        auto room = state::logic_clear_configuration(*b.hub->session(), *b.logic->service);
        // A clear that reports success but leaves blocks behind counts as a failure; this look-up
        // is part of the timed span.
        if (!room || !b.logic->service->get_blocks(stored_logic::kHub).empty()) {
            state.SkipWithError(room ? "blocks left after the clear" : room.error().c_str());
            break;
        }
    }
}

BENCHMARK(BM_SetFullConfig)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ClearConfiguration)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
