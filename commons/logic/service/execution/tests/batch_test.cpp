// The batch runs: constant blocks, operation-mode blocks, scheduler blocks.
#include "commons/logic/service/execution/exec_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "testkit/logic/fakes.hpp"

namespace {

using namespace commons::logic::service::execution;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::state::StateKey;
using qulang::number::Number;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The default "0" reads as a number. Pass another text for variables of a different type.
LogicBlockDescriptorVariable var(std::string id, LogicBlockDescriptorVariableType kind,
                                 std::string def = "0") {
    LogicBlockDescriptorVariable v;
    v.id = std::move(id);
    v.kind = kind;
    v.default_value = std::move(def);
    return v;
}

// Fixture for runs over groups of blocks. Stages are scripted per test through the on_... hooks,
// and ran() tells afterwards what was executed.
class Batch : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp keeps the test body from running at all, so no test works on a
    // store that could not be set up.
    void SetUp() override { ASSERT_TRUE(w.store.store()); }

    // Adds a descriptor and a block that uses it in one step. The descriptor id is made from
    // `kind`, so blocks of one kind share an id and should be given the same variables.
    void block(std::string id, std::string kind, LogicBlockType group, std::optional<LogicBlockIOType> io,
               std::map<std::string, std::string> config = {},
               std::vector<LogicBlockDescriptorVariable> config_vars = {},
               std::vector<LogicBlockDescriptorVariable> state_vars = {}) {
        LogicBlockDescriptor d;
        d.id = {"acme", std::move(kind), 1};
        d.group = group;
        d.io_type = io;
        d.outputs.push_back({"Q", var("q", LogicBlockDescriptorVariableType::Number)});
        d.config = std::move(config_vars);
        d.state = std::move(state_vars);
        // Passed as a copy on purpose: d.id is read again for the block just below.
        w.add_descriptor(d);
        w.save_block(LogicBlock{BlockId{std::move(id)}, d.id, std::nullopt, group, "B", io, std::nullopt,
                                std::move(config)});
    }
    // The bare variant has its own kind name, so that a descriptor without time variables never
    // shares an id with one that has them.
    void scheduler(std::string id, bool with_vars = true) {
        std::vector<LogicBlockDescriptorVariable> vars;
        if (with_vars)
            vars = {var("next_activation_ts", LogicBlockDescriptorVariableType::Number),
                    var("last_activation_ts", LogicBlockDescriptorVariableType::Number)};
        block(std::move(id), with_vars ? "sched" : "sched_bare", LogicBlockType::Input,
              LogicBlockIOType::Scheduler, {}, {}, std::move(vars));
    }
    // One line for each stage run, in order. Optional parts show up only when the run recorded
    // them: a second run with the mode as its value gives "input:both v=7 config", a
    // next-activation run gives "scheduled:s next".
    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        for (const auto& s : w.stages->seen()) {
            std::string line = s.stage + ":" + s.block_id;
            if (s.value) line += " v=" + std::to_string(*s.value);
            if (s.is_config_change) line += " config";
            if (s.main_run) line += *s.main_run ? " main" : " next";
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> ids(const std::vector<LogicBlock>& blocks) {
        std::vector<std::string> out;
        for (const auto& b : blocks) out.push_back(b.id.value);
        return out;
    }
    // Writes the activation times straight into the block's map. An absent argument leaves the
    // stored time alone, so a later call can move one time and keep the other. The block must have
    // been saved before, as the lookup result is dereferenced unchecked.
    void times(const std::string& id, std::optional<VariableValue> next, std::optional<VariableValue> last) {
        // Creates the map for a block that has not run yet. A block that already has one keeps it,
        // with the times stored earlier.
        svc().reload_state(*w.blocks->repository.get(BlockId{id}));
        auto map = svc().state_of(BlockId{id});
        // Ends this helper only. The calling test carries on, with the failure recorded.
        ASSERT_TRUE(map);
        if (next) map->put(StateKey::State("next_activation_ts"), *next);
        if (last) map->put(StateKey::State("last_activation_ts"), *last);
    }
    LogicBlockExecService& svc() { return w.service(); }

    testkit::logic::World w;
};

VariableValue num(std::int64_t n) { return VariableValue(Number::Int(n)); }

// The range cases sit on the edge: 9223372036854775807 is the largest i64 and reads, while one
// more gives none instead of wrapping. Blanks, a lone sign, a second sign and a fraction are
// refused too, because the whole text has to match.
TEST(ReadDecimal, WholeTextSignAndDigitsWithinI64) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"-3", -3},
        {"007", 7},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"3.0", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"0x3", std::nullopt},
        {"+-3", std::nullopt},
    };
    // The quotes in the failure text make leading and trailing blanks visible.
    for (const auto& c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << '"' << c.text << '"';
}

// Both comparisons are probed at equality. With next 1000 and now 1000 the block is due, since
// next <= now. With last 1000 it is not, since last < next is strict: it has already run for that
// time. If either time is absent the answer is false.
TEST(DueTest, NextHasComeAndNotRunForIt) {
    struct Case {
        std::optional<std::int64_t> next, last;
        std::int64_t now;
        bool due;
    };
    const Case cases[] = {
        {1000, 0, 1000, true},
        {1000, 0, 1001, true},
        {1000, 0, 999, false},
        {1000, 1000, 5000, false},
        {1000, 1001, 5000, false},
        {std::nullopt, 0, 5000, false},
        {1000, std::nullopt, 5000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_due(c.next, c.last, c.now), c.due) << c.now;
}

TEST_F(Batch, NoConstantBlocksLogsZeroAndGivesNothing) {
    // A block of another group, so that the selection has something to pass over.
    block("p", "proc", LogicBlockType::Process, std::nullopt);
    commons::logger::Capture capture;
    EXPECT_EQ(svc().execute_all_constant_blocks(), RunResult{});
    EXPECT_TRUE(capture.contains("Executing 0 constant blocks"));
}

// Three blocks are saved and two qualify: the register block is an input block too but has another
// binding. The failure of c2 costs only its own values, so the result holds c1's single state
// while both runs are on record.
TEST_F(Batch, ConstantBlocksRunWithZeroAndFailuresAreLogged) {
    block("c1", "const", LogicBlockType::Input, LogicBlockIOType::Constant);
    block("c2", "const", LogicBlockType::Input, LogicBlockIOType::Constant);
    block("r", "reg", LogicBlockType::Input, LogicBlockIOType::Register);
    // Echoes the value it was called with, which lets the test see that constant blocks are
    // started with 0.
    w.stages->on_input = [](InputStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        if (c.block.id.value == "c2") return commons::error::fail("bad script");
        return std::vector<VirtualIOPointerValue>{
            {{c.block.id, 1}, commons::logic::block::VirtualIOPointerValueDirection::Output, num(c.value)}};
    };
    commons::logger::Capture capture;
    auto r = svc().execute_all_constant_blocks();
    EXPECT_TRUE(capture.contains("Executing 2 constant blocks"));
    EXPECT_TRUE(capture.contains("Failed to execute constant block c2: bad script"));
    ASSERT_EQ(r.states.size(), 1u);
    EXPECT_EQ(r.states[0].pointer.block_id.value, "c1");
    // Compared without order, as the batch follows the repository's order and this test does not
    // depend on it.
    EXPECT_THAT(ran(), UnorderedElementsAre("input:c1 v=0", "input:c2 v=0"));
}

// The entry is parsed, not compared as text, so "+3" and "03" both mean mode 3. "3.0" and " 3" do
// not parse, and "4" parses but names another mode.
TEST_F(Batch, OperationModeEntryMustReadWhollyAsTheMode) {
    const std::pair<const char*, bool> cases[] = {{"+3", true},   {"3", true},  {"03", true}, {" 3", false},
                                                  {"3.0", false}, {"-", false}, {"", false},  {"4", false}};
    // Numbers the ids m0, m1 and so on, so each case gets a block of its own.
    int n = 0;
    // Ends up with exactly three ids, because the first three cases match. The check below indexes
    // it on that footing, so a further matching case needs a further entry there.
    std::vector<std::string> expected;
    for (const auto& [text, match] : cases) {
        const std::string id = "m" + std::to_string(n++);
        block(id, "mode", LogicBlockType::Input, LogicBlockIOType::OperationMode, {{"operation_mode", text}});
        if (match) expected.push_back(id);
    }
    // Right entry, wrong binding or group.
    block("reg", "reg", LogicBlockType::Input, LogicBlockIOType::Register, {{"operation_mode", "3"}});
    EXPECT_THAT(ids(svc().operation_mode_blocks(3)),
                UnorderedElementsAre(expected[0], expected[1], expected[2]));
}

// 259 is 256 + 3, so its low eight bits give 3 and block "a" finds the cached schedule. Block "b"
// names schedule 4, which is not cached, and the "3.0" of block "c" is no whole number.
TEST_F(Batch, ScheduleIdUsesItsLowEightBits) {
    commons::logic_config::schedules::Schedule s;
    s.id = 3;
    // Mode 2 is listed here and mode 5 is not, which is what separates the two selections at the
    // end.
    s.modes = {1, 2};
    w.schedules->cache[3] = s;
    const std::vector sched_vars{var("sch", LogicBlockDescriptorVariableType::Schedule)};
    block("a", "sb", LogicBlockType::Process, std::nullopt, {{"sch", "259"}}, sched_vars);
    block("b", "sb", LogicBlockType::Process, std::nullopt, {{"sch", "4"}}, sched_vars);
    block("c", "sb", LogicBlockType::Process, std::nullopt, {{"sch", "3.0"}}, sched_vars);
    // A text variable holding the id does not count.
    block("d", "tb", LogicBlockType::Process, std::nullopt, {{"sch", "3"}},
          {var("sch", LogicBlockDescriptorVariableType::String, "")});
    EXPECT_THAT(ids(svc().schedule_based_blocks(2)), ElementsAre("a"));
    EXPECT_THAT(ids(svc().schedule_based_blocks(5)), IsEmpty());
}

// The block qualifies once by its operation_mode entry and once through schedule 1, which lists
// mode 7. The two selections are not merged, so it runs twice.
TEST_F(Batch, BlockInBothListsRunsTwiceSecondAsConfigChange) {
    commons::logic_config::schedules::Schedule s;
    s.id = 1;
    s.modes = {7};
    w.schedules->cache[1] = s;
    block("both", "modesched", LogicBlockType::Input, LogicBlockIOType::OperationMode,
          {{"operation_mode", "7"}, {"sch", "1"}}, {var("sch", LogicBlockDescriptorVariableType::Schedule)});
    auto r = svc().execute_all_operation_mode_blocks_with_all_downstream_blocks(7);
    ASSERT_TRUE(r);
    // Order matters here: the operation-mode run comes first, and only the schedule-based run
    // carries the config-change flag.
    EXPECT_THAT(ran(), ElementsAre("input:both v=7", "input:both v=7 config"));
    // One value from each of the two runs. Results are appended, not replaced, even when they come
    // from the same terminal.
    EXPECT_EQ(r->states.size(), 2u);
}

// Pins the boundary second: with next 1000 and last 0 the block is not due at 999 but is at 1000.
TEST_F(Batch, SchedulerBlockDueOnlyOnceItsTimeHasCome) {
    scheduler("s");
    times("s", num(1000), num(0));
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 999)), IsEmpty());
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 1000)), ElementsAre("s"));
    // Only the last time moves, and next stays at 1000 from the call above. Since 1000 < 1000 is
    // false, the block is not due again, however late it gets.
    times("s", std::nullopt, num(1000));
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 5000)), IsEmpty());
    // A valid next time needs no calculation.
    EXPECT_THAT(ran(), IsEmpty());
}

// The bare scheduler declares no time variables, so there is no next time to read until the stage
// stores one. Each call therefore starts a next-activation run, and the first two store nothing.
TEST_F(Batch, MissingNextTimeIsCalculatedOnEveryCallUntilAnIntegerIsStored) {
    scheduler("s", false);
    int calls = 0;
    w.stages->on_scheduled =
        [&](ScheduledStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        // The third run stores next 100 and last 0 as integers, which ends the recalculation.
        if (++calls == 3) {
            c.context.state.put(StateKey::State("next_activation_ts"), std::int64_t{100});
            c.context.state.put(StateKey::State("last_activation_ts"), std::int64_t{0});
        }
        return std::vector<VirtualIOPointerValue>{};
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 50)), IsEmpty());
    // The third calculation happens inside this call, and the block is returned by the same call.
    // The times are thus read again after the stage has run: 100 <= 150 and 0 < 100.
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 150)), ElementsAre("s"));
    // Still due, because selecting a block does not advance its last time. The stored integer also
    // means no further calculation, so `calls` stays at 3.
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 150)), ElementsAre("s"));
    EXPECT_EQ(calls, 3);
    EXPECT_THAT(ran(), ElementsAre("scheduled:s next", "scheduled:s next", "scheduled:s next"));
}

// Without the reset the block would be due at 5000, since 1000 <= 5000 and 0 < 1000. After it both
// times are 0, and 0 < 0 is false, so nothing is returned.
TEST_F(Batch, ResetZeroesBothTimesAndRecalculates) {
    scheduler("s");
    times("s", num(1000), num(0));
    // Filled from inside the stage, which proves that the times are zeroed before the calculation
    // starts and not after it.
    std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> seen;
    w.stages->on_scheduled =
        [&](ScheduledStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        seen.emplace_back(LogicBlockExecService::get_int_state_id(c.context.state, "next_activation_ts"),
                          LogicBlockExecService::get_int_state_id(c.context.state, "last_activation_ts"));
        return std::vector<VirtualIOPointerValue>{};
    };
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(true, 5000)), IsEmpty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 0);
    EXPECT_EQ(seen[0].second, 0);
}

// 10.0 lies well before 5000, but the integer read does not accept a float, so the due test gets
// no next time. Nothing usable is ever stored, and so both calls calculate again.
TEST_F(Batch, FloatNextTimeIsNeverDueAndAlwaysRecalculated) {
    scheduler("s");
    w.stages->on_scheduled =
        [&](ScheduledStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        c.context.state.put(StateKey::State("next_activation_ts"), Number::Float(10.0));
        return std::vector<VirtualIOPointerValue>{};
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 5000)), IsEmpty());
    EXPECT_EQ(w.stages->runs(), 2u);
}

// The calculation's error does not reach the caller: the list simply comes back without the block,
// and the stage's message goes to the log behind a fixed prefix.
TEST_F(Batch, FailedCalculationIsLoggedAndTheBlockStaysNotDue) {
    scheduler("s");
    w.stages->on_scheduled =
        [](ScheduledStageCall&) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        return commons::error::fail("320");
    };
    commons::logger::Capture capture;
    EXPECT_THAT(ids(svc().get_scheduled_blocks_for_execution(false, 5000)), IsEmpty());
    EXPECT_TRUE(capture.contains("execute_scheduled_block_next_activation_ts_calculation failed: 320"));
    EXPECT_TRUE(capture.contains("Block scheduler - block w/o next activation ts - calculating, block ID s"));
}

// A due block runs with main_run set, unlike the runs that only work out the next time, and its
// values then travel along links like those of any input block.
TEST_F(Batch, ScheduledRunIsAMainRunWalkedDownstream) {
    scheduler("s");
    block("p", "proc", LogicBlockType::Process, std::nullopt);
    // The source channel has to match the terminal the stage sets below, which is channel 1. On
    // another channel the value would find no link and "p" would not run.
    w.link("s", 1, "p", 1);
    w.stages->on_scheduled =
        [](ScheduledStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        return std::vector<VirtualIOPointerValue>{
            {{c.block.id, 1}, commons::logic::block::VirtualIOPointerValueDirection::Output, num(1)}};
    };
    auto r = svc().execute_scheduled_block_with_all_downstream_blocks(BlockId{"s"});
    ASSERT_TRUE(r);
    EXPECT_THAT(ran(), ElementsAre("scheduled:s main", "process:p"));

    auto missing = svc().execute_scheduled_block_with_all_downstream_blocks(BlockId{"none"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "block not found");
    // Never saved to the repository. The calculation takes the block itself, not an id, so the
    // missing descriptor is what stops it, and the message names the block.
    const LogicBlock orphan{BlockId{"o"}, {"acme", "gone", 1},         std::nullopt, LogicBlockType::Input,
                            "B",          LogicBlockIOType::Scheduler, std::nullopt, {}};
    auto calc = svc().execute_scheduled_block_next_activation_ts_calculation(orphan);
    ASSERT_FALSE(calc);
    EXPECT_EQ(calc.error().message(), "block descriptor not found for block ID: o");
}

// The controls only send an action, and the test plays the receiving side. Actions arrive in the
// order they were sent.
TEST_F(Batch, ScheduledControlsReachTheProcessorChannel) {
    auto& s = svc();
    ASSERT_TRUE(s.start_scheduled_block_execution());
    ASSERT_TRUE(s.stop_scheduled_block_execution());
    EXPECT_EQ(w.scheduled_rx->try_recv(), commons::logic::scheduled::ScheduledBlockExecutionAction::Start);
    EXPECT_EQ(w.scheduled_rx->try_recv(), commons::logic::scheduled::ScheduledBlockExecutionAction::Stop);
    // Dropping the receiver closes the channel, so the next send has nowhere to go and the control
    // must return an error. Both earlier actions have to be read before this point.
    w.scheduled_rx.reset();
    auto r = s.reset_scheduled_block_execution_ts();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Unable to reset the scheduled execution ts");
}

}  // namespace
