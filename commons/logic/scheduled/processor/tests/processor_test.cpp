// Scheduler blocks over the real execution service and scripted stages: the
// tick driven with chosen times, then the processor on the runtime.
#include "commons/logic/scheduled/processor/processor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <set>
#include <thread>

#include "commons/logger/log.hpp"
#include "testkit/logic/shared_service.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using namespace commons::logic::scheduled;
namespace exec = commons::logic::service::execution;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::state::StateKey;
using A = ScheduledBlockExecutionAction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testkit::support::eventually;

using Times = std::pair<std::int64_t, std::int64_t>;
using StageResult = commons::error::Result<std::vector<exec::VirtualIOPointerValue>>;

// The default of 0 matters for the activation times: the script below takes a last time of 0 to
// mean that the block has not run yet.
LogicBlockDescriptorVariable var(std::string id) {
    LogicBlockDescriptorVariable v;
    v.id = std::move(id);
    v.kind = LogicBlockDescriptorVariableType::Number;
    v.default_value = "0";
    return v;
}

std::optional<std::int64_t> int_state(const commons::logic::state::StateMap& state, std::string_view name) {
    return exec::LogicBlockExecService::get_int_state_id(state, name);
}

// Scheduler blocks "s" and "t" whose script is due first at 100 and then
// every 10 seconds: the main run marks the time it ran for as the last one,
// the next-activation run adds 10 to it.
class Scheduled : public ::testing::Test {
  protected:
    // Saves the descriptor before the blocks that refer to it, installs the script, and then
    // learns the order in which the service lists the blocks.
    void SetUp() override {
        LogicBlockDescriptor d;
        d.id = {"acme", "sched", 1};
        d.group = LogicBlockType::Input;
        d.io_type = LogicBlockIOType::Scheduler;
        d.outputs.push_back({"Q", var("q")});
        d.state = {var("next_activation_ts"), var("last_activation_ts")};
        w.add_descriptor(d);
        for (const char* id : {"s", "t"})
            w.save_block(LogicBlock{BlockId{id},
                                    d.id,
                                    std::nullopt,
                                    LogicBlockType::Input,
                                    id,
                                    LogicBlockIOType::Scheduler,
                                    std::nullopt,
                                    {}});
        // Called for both kinds of run, told apart by `main_run`. Traced from a fresh block: a
        // tick at 50 finds (0, 0) and sets next to 100; a tick at 100 runs the block, which sets
        // last to 100 and outputs 100; the calculation after it sets next to 110.
        w.stages->on_scheduled = [this](exec::ScheduledStageCall& c) -> StageResult {
            auto& state = c.context.state;
            const auto next = int_state(state, "next_activation_ts").value_or(0);
            const auto last = int_state(state, "last_activation_ts").value_or(0);
            if (c.main_run) {
                // Fails before any state is touched, so the block's times stay as they were and it
                // remains due.
                if (fail_main.contains(c.block.id.value)) return commons::error::fail("boom");
                // Marks the time the block was due, not the tick's own time: a late tick at 1000
                // still gives last 100 and next 110.
                state.put(StateKey::State("last_activation_ts"), next);
                return std::vector<exec::VirtualIOPointerValue>{
                    {{c.block.id, 1},
                     commons::logic::block::VirtualIOPointerValueDirection::Output,
                     commons::descriptors::varval::VariableValue(qulang::number::Number::Int(next))}};
            }
            // Noted before the failure check and before any change, so the tests see each
            // calculation's starting point, even of one that fails.
            seen_before_calculation.emplace_back(next, last);
            if (fail_next) return commons::error::fail("no schedule");
            state.put(StateKey::State("next_activation_ts"), last == 0 ? std::int64_t{100} : last + 10);
            state.put(StateKey::State("last_activation_ts"), last);
            return std::vector<exec::VirtualIOPointerValue>{};
        };
        // Taken from the service rather than assumed, since the tests compare exact sequences. `a`
        // is whichever block comes first, not necessarily "s".
        for (const auto& blk : rig.service->service.scheduler_blocks()) order.push_back(blk.id.value);
        // A fatal check, so that the two reads below cannot go past the end.
        ASSERT_EQ(order.size(), 2u);
        a = order[0];
        b = order[1];
    }

    // Every stage call so far, in order; a call without a `main_run` mark counts as "next".
    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        for (const auto& s : w.stages->seen())
            out.push_back(s.block_id + (s.main_run.value_or(false) ? " main" : " next"));
        return out;
    }
    std::vector<std::string> main_runs() const {
        std::vector<std::string> out;
        for (const auto& s : w.stages->seen())
            if (s.main_run.value_or(false)) out.push_back(s.block_id);
        return out;
    }
    // Takes the read side of the run lock, so it must not be called by a thread that already holds
    // that lock. Answers none when the block has no state or the state lacks the name.
    std::optional<std::int64_t> time_of(const std::string& id, std::string_view name) {
        std::shared_lock lock(rig.service->lock);
        auto state = rig.service->service.state_of(BlockId{id});
        return state ? int_state(*state, name) : std::nullopt;
    }
    // The order of these three matters: the rig is built from the world and the processor from the
    // rig's service.
    testkit::logic::World w;
    testkit::logic::SharedRig rig = testkit::logic::share(w);
    ScheduledProcessor processor{rig.service};
    // The two blocks in the repository's order, which every tick follows.
    std::vector<std::string> order;
    std::string a, b;
    // The script reads this and `fail_next` at each call, so a test can change them between ticks.
    std::set<std::string> fail_main;
    bool fail_next = false;
    // Pairs of next and last activation time, one for each next-activation call.
    std::vector<std::pair<std::int64_t, std::int64_t>> seen_before_calculation;
};

TEST_F(Scheduled, NothingRunsUntilStart) {
    commons::logger::Capture capture;
    // The time is well past 100, so only the missing Start can keep the blocks from running.
    processor.tick(1000);
    EXPECT_THAT(ran(), IsEmpty());
    EXPECT_FALSE(capture.contains(kProcessing));
    processor.apply(A::Start);
    // One tick does it all: the first calculation sets 100, and since that is already past at
    // 1000, both blocks run in the same tick.
    processor.tick(1000);
    EXPECT_EQ(main_runs(), order);
}

// No tick happens here, so nothing consumes the reset flag and the messages alone decide both
// flags.
TEST_F(Scheduled, ControlMessagesSetTheFlagsInOrder) {
    struct Case {
        std::vector<A> actions;
        bool running;
        bool reset;
    };
    const Case cases[] = {
        {{A::Start}, true, false},
        {{A::Start, A::Stop}, false, false},
        {{A::Start, A::Stop, A::Start}, true, false},  // Stop then Start before a tick
        {{A::Stop, A::Start}, true, false},
        {{A::Reset}, false, true},
        {{A::Start, A::Reset, A::Reset}, true, true},
    };
    for (const auto& c : cases) {
        // A fresh processor for each case, as the flags would otherwise carry over.
        ScheduledProcessor p(rig.service);
        for (auto a : c.actions) p.apply(a);
        EXPECT_EQ(p.running(), c.running) << c.actions.size();
        EXPECT_EQ(p.reset_pending(), c.reset) << c.actions.size();
    }
}

TEST_F(Scheduled, EachDueBlockRunsThenEmitsThenHasItsNextTimeCalculated) {
    std::vector<std::string> steps;
    rig.emitter->during = [&] { steps.push_back("emit"); };
    // The capture copies the fixture's script before the assignment replaces it, so the wrapper
    // calls the original and not itself. Steps of runs and emits land in one list, which shows how
    // they interleave.
    w.stages->on_scheduled = [&, script = w.stages->on_scheduled](exec::ScheduledStageCall& c) {
        steps.push_back(c.block.id.value + (c.main_run ? " main" : " next"));
        return script(c);
    };
    processor.apply(A::Start);
    processor.tick(50);  // first calculation of both: due at 100
    EXPECT_THAT(steps, ElementsAre(a + " next", b + " next"));
    steps.clear();
    processor.tick(100);
    // Block by block: the first is run, emitted and given its next time before the second starts,
    // instead of all runs coming before all emits.
    EXPECT_THAT(steps, ElementsAre(a + " main", "emit", a + " next", b + " main", "emit", b + " next"));
    EXPECT_THAT(
        rig.emitter->lines(),
        ElementsAre(
            R"({"pointer":{"blockId":")" + a + R"(","channelId":1},"direction":"output","value":"100"})",
            R"({"pointer":{"blockId":")" + b + R"(","channelId":1},"direction":"output","value":"100"})"));
    // The last time 100 plus the script's 10 seconds.
    EXPECT_EQ(time_of(a, "next_activation_ts"), 110);
    // 105 is before 110, so nothing is due and the count stays at 2. At 110 exactly both are due
    // again and it rises to 4.
    processor.tick(105);
    EXPECT_EQ(rig.emitter->calls(), 2u);
    processor.tick(110);
    EXPECT_EQ(rig.emitter->calls(), 4u);
}

TEST_F(Scheduled, AResetIsConsumedByTheFirstProcessedTickAndWaitsWhileStopped) {
    processor.apply(A::Start);
    processor.tick(100);  // calculated, ran, next at 110
    ASSERT_EQ(time_of(a, "next_activation_ts"), 110);
    // Stop comes before Reset, so the flag is raised while the processor is idle.
    processor.apply(A::Stop);
    processor.apply(A::Reset);
    seen_before_calculation.clear();
    // A stopped tick returns before it asks for due blocks, so the flag survives and no
    // calculation is made.
    processor.tick(105);
    EXPECT_TRUE(processor.reset_pending());
    EXPECT_THAT(seen_before_calculation, IsEmpty());
    processor.apply(A::Start);
    // The reset sets both blocks from (100, 110) back to zero and their next time is worked out
    // first, giving 100. As 100 is before 105 both run again, and each is then calculated from
    // (100, 100) to 110.
    processor.tick(105);
    EXPECT_FALSE(processor.reset_pending());
    // Both times zero before the recalculation, which happens before the due test.
    EXPECT_THAT(seen_before_calculation,
                ElementsAre(Times{0, 0}, Times{0, 0}, Times{100, 100}, Times{100, 100}));
    EXPECT_THAT(main_runs(), ElementsAre(a, b, a, b));  // due again at 100 < 105
    seen_before_calculation.clear();
    // Next is 110 for both, so a tick at 106 would only calculate something if the reset were
    // still pending.
    processor.tick(106);
    EXPECT_THAT(seen_before_calculation, IsEmpty());  // no second reset
}

TEST_F(Scheduled, AFailingBlockIsLoggedKeepsItsTimesAndIsDueAgainNextTick) {
    processor.apply(A::Start);
    processor.tick(50);
    // Set after the first calculation, so both blocks are due at 100 and only the first one fails.
    fail_main = {a};
    commons::logger::Capture capture(commons::logger::Level::Error);
    processor.tick(100);
    // The failed block still has its next time of 100 and is tried again; the other has moved on
    // to 110 and is left alone.
    processor.tick(101);
    EXPECT_THAT(capture.messages("commons::logic::scheduled"),
                ElementsAre("Error processing scheduled block: " + a + ", boom",
                            "Error processing scheduled block: " + a + ", boom"));
    // The failed attempts are counted too: both blocks at 100, then the first alone at 101.
    EXPECT_THAT(main_runs(), ElementsAre(a, b, a));
    EXPECT_EQ(time_of(a, "next_activation_ts"), 100);
    EXPECT_EQ(time_of(b, "next_activation_ts"), 110);
    EXPECT_EQ(rig.emitter->calls(), 1u);  // the other block only
}

TEST_F(Scheduled, AFailingNextActivationCalculationIsLoggedAndTheTickGoesOn) {
    processor.apply(A::Start);
    processor.tick(50);
    // Set only now, because the calculation at 50 must succeed for the blocks to be due at 100.
    fail_next = true;
    commons::logger::Capture capture(commons::logger::Level::Error);
    processor.tick(100);
    // The line names no block, so the two failures read the same and the count shows that both
    // were reached.
    EXPECT_THAT(capture.messages("commons::logic::scheduled"),
                ElementsAre("Calculation of the next activation ts failed with error: no schedule",
                            "Calculation of the next activation ts failed with error: no schedule"));
    // Each result is emitted before its next time is calculated, so a failing calculation does not
    // hold it back.
    EXPECT_EQ(rig.emitter->calls(), 2u);
}

TEST_F(Scheduled, ATickWithNothingDueLogsAndEmitsNothing) {
    processor.apply(A::Start);
    processor.tick(50);
    // Opened after the first tick, so that only the idle tick's lines are compared.
    commons::logger::Capture capture(commons::logger::Level::Info);
    processor.tick(60);
    // The line is written before the due blocks are looked up, so it appears even when there are
    // none.
    EXPECT_THAT(capture.messages("commons::logic::scheduled"), ElementsAre("Processing scheduled blocks..."));
    EXPECT_EQ(rig.emitter->calls(), 0u);
}

// --- on the runtime ---

TEST_F(Scheduled, TheServiceControlsStartAndStopTheProcessorOnTheRuntime) {
    commons::concurrency::ThreadPool runtime(1);
    // Hands the receiving end of the service's own channel to the processor, so that the service's
    // start and stop calls below reach it.
    auto scheduled = std::move(*rig.scheduled);
    rig.scheduled.reset();
    start_background_processing_for_scheduled_blocks(runtime, rig.service, 10ms, std::move(scheduled));
    // Six periods without a Start message: the interval ticks, but no block may run.
    std::this_thread::sleep_for(60ms);
    EXPECT_THAT(ran(), IsEmpty());
    // Calls a member of the service under the exclusive run lock, as a real caller would, so it
    // may first have to wait for a running tick.
    auto control = [&](auto call) {
        std::unique_lock lock(rig.service->lock);
        return (rig.service->service.*call)();
    };
    ASSERT_TRUE(control(&exec::LogicBlockExecService::start_scheduled_block_execution));
    // The blocks' first times (100) are long past.
    ASSERT_TRUE(eventually([&] { return rig.emitter->calls() >= 2; }));
    ASSERT_TRUE(control(&exec::LogicBlockExecService::stop_scheduled_block_execution));
    // A tick already under way may finish (a few milliseconds when quiet); then
    // six periods with no run.
    std::this_thread::sleep_for(500ms);
    // Counted only after the pause, so that a tick that was running when Stop was sent is not
    // taken for a new one.
    const auto runs = w.stages->runs();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(w.stages->runs(), runs);
}

// The tick watches the stop token and ends with it; how soon is bench/logic's figure.
TEST_F(Scheduled, ShutdownDuringATickRunsAndEmitsNothingMore) {
    {
        commons::concurrency::ThreadPool runtime(1);
        // A channel of the test's own, so that Start can be sent without going through the
        // service.
        auto [tx, rx] = commons::concurrency::unbounded_channel<A>();
        std::latch inside(1);
        // From the same runtime whose token the tick watches, so script and tick see the same
        // shutdown.
        const auto stop = runtime.stop_token();
        w.stages->on_scheduled = [&](exec::ScheduledStageCall& c) -> StageResult {
            if (!c.main_run) {
                // A next time of 100 is long past on the real clock, so the main run follows in
                // the same tick.
                c.context.state.put(StateKey::State("next_activation_ts"), std::int64_t{100});
                c.context.state.put(StateKey::State("last_activation_ts"), std::int64_t{0});
                return std::vector<exec::VirtualIOPointerValue>{};
            }
            // Tells the test that a main run has begun; the loop then keeps it going until the
            // shutdown is requested.
            inside.count_down();
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            // The run ends well and with a value after the stop, so only the tick's check before
            // emitting can keep the emitter's count at 0.
            return std::vector<exec::VirtualIOPointerValue>{
                {{c.block.id, 1},
                 commons::logic::block::VirtualIOPointerValueDirection::Output,
                 commons::descriptors::varval::VariableValue(qulang::number::Number::Int(1))}};
        };
        // Sent before the processor exists: the message waits in the channel and is applied before
        // the first tick, which comes at once. With a period of an hour, that is the only tick in
        // this test.
        ASSERT_TRUE(start(tx));
        start_background_processing_for_scheduled_blocks(runtime, rig.service, 1h, std::move(rx));
        // Without this wait the shutdown could come before the tick, and the test would show
        // nothing about a run in progress.
        inside.wait();
        runtime.shutdown();
    }
    EXPECT_THAT(main_runs(), ElementsAre(a));  // the second block never ran
    EXPECT_EQ(rig.emitter->calls(), 0u);
}

TEST_F(Scheduled, ASynchronousCallerWaitsForTheTickAndNothingHangs) {
    commons::concurrency::ThreadPool runtime(1);
    auto [tx, rx] = commons::concurrency::unbounded_channel<A>();
    std::latch inside(1), release(1);
    rig.emitter->during = [&] {
        inside.count_down();
        release.wait();
    };
    ASSERT_TRUE(start(tx));
    start_background_processing_for_scheduled_blocks(runtime, rig.service, 1h, std::move(rx));
    inside.wait();  // the tick holds the run lock and is inside emit
    // `std::launch::async` forces a thread of its own; a deferred call would never start during
    // `wait_for` and would not report a timeout.
    auto waiter = std::async(std::launch::async, [&] {
        std::unique_lock lock(rig.service->lock);
        return rig.service->service.execute_all_constant_blocks().states.size();
    });
    // The waiter is still blocked on the run lock, because the tick holds it while it emits.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    release.count_down();
    // Bounded, so that a deadlock fails the test instead of hanging here.
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    // The world holds only the two scheduler blocks, so a run of the constant ones gives no
    // states.
    EXPECT_EQ(waiter.get(), 0u);
    EXPECT_EQ(rig.emitter->calls(), 2u);  // the tick's lock was held across both blocks
}

}  // namespace
