// One block and its downstream walk, over scripted stages and a real store.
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
using ::testing::UnorderedElementsAre;

VariableValue int_value(std::int64_t n) { return VariableValue(Number::Int(n)); }

// Pass a default that is not a number, such as "x", to get a terminal without a usable starting
// value.
LogicBlockDescriptorIO io(std::string id, std::string def = "0") {
    LogicBlockDescriptorVariable v;
    v.id = std::move(id);
    v.kind = LogicBlockDescriptorVariableType::Number;
    v.default_value = std::move(def);
    return LogicBlockDescriptorIO{"T", std::move(v)};
}

// One line for each value, so a comparison checks order and count as well as content, and expected
// texts can be joined with +.
std::string text(const std::vector<VirtualIOPointerValue>& values) {
    std::string out;
    for (const auto& v : values) out += v.to_json_text() + "\n";
    return out;
}
std::string text(const std::vector<LogicBlockRegisterValue>& values) {
    std::string out;
    for (const auto& v : values) out += v.to_json_text() + "\n";
    return out;
}
// Builds the expected line with the same serializer as text(). These comparisons therefore check
// block, channel, direction and value, not the JSON form itself.
std::string state(std::string block, std::uint32_t ch, bool output, std::int64_t v) {
    return VirtualIOPointerValue{{{std::move(block)}, ch},
                                 output ? commons::logic::block::VirtualIOPointerValueDirection::Output
                                        : commons::logic::block::VirtualIOPointerValueDirection::Input,
                                 int_value(v)}
               .to_json_text() +
           "\n";
}

// Fixture for single runs. The helpers below save a block together with a matching descriptor, and
// links decide where its values go.
class Walk : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(w.store.store()); }

    // Terminal ids are i1, i2 and o1, o2 and so on, so the number in the id equals the channel,
    // counted from 1 separately for inputs and outputs.
    LogicBlockDescriptorId kind(std::string name, LogicBlockType group,
                                std::optional<LogicBlockIOType> io_type, std::size_t inputs,
                                std::size_t outputs) {
        LogicBlockDescriptor d;
        d.id = {"acme", std::move(name), 1};
        d.group = group;
        d.io_type = io_type;
        for (std::size_t i = 0; i < inputs; ++i) d.inputs.push_back(io("i" + std::to_string(i + 1)));
        for (std::size_t i = 0; i < outputs; ++i) d.outputs.push_back(io("o" + std::to_string(i + 1)));
        return w.add_descriptor(std::move(d));
    }
    // Does not touch descriptors, which lets a test save a block whose descriptor is not loaded.
    void block(std::string id, const LogicBlockDescriptorId& d, LogicBlockType group,
               std::optional<LogicBlockIOType> io_type = std::nullopt,
               std::map<std::string, std::string> config = {}) {
        w.save_block(LogicBlock{BlockId{std::move(id)}, d, std::nullopt, group, "B", io_type, std::nullopt,
                                std::move(config)});
    }
    // The output count is part of the descriptor name, giving "in1" or "in2", so blocks with
    // different counts do not share a descriptor.
    void input(std::string id, std::size_t outputs = 1) {
        block(std::move(id),
              kind("in" + std::to_string(outputs), LogicBlockType::Input, LogicBlockIOType::Register, 0,
                   outputs),
              LogicBlockType::Input, LogicBlockIOType::Register);
    }
    // Named "proc1", "proc2" and so on by output count. The callback test builds its block by hand
    // and relies on that name.
    void process(std::string id, std::size_t outputs = 1) {
        block(std::move(id),
              kind("proc" + std::to_string(outputs), LogicBlockType::Process, std::nullopt, 1, outputs),
              LogicBlockType::Process);
    }
    // Has no outputs at all: what an output block yields is a register value.
    void output(std::string id) {
        block(std::move(id), kind("out", LogicBlockType::Output, LogicBlockIOType::Register, 1, 0),
              LogicBlockType::Output, LogicBlockIOType::Register);
    }
    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        for (const auto& s : w.stages->seen()) out.push_back(s.stage + ":" + s.block_id);
        return out;
    }
    LogicBlockExecService& svc() { return w.service(); }

    testkit::logic::World w;
};

// A value is listed once where it leaves and once where it arrives. The 5 thus shows up four
// times: at the output of "in", the input of "p", the output of "p" and the input of "o". The
// register value goes into its own list.
TEST_F(Walk, ChainRunsProcessThenOutputAndListsEveryValueInOrder) {
    input("in");
    process("p");
    output("o");
    w.link("in", 1, "p", 1);
    w.link("p", 1, "o", 1);
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 5);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(text(r->states), state("in", 1, true, 5) + state("p", 1, false, 5) + state("p", 1, true, 5) +
                                   state("o", 1, false, 5));
    EXPECT_EQ(text(r->registers), R"({"block_id":"o","value":"5"})"
                                  "\n");
    EXPECT_THAT(ran(), ElementsAre("input:in", "process:p", "output:o"));
}

// A refused value is not an error: the run succeeds with an empty result and logs the reason. Even
// 1.0 and true are turned down, so nothing is rounded or converted.
TEST_F(Walk, InputBlockRefusesAnythingButAnInteger) {
    input("in");
    for (const VariableValue& v : {VariableValue(Number::Float(1.0)), VariableValue(Number::Bool(true)),
                                   VariableValue(std::string("1"))}) {
        commons::logger::Capture capture;
        auto r =
            svc().execute_block_with_all_downstream_blocks({BlockId{"in"}, 0}, v, false, false, std::nullopt);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, RunResult{});
        EXPECT_TRUE(capture.contains(kNotAnInt));
    }
    // The refusal comes before the stage, so no script has run for any of the three values.
    EXPECT_TRUE(ran().empty());
}

// An input stage is not told a channel, so the one in the target has no effect. Targets 0, 1 and 7
// all end with the value on output channel 1.
TEST_F(Walk, InputBlockIgnoresTheTargetChannel) {
    input("in");
    for (std::uint32_t ch : {0u, 1u, 7u}) {
        auto r = svc().execute_block_with_all_downstream_blocks({BlockId{"in"}, ch}, int_value(3), false,
                                                                false, std::nullopt);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->states), state("in", 1, true, 3)) << ch;
    }
}

// The link out of "o" is there on purpose: it shows that the walk ends because of the block's
// group and not for want of a link. The states stay empty because a directly started run does not
// list the value it was given.
TEST_F(Walk, OutputBlockRunDirectlyGivesOneRegisterValueAndNothingDownstream) {
    output("o");
    process("p");
    w.link("o", 1, "p", 1);
    auto r = svc().execute_block_with_all_downstream_blocks({BlockId{"o"}, 1}, int_value(9), false, false,
                                                            std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->states.empty());
    EXPECT_EQ(text(r->registers), R"({"block_id":"o","value":"9"})"
                                  "\n");
    EXPECT_THAT(ran(), ElementsAre("output:o"));
}

// Two different lookups fail in turn: first the block itself, then the descriptor of a block that
// does exist.
TEST_F(Walk, MissingBlockOrDescriptorFailsTheRun) {
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"nope"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "block not found");
    block("x", {"acme", "unloaded", 1}, LogicBlockType::Input);
    r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"x"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "block descriptor not found");
    // The failed run must not leave a state map behind for a block whose variables are unknown.
    EXPECT_EQ(svc().state_of(BlockId{"x"}), nullptr);
}

// Values are not merged by target: both links end at the same terminal of "p", and each value gets
// its own run. State stored by the first run is therefore visible to the second.
TEST_F(Walk, TwoValuesForOneBlockInOneWaveRunItTwiceInTargetOrderOnOneMap) {
    input("in", 2);
    process("p");
    w.link("in", 1, "p", 1);
    w.link("in", 2, "p", 1);
    std::vector<const StateMap*> maps;
    std::vector<std::uint32_t> sources;
    w.stages->on_input = [](InputStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        // Distinct values mark the source, as the process stage sees only its own terminal: 10
        // left by channel 1, 20 by channel 2.
        return std::vector<VirtualIOPointerValue>{
            {{c.block.id, 1}, commons::logic::block::VirtualIOPointerValueDirection::Output, int_value(10)},
            {{c.block.id, 2}, commons::logic::block::VirtualIOPointerValueDirection::Output, int_value(20)}};
    };
    w.stages->on_process =
        [&](ProcessStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        // Takes the address, not a copy, so the checks below can tell one shared map from two
        // equal ones.
        maps.push_back(&c.context.state);
        sources.push_back(static_cast<std::uint32_t>(c.incoming.value.number().as_int()));
        // An empty answer ends the walk after this wave.
        return std::vector<VirtualIOPointerValue>{};
    };
    ASSERT_TRUE(svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 0));
    EXPECT_THAT(sources, ElementsAre(10u, 20u));
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0], maps[1]);
    EXPECT_EQ(maps[0], svc().state_of(BlockId{"p"}).get());
}

// Both targets are listed as having received the value, although neither runs: "in2" is an input
// block and "gone" is no longer in the repository.
TEST_F(Walk, LinksIntoInputOrVanishedBlocksListTheTargetAndRunNothing) {
    input("in");
    input("in2");
    process("gone");
    w.link("in", 1, "in2", 1);
    w.link("in", 1, "gone", 1);
    // Removed after linking, so the link stays and points at a block that is not there.
    w.remove_block(BlockId{"gone"});
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 4);
    ASSERT_TRUE(r);
    EXPECT_THAT(ran(), ElementsAre("input:in"));
    // The links' order is the repository's; compare as a set.
    ASSERT_EQ(r->states.size(), 3u);
    EXPECT_EQ(text({r->states[0]}), state("in", 1, true, 4));
    EXPECT_THAT((std::vector<std::string>{text({r->states[1]}), text({r->states[2]})}),
                UnorderedElementsAre(state("in2", 1, false, 4), state("gone", 1, false, 4)));
}

// Having no link is a normal end, not an error, and the value is still reported.
TEST_F(Walk, ValueWithoutLinkEndsButStaysInTheResult) {
    input("in");
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->states), state("in", 1, true, 2));
}

// "bad" and "good" are fed by the same value in the same wave. The failure cuts only the branch
// behind "bad", and the run as a whole still succeeds.
TEST_F(Walk, FailingSiblingIsLoggedAndTheOthersGoOn) {
    input("in");
    process("bad");
    process("good");
    output("o_bad");
    output("o_good");
    w.link("in", 1, "bad", 1);
    w.link("in", 1, "good", 1);
    w.link("bad", 1, "o_bad", 1);
    w.link("good", 1, "o_good", 1);
    w.stages->on_process =
        [](ProcessStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        // No values come back from a failed stage, so nothing is left to follow the link to
        // "o_bad".
        if (c.block.id.value == "bad") return commons::error::fail("boom");
        return std::vector<VirtualIOPointerValue>{
            {{c.block.id, 1},
             commons::logic::block::VirtualIOPointerValueDirection::Output,
             c.incoming.value}};
    };
    commons::logger::Capture capture;
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 1);
    ASSERT_TRUE(r);
    EXPECT_TRUE(capture.contains("Execute process block ID: bad, error: boom"));
    EXPECT_EQ(text(r->registers), R"({"block_id":"o_good","value":"1"})"
                                  "\n");
    EXPECT_THAT(ran(), ::testing::Not(::testing::Contains("output:o_bad")));
}

// An output block that fails during a walk is treated like a failing process block: logged, left
// out of the registers, and the run still succeeds.
TEST_F(Walk, FailingOutputBlockIsLogged) {
    input("in");
    output("o");
    w.link("in", 1, "o", 1);
    w.stages->on_output = [](OutputStageCall&) -> commons::error::Result<LogicBlockRegisterValue> {
        return commons::error::fail("no register");
    };
    commons::logger::Capture capture;
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 1);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->registers.empty());
    EXPECT_TRUE(capture.contains("Execute output block ID: o, error: no register"));
}

// The contrast to a failure further down: when the block the caller asked for fails, the whole run
// fails and the stage's message comes back unchanged.
TEST_F(Walk, FailingFirstStageFailsTheRun) {
    process("p");
    w.stages->on_process =
        [](ProcessStageCall&) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
        return commons::error::fail("313");
    };
    auto r = svc().execute_block_with_all_downstream_blocks({BlockId{"p"}, 1}, int_value(1), false, false,
                                                            std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "313");
}

// A marker still in place while a callback's own stage runs would count as pending, so it has to
// go before the stage, not after. Ordinary runs leave it alone.
TEST_F(Walk, CallbackRunRemovesThePendingMarkerBeforeTheStage) {
    process("p");
    // Gives the block its map before any run, as the loop writes the marker into it first. The
    // descriptor id must be the one process() registered.
    svc().reload_state(LogicBlock{BlockId{"p"},
                                  {"acme", "proc1", 1},
                                  std::nullopt,
                                  LogicBlockType::Process,
                                  "B",
                                  std::nullopt,
                                  std::nullopt,
                                  {}});
    for (bool is_callback : {false, true}) {
        // Written anew in each round, so the second does not depend on what the first left behind.
        svc().state_of(BlockId{"p"})->put(StateKey::PendingCallback(), std::int64_t{4});
        std::optional<bool> marker_seen;
        w.stages->on_process =
            [&](ProcessStageCall& c) -> commons::error::Result<std::vector<VirtualIOPointerValue>> {
            marker_seen = c.context.state.get(StateKey::PendingCallback()).has_value();
            EXPECT_EQ(c.trigger.is_callback, is_callback);
            return std::vector<VirtualIOPointerValue>{};
        };
        // Passed in both rounds, which shows that the flag and not the invocation decides whether
        // the marker is removed.
        CallbackInvocation inv{{}, 77};
        ASSERT_TRUE(svc().execute_block_with_all_downstream_blocks({BlockId{"p"}, 1}, int_value(1),
                                                                   is_callback, false, std::move(inv)));
        // An unset optional equals neither true nor false, so this also fails if the stage never
        // ran.
        EXPECT_EQ(marker_seen, !is_callback);
    }
}

// With three blocks saved, the walk goes a, b, a, b and is then cut after wave 4. The stop is
// logged and the run still succeeds.
TEST_F(Walk, CycleStopsAfterAsManyWavesAsBlocks) {
    input("in");
    process("a");
    process("b");
    w.link("in", 1, "a", 1);
    w.link("a", 1, "b", 1);
    w.link("b", 1, "a", 1);
    commons::logger::Capture capture;
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 1);
    ASSERT_TRUE(r);
    EXPECT_TRUE(capture.contains("Downstream walk stopped after 4 waves"));
    EXPECT_THAT(ran(), ElementsAre("input:in", "process:a", "process:b", "process:a", "process:b"));
    // What was produced up to the stop is kept.
    EXPECT_EQ(r->states.size(), 1u + 4 * 2);
}

// Both outputs of "p" lead back to its own input, so every run causes two more and the waves grow
// far faster than their number. This needs the bound on stage runs, not the one on waves.
TEST_F(Walk, FanOutCycleStopsAtTheStageRunBound) {
    input("in");
    process("p", 2);
    // Unlinked blocks that never run. They only make the graph larger, so that the limit on waves,
    // which depends on the number of blocks, does not stop the walk first.
    for (int i = 0; i < 30; ++i) input("filler" + std::to_string(i));
    w.link("in", 1, "p", 1);
    w.link("p", 1, "p", 1);
    w.link("p", 2, "p", 1);
    // Over 100,000 runs follow. They are still counted by runs() but not recorded one by one.
    w.stages->record = false;
    commons::logger::Capture capture(commons::logger::Level::Error);
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 1);
    ASSERT_TRUE(r);
    // The extra 1 is the input block's own run, which comes before the walk and does not use up
    // its bound. Waves of 1, 2, 4 and so on add up to 65,535 runs after 16 waves. Wave 17 would
    // bring 65,536 more but has room for only 34,465.
    EXPECT_EQ(w.stages->runs(), 1 + kMaxStageRunsPerWalk);
    // Runs double each wave: the bound strikes in wave 17.
    EXPECT_TRUE(capture.contains("Downstream walk stopped after 17 waves"));
}

// The longest path a graph without cycles can have visits each block once: here "in" and then
// twenty process blocks, 21 runs in all. The limit on waves must not cut it short, hence the check
// that no error was logged.
TEST_F(Walk, AcyclicChainAsLongAsTheGraphIsNotCut) {
    input("in");
    for (int i = 0; i < 20; ++i) process("p" + std::to_string(i));
    w.link("in", 1, "p0", 1);
    for (int i = 0; i + 1 < 20; ++i) w.link("p" + std::to_string(i), 1, "p" + std::to_string(i + 1), 1);
    commons::logger::Capture capture(commons::logger::Level::Error);
    ASSERT_TRUE(svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 1));
    EXPECT_EQ(w.stages->runs(), 21u);
    EXPECT_TRUE(capture.messages().empty());
}

// The longest case for the limit on waves: five saved blocks need six waves, p0 to p4 and then
// "vanished". Neither the source "x" nor the last target is a saved block, so a limit equal to the
// number of blocks would be one too low.
TEST_F(Walk, AcyclicChainFedFromOutsideTheCopyEndsWithoutTheBound) {
    for (int i = 0; i < 5; ++i) process("p" + std::to_string(i));
    w.link("x", 1, "p0", 1);
    for (int i = 0; i + 1 < 5; ++i) w.link("p" + std::to_string(i), 1, "p" + std::to_string(i + 1), 1);
    w.link("p4", 1, "vanished", 1);
    std::vector<VirtualIOPointerValue> values{
        {{BlockId{"x"}, 1}, commons::logic::block::VirtualIOPointerValueDirection::Output, int_value(1)}};
    commons::logger::Capture capture(commons::logger::Level::Error);
    auto r = svc().execute_downstream_blocks(values);
    EXPECT_EQ(w.stages->runs(), 5u);
    // The value that reached the missing block is the last one listed, so the sixth wave was
    // really walked.
    EXPECT_EQ(text({r.states.back()}), state("vanished", 1, false, 1));
    EXPECT_TRUE(capture.messages().empty());
}

// The values are taken out of the caller's list and reported first in the result, here as the only
// entry since "x" has no link.
TEST_F(Walk, DownstreamLeavesTheCallersListEmpty) {
    std::vector<VirtualIOPointerValue> values{
        {{BlockId{"x"}, 1}, commons::logic::block::VirtualIOPointerValueDirection::Output, int_value(1)}};
    auto r = svc().execute_downstream_blocks(values);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(text(r.states), state("x", 1, true, 1));
}

// --- get_state ---

TEST_F(Walk, GetStateOfANeverRunBlockReportsDefaultsNumberedFromOne) {
    LogicBlockDescriptor d;
    d.id = {"acme", "two", 1};
    d.group = LogicBlockType::Process;
    // Inputs and outputs are numbered separately, so "a" and "q" are both channel 1 and differ
    // only in direction.
    d.inputs = {io("a", "1"), io("b", "2")};
    d.outputs = {io("q", "3"), io("bad", "x")};
    w.add_descriptor(d);
    block("p", d.id, LogicBlockType::Process);
    auto r = svc().get_state(BlockId{"p"});
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> states;
    for (const auto& v : r->states) states.push_back(text({v}));
    // Three values for four terminals: the default "x" of "bad" is not a number, so that output
    // has no value to report and is left out without failing the call.
    EXPECT_THAT(states, UnorderedElementsAre(state("p", 1, false, 1), state("p", 2, false, 2),
                                             state("p", 1, true, 3)));
    EXPECT_TRUE(r->registers.empty());
}

// Fills the map with one entry of each kind and checks which of them get through.
TEST_F(Walk, GetStateLeavesOutStaleInputsStateVariablesAndThePendingCallback) {
    output("o");
    // Called for its side effect: the first read creates the map that the next line fetches.
    ASSERT_TRUE(svc().get_state(BlockId{"o"}));
    auto map = svc().state_of(BlockId{"o"});
    // Names no input of the descriptor, so there is no channel number to report it under.
    map->put(StateKey::Input("removed"), std::int64_t{5});
    map->put(StateKey::State("s"), std::int64_t{5});
    map->put(StateKey::PendingCallback(), std::int64_t{12});
    // The one entry added here that does show up, and in the registers, not the states.
    map->put(StateKey::OutputRegister(), std::int64_t{-3});
    auto r = svc().get_state(BlockId{"o"});
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->states), state("o", 1, false, 0));
    EXPECT_EQ(text(r->registers), R"({"block_id":"o","value":"-3"})"
                                  "\n");
}

// The texts differ from those of a run: here an unloaded descriptor gives "descriptor not found",
// without the word "block" in front.
TEST_F(Walk, GetStateErrors) {
    auto r = svc().get_state(BlockId{"none"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "block not found");
    block("x", {"acme", "unloaded", 1}, LogicBlockType::Input);
    r = svc().get_state(BlockId{"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "descriptor not found");
    input("in");
    ASSERT_TRUE(svc().get_state(BlockId{"in"}));
    // A float where an integer belongs fails the whole call, whereas the unreadable terminal
    // default in the earlier test is merely left out.
    svc().state_of(BlockId{"in"})->put(StateKey::InputBlockValue(), Number::Float(1.5));
    r = svc().get_state(BlockId{"in"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "value not found");
}

TEST_F(Walk, ScriptCodeAndIntegerStateReads) {
    input("in");
    EXPECT_EQ(svc().get_script_code({"acme", "in1", 1}), std::optional<std::string>(""));
    EXPECT_EQ(svc().get_script_code({"acme", "missing", 1}), std::nullopt);

    StateMap map;
    map.put(StateKey::State("i"), std::int64_t{5});
    map.put(StateKey::State("f"), Number::Float(5));
    map.put(StateKey::State("b"), Number::Bool(true));
    map.put(StateKey::State("t"), VariableValue(std::string("5")));
    // An integer, but stored as an input and not as a state variable, so a lookup by the name "n"
    // must not find it.
    map.put(StateKey::Input("n"), std::int64_t{5});
    EXPECT_EQ(LogicBlockExecService::get_int_state_id(map, "i"), 5);
    // None of these is converted: the float 5, the boolean and the text "5" count as absent, just
    // like a name that was never stored.
    for (const char* name : {"f", "b", "t", "n", "absent"})
        EXPECT_EQ(LogicBlockExecService::get_int_state_id(map, name), std::nullopt) << name;
}

// Writes what it is handed into the test's own list. It keeps only a reference, so emit may be
// called only while that list is alive.
class RecordingEmitter final : public commons::logic::block_events_emitter::LogicBlockEventsEmitter {
  public:
    explicit RecordingEmitter(std::vector<std::string>& log) : log_(log) {}
    void emit(std::vector<VirtualIOPointerValue> states,
              std::vector<LogicBlockRegisterValue> registers) override {
        for (const auto& s : states) log_.push_back("state " + s.to_json_text());
        for (const auto& r : registers) log_.push_back("register " + r.to_json_text());
    }

  private:
    std::vector<std::string>& log_;
};

TEST_F(Walk, EmitHandsBothListsToTheEmitter) {
    std::vector<std::string> log;
    // Has to be set before svc() is first used: the service receives its emitter on construction
    // and would not notice a later exchange.
    w.emitter = std::make_shared<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter>(
        std::make_unique<RecordingEmitter>(log));
    input("in");
    output("o");
    w.link("in", 1, "o", 1);
    auto r = svc().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 2);
    ASSERT_TRUE(r);
    // Both lists are passed as copies, so the result can still be compared with the log below.
    svc().emit(r->states, r->registers);
    // The run itself emits nothing, otherwise the log would hold more than these three lines.
    // Publishing a result is a separate step for the caller.
    EXPECT_THAT(log,
                ElementsAre("state " + r->states[0].to_json_text(), "state " + r->states[1].to_json_text(),
                            R"(register {"block_id":"o","value":"2"})"));
}

}  // namespace
