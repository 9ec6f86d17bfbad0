// Pending callbacks over the real execution service and scripted stages: the
// pass itself driven with chosen times, then the processor on its thread.
#include "commons/logic/callback/processor/processor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "testkit/logic/shared_service.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using namespace commons::logic::callback;
namespace exec = commons::logic::service::execution;
using commons::datetime::DateTime;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::state::StateKey;
using ::testing::ElementsAre;
using testkit::support::eventually;

// 2025-03-01T10:20:30.250Z
constexpr DateTime kT{1740824430, 250'000'000};

// Adds on the nanosecond scale and carries whole seconds over: kT has 250 ms of fraction, so
// adding 1500 ms gives 1750 ms, which is one second more and a fraction of 750'000'000.
DateTime plus(DateTime t, std::chrono::nanoseconds d) {
    const auto total = static_cast<std::int64_t>(t.nanos) + d.count();
    return {t.seconds + total / 1'000'000'000, static_cast<std::uint32_t>(total % 1'000'000'000)};
}

// Gives each test three blocks, a shared execution service over scripted stages, and a processor
// that the test can drive by hand with chosen times. Callback ids come from the process-wide
// counter and carry on from test to test, so the tests compare ids with each other and not with
// fixed numbers.
class Callbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        LogicBlockDescriptor d;
        d.id = {"acme", "cb", 1};
        d.group = LogicBlockType::Process;
        // One variable serves as both the input and the output of the descriptor, and the three
        // blocks share that descriptor, so they differ only in id and name.
        LogicBlockDescriptorIO t;
        t.variable.id = "v";
        t.variable.default_value = "0";
        d.inputs = {t};
        d.outputs = {t};
        w.add_descriptor(d);
        for (const char* id : {"a", "b", "c"})
            w.save_block(LogicBlock{BlockId{id},
                                    d.id,
                                    std::nullopt,
                                    LogicBlockType::Process,
                                    id,
                                    std::nullopt,
                                    std::nullopt,
                                    {}});
    }

    // Every call takes a fresh id, even for the same block and time; a test that needs a shared id
    // has to build the Callback itself.
    Callback at(std::string block, DateTime ts, std::uint64_t function = 7) {
        return Callback::make(BlockId{std::move(block)}, CallbackInvocation{{}, function}, ts);
    }
    // Lists the blocks whose stage was entered, in order. A stage that then fails is still listed,
    // but a run that ends before its stage is not.
    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        for (const auto& s : w.stages->seen()) out.push_back(s.block_id);
        return out;
    }
    testkit::logic::World w;
    // The order of these members matters: the rig is built from the world, and the processor from
    // the rig's service.
    testkit::logic::SharedRig rig = testkit::logic::share(w);
    CallbackProcessor processor{rig.service};
};

TEST_F(Callbacks, ADueCallbackRunsAsACallbackRunOfChannelZeroAndIsEmitted) {
    std::optional<std::uint64_t> function;
    w.stages->on_process = [&](exec::ProcessStageCall& call)
        -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
        // Stays empty if no invocation reaches the stage, and an empty optional doesn't equal 42,
        // so the check below also catches a lost invocation.
        if (call.trigger.invocation) function = call.trigger.invocation->function_id;
        return std::vector<exec::VirtualIOPointerValue>{
            {{call.block.id, 1},
             commons::logic::block::VirtualIOPointerValueDirection::Output,
             call.incoming.value}};
    };
    processor.apply(Schedule{at("a", kT, 42)});
    // One nanosecond past the pass time is the closest a callback can be to due without being run.
    processor.apply(Schedule{at("b", plus(kT, 1ns))});
    commons::logger::Capture capture;
    processor.run_due(kT);  // due exactly now: runs; a nanosecond later: waits
    EXPECT_THAT(ran(), ElementsAre("a"));
    const auto seen = w.stages->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].is_callback);
    EXPECT_FALSE(seen[0].is_config_change);
    ASSERT_TRUE(seen[0].incoming);
    // run_due makes up this trigger itself: the number 0 arriving on channel 0 of the callback's
    // block.
    EXPECT_EQ(seen[0].incoming->to_json_text(),
              R"({"pointer":{"blockId":"a","channelId":0},"direction":"input","value":"0"})");
    EXPECT_EQ(function, 42u);
    // The stage echoes its incoming value on channel 1, so the 0 of the trigger shows up again as
    // the emitted output.
    EXPECT_THAT(rig.emitter->lines(),
                ElementsAre(R"({"pointer":{"blockId":"a","channelId":1},"direction":"output","value":"0"})"));
    EXPECT_TRUE(capture.contains("Executing callback - ts: 2025-03-01T10:20:30.250Z"));
    EXPECT_EQ(processor.pending(), 1u);
    EXPECT_EQ(processor.earliest(), plus(kT, 1ns));

    processor.run_due(kT);  // a callback runs once
    EXPECT_THAT(ran(), ElementsAre("a"));
    processor.run_due(plus(kT, 1ns));
    EXPECT_THAT(ran(), ElementsAre("a", "b"));
    EXPECT_EQ(processor.pending(), 0u);
}

TEST_F(Callbacks, CallbacksDueInOnePassRunInSchedulingOrder) {
    // The arrival order differs from the due order on purpose: "c" comes first in the list
    // although "a" is due five seconds earlier.
    processor.apply(Schedule{at("c", plus(kT, 5s))});
    processor.apply(Schedule{at("a", kT)});
    processor.apply(Schedule{at("b", plus(kT, 1h))});
    processor.apply(Schedule{at("b", plus(kT, 2s))});
    // At kT + 10 s the callbacks of +5 s, +0 s and +2 s are due and run in that list order; the
    // one of +1 h stays.
    processor.run_due(plus(kT, 10s));
    EXPECT_THAT(ran(), ElementsAre("c", "a", "b"));
    EXPECT_EQ(processor.pending(), 1u);
}

TEST_F(Callbacks, CancelDropsEveryCallbackWithItsIdAndNothingElse) {
    auto first = at("a", kT);
    const std::uint64_t id = first.id;
    // One id twice: both go.
    Callback twin{BlockId{"b"}, CallbackInvocation{{}, 7}, id, kT};
    // This one is run before anything is cancelled, to give the test an id that was real but is no
    // longer pending.
    auto finished = at("c", kT);
    const std::uint64_t finished_id = finished.id;
    processor.apply(Schedule{std::move(finished)});
    // Only "c" has been handed over so far, so the pass runs it alone although `first` has the
    // same due time.
    processor.run_due(kT);
    processor.apply(Schedule{std::move(first)});
    processor.apply(Schedule{std::move(twin)});
    // Same block as the twin but an id of its own: it must outlive the cancel, which goes by id
    // and not by block.
    processor.apply(Schedule{at("b", kT)});
    // Neither id matches a pending callback, so both cancels leave the list of three as it was.
    for (std::uint64_t unknown : {finished_id, std::uint64_t{999'999'999}}) processor.apply(Cancel{unknown});
    EXPECT_EQ(processor.pending(), 3u);
    processor.apply(Cancel{id});
    EXPECT_EQ(processor.pending(), 1u);
    processor.run_due(kT);
    EXPECT_THAT(ran(), ElementsAre("c", "b"));
}

TEST_F(Callbacks, AFailingRunIsLoggedAndDroppedAndThePassGoesOn) {
    // With its block removed, the callback of "c" fails before any stage is entered, while "b"
    // fails inside its stage; the pass has to get over both kinds of error.
    w.remove_block(BlockId{"c"});
    w.stages->on_process = [&](exec::ProcessStageCall& call)
        -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
        if (call.block.id.value == "b") return commons::error::fail("no function with that id");
        return std::vector<exec::VirtualIOPointerValue>{};
    };
    processor.apply(Schedule{at("c", kT)});
    processor.apply(Schedule{at("b", kT)});
    processor.apply(Schedule{at("a", kT)});
    // The pass also logs each start at debug level under the same target; capturing at Error
    // leaves just the failures in the list.
    commons::logger::Capture capture(commons::logger::Level::Error);
    processor.run_due(kT);
    EXPECT_THAT(capture.messages("commons::logic::callback"),
                ElementsAre("Error executing logic block callback: c, block not found",
                            "Error executing logic block callback: b, no function with that id"));
    // "c" is missing since it never reached a stage; "b" is there because its stage ran and
    // answered the error.
    EXPECT_THAT(ran(), ElementsAre("b", "a"));
    EXPECT_EQ(processor.pending(), 0u);   // not retried
    EXPECT_EQ(rig.emitter->calls(), 1u);  // only the run that succeeded
}

TEST_F(Callbacks, ThePendingMarkerIsGoneBeforeTheCalledFunctionRuns) {
    {
        // The scope ends before run_due, which takes this same lock on this same thread and could
        // not get it while it is held here.
        std::unique_lock lock(rig.service->lock);
        auto copy = w.blocks->repository.get(BlockId{"a"});
        ASSERT_TRUE(copy);
        rig.service->service.reload_state(*copy);
        // Plants a marker as if an earlier run had left one, with a value that differs from the
        // one the stage writes later.
        rig.service->service.state_of(BlockId{"a"})->put(StateKey::PendingCallback(), std::int64_t{5});
    }
    std::optional<bool> marker_seen;
    w.stages->on_process = [&](exec::ProcessStageCall& call)
        -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
        marker_seen = call.context.state.contains(StateKey::PendingCallback());
        // A called function may schedule again and so set a new marker. The value 6 must survive
        // the end of the run, which shows that the marker is cleared before the stage and not
        // after it.
        call.context.state.put(StateKey::PendingCallback(), std::int64_t{6});  // the next one
        return std::vector<exec::VirtualIOPointerValue>{};
    };
    processor.apply(Schedule{at("a", kT)});
    processor.run_due(kT);
    // Also fails if the stage was never entered, since an empty optional is not equal to false.
    EXPECT_EQ(marker_seen, false);
    // A read-side lock is enough here, as the state is only looked at.
    std::shared_lock lock(rig.service->lock);
    auto marker = rig.service->service.state_of(BlockId{"a"})->get(StateKey::PendingCallback());
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->number().as_int(), 6);
}

TEST(TimeUntil, CountsFromNowAndNeverBelowZero) {
    EXPECT_EQ(time_until(kT, kT), 0ns);
    EXPECT_EQ(time_until(kT, plus(kT, 1ns)), 0ns);
    EXPECT_EQ(time_until(plus(kT, 1500ms), kT), 1500ms);
    // The seconds differ by 1 and the fractions by -250 ms, which leaves 750 ms; the borrow works
    // without a special case.
    EXPECT_EQ(time_until(DateTime{kT.seconds + 1, 0}, kT), 750ms);
    // The difference in whole seconds is cut to 86'400 before the fraction is added, so the result
    // is a day less 250 ms.
    EXPECT_EQ(time_until(DateTime{kT.seconds + 10'000'000, 0}, kT), 86'400s - 250ms);
}

// --- on the runtime ---

TEST_F(Callbacks, PendingCallbacksStillRunAfterEverySenderIsGone) {
    commons::concurrency::ThreadPool runtime(1);
    auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
    start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
    const auto now = DateTime::now();
    // The later callback is sent first. Within one pass arrival order decides, but here the due
    // times are 40 ms apart, so "a" is reached by an earlier pass than "b".
    schedule(tx, at("b", plus(now, 80ms)));
    schedule(tx, at("a", plus(now, 40ms)));
    { auto gone = std::move(tx); }
    // The emitter is called once for each successful run, so a count of two means that both runs
    // are over and the list of stages can be read.
    ASSERT_TRUE(eventually([&] { return rig.emitter->calls() == 2; }));
    EXPECT_THAT(ran(), ElementsAre("a", "b"));
    for (const auto& s : w.stages->seen()) EXPECT_TRUE(s.is_callback);
}

// How soon it ends is bench/logic's figure; here, that it ends and runs nothing more.
TEST_F(Callbacks, ShutdownEndsTheProcessorAndDropsWhatIsPending) {
    // Both states of the channel are tried because the processor waits differently in each: on the
    // receiver while it is open, on a condition variable once it is closed. A shutdown has to end
    // either wait.
    for (bool close_channel : {false, true}) {
        SCOPED_TRACE(close_channel ? "channel closed" : "channel open");
        {
            commons::concurrency::ThreadPool runtime(1);
            auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
            auto handle =
                start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
            // The callback an hour away shows that a distant due time doesn't hold up the
            // shutdown; the one at 1500 ms is close enough to check afterwards that it was
            // dropped.
            schedule(tx, at("a", plus(DateTime::now(), 1h)));
            schedule(tx, at("b", plus(DateTime::now(), 1500ms)));
            if (close_channel) {
                auto gone = std::move(tx);
            }
            // Leaves the processor time to take the messages and settle into its wait before the
            // shutdown comes.
            std::this_thread::sleep_for(20ms);
            runtime.shutdown();
            // A zero timeout passes only if the task has already ended when shutdown returns.
            EXPECT_TRUE(handle.join_for(0s).has_value());
        }
        // Past the time "b" was due.
        std::this_thread::sleep_for(1600ms - 20ms);
        // Both rounds use the same fixture, so the second check also covers callbacks dropped in
        // the first round.
        EXPECT_TRUE(w.stages->seen().empty());
    }
}

TEST_F(Callbacks, TheProcessorEndsOnceTheExecutionServiceIsGone) {
    commons::concurrency::ThreadPool runtime(1);
    auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
    auto handle = start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
    // Keeps something pending that is far from due. The processor must not sleep until then: its
    // waits are capped, and each turn of the loop asks whether the service is still alive.
    schedule(tx, at("a", plus(DateTime::now(), 1h)));
    // Watches the service without owning it, so that the reset below releases the last strong
    // reference. Nothing is due, and run_due returns before it locks its weak pointer, so the
    // processor holds no passing reference either.
    std::weak_ptr<SharedLogicBlockExecService> gone = rig.service;
    rig.service.reset();
    EXPECT_TRUE(gone.expired());  // the processor never owned it
    // It notices at its next wake-up, at most 100 ms away; the rest guards against a hang.
    EXPECT_TRUE(handle.join_for(10s).has_value());
}

// Another thread waits for the run lock while the processor holds it in a
// run and then in its emit; everything ends well inside the limit.
TEST_F(Callbacks, AWaiterForTheRunLockNeitherBlocksNorIsBlockedForEver) {
    commons::concurrency::ThreadPool runtime(1);
    auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
    start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
    for (const char* where : {"run", "emit"}) {
        SCOPED_TRACE(where);
        // The first latch tells the test that the processor is inside the lock; the second keeps
        // it there until the test lets go.
        std::latch inside(1), release(1);
        auto hold = [&] {
            inside.count_down();
            release.wait();
        };
        w.stages->on_process = [&](exec::ProcessStageCall& call)
            -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
            if (std::string_view(where) == "run") hold();
            return std::vector<exec::VirtualIOPointerValue>{
                {{call.block.id, 1},
                 commons::logic::block::VirtualIOPointerValueDirection::Output,
                 call.incoming.value}};
        };
        rig.emitter->during = [&] {
            if (std::string_view(where) == "emit") hold();
        };
        // The count carries over from the first round to the second, so each round waits for one
        // more than it found.
        const auto emitted = rig.emitter->calls();
        schedule(tx, at("a", DateTime::now()));
        // From here on the processor is known to hold the lock, so the waiter started next cannot
        // get in ahead of it.
        inside.wait();
        // A synchronous command: re-sending a block's values takes the read side.
        auto waiter = std::async(std::launch::async, [&] {
            std::shared_lock lock(rig.service->lock);
            return rig.service->service.get_state(BlockId{"a"}).has_value();
        });
        EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);  // the processor holds the lock
        // Must come before the wait for the result: until the processor is let go, the waiter
        // cannot get the lock.
        release.count_down();
        ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(waiter.get());
        // In the "run" round the lock is free for a moment between the run and the emit, so the
        // waiter may finish before the emit has happened; hence the polling.
        ASSERT_TRUE(eventually([&] { return rig.emitter->calls() == emitted + 1; }));
        rig.emitter->during = nullptr;
    }
}

// A callback run switches its block's own mode: the mode's run waits for the
// callback's lock and then runs, and nothing hangs.
TEST(CallbackModes, ACallbackThatSwitchesItsOwnModeRunsThatModeAfterwards) {
    testkit::logic::World w;
    LogicBlockDescriptor d;
    d.id = {"acme", "mode", 1};
    d.group = LogicBlockType::Input;
    d.io_type = LogicBlockIOType::OperationMode;
    d.outputs.push_back({"Q", {}});
    d.outputs.back().variable.id = "q";
    w.add_descriptor(d);
    // The block's config value "3" ties it to operation mode 3, the one the callback switches
    // below.
    w.save_block(LogicBlock{BlockId{"m"},
                            d.id,
                            std::nullopt,
                            LogicBlockType::Input,
                            "M",
                            LogicBlockIOType::OperationMode,
                            std::nullopt,
                            {{"operation_mode", "3"}}});
    auto modes = std::make_shared<commons::logic_config::modes::OperationModeService>();
    auto rig = testkit::logic::share(w, modes);
    // Joins the two services in both directions: the execution service knows the modes through the
    // rig, and the modes start runs through the execution service.
    modes->set_logic_block_exec_service(commons::logic_config::modes::exec_service_runs(rig.service));
    // Atomic because the stages count on other threads while this one and the async task read.
    std::atomic<int> callback_runs{0}, mode_runs{0};
    w.stages->on_input =
        [&](exec::InputStageCall& call) -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
        // Only the callback branch switches the mode. The run that follows takes the other branch,
        // so it doesn't switch again and the chain ends after one run of each kind.
        if (call.trigger.is_callback) {
            // Counted once the switch is queued, so the wait below sees its run.
            modes->set_state(3, !modes->get_state(3));
            ++callback_runs;
        } else {
            ++mode_runs;
        }
        return std::vector<exec::VirtualIOPointerValue>{};
    };
    {
        commons::concurrency::ThreadPool runtime(1);
        auto [tx, rx] = commons::concurrency::unbounded_channel<CallbackExecutionAction>();
        start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
        schedule(tx, Callback::make(BlockId{"m"}, CallbackInvocation{{}, 1}, DateTime::now()));
        // The count has to be seen first: wait_idle called before the switch is queued could find
        // nothing to do and return too early.
        auto idle = std::async(std::launch::async, [&] {
            while (callback_runs == 0) std::this_thread::sleep_for(1ms);
            modes->wait_idle();
        });
        ASSERT_EQ(idle.wait_for(5s), std::future_status::ready);
    }
    // One callback and one mode run: the switch made under the run lock led to its run exactly
    // once, after the callback had released the lock.
    EXPECT_EQ(callback_runs.load(), 1);
    EXPECT_EQ(mode_runs.load(), 1);
    // One flip from the initial state leaves the mode on; a second callback run would have turned
    // it off again.
    EXPECT_TRUE(modes->get_state(3));
    modes->set_logic_block_exec_service(nullptr);  // the two services would keep each other alive
}

}  // namespace
