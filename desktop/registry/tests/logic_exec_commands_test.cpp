// The simulation commands as the page calls them, over scripted stages and a
// real store: which runs they start, which events reach the page, and that a
// failed run sends nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commons/logger/log.hpp"
#include "desktop/logic/block_events_emitter.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/logic/fakes.hpp"

namespace {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logger::Capture;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::service::execution::SharedLogicBlockExecService;
using testkit::app::FakeApp;
using testkit::commands::Runs;

// One number channel with the default 0. That default is what a block shows for an input that has
// received no value.
LogicBlockDescriptorIO io(std::string id) {
    LogicBlockDescriptorVariable v;
    v.id = id;
    v.kind = LogicBlockDescriptorVariableType::Number;
    v.default_value = "0";
    return LogicBlockDescriptorIO{"T", std::move(v)};
}

// Builds the execution service over scripted stages, so a test decides what a run yields and can
// read back which stages ran. Events pass from the service through the emitter to the application,
// where events() reads them.
class LogicExecCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Built over the test's application, so the events of a run end up in app.emitted().
        w.emitter = std::make_shared<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter>(
            std::make_unique<qnly::logic::block_events_emitter::LogicBlockEventsEmitterAppHandle>(app));
        auto [ctx, crx] =
            commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
        auto [stx, srx] = commons::concurrency::unbounded_channel<
            commons::logic::scheduled::ScheduledBlockExecutionAction>();
        // The service gets the sending ends and the test keeps the receiving ones. A test can thus
        // read the actions sent, or drop a receiver to stand for a processor that has gone.
        w.callback_rx.emplace(std::move(crx));
        w.scheduled_rx.emplace(std::move(srx));
        service = std::make_shared<SharedLogicBlockExecService>(w.links, w.blocks, w.descriptors, w.emitter,
                                                                std::move(ctx), std::move(stx), w.schedules,
                                                                w.modes, w.stages);
        app.managed.manage(service);
        // A scheduled run sets its one output to 4.
        w.stages->on_scheduled = [](commons::logic::service::execution::ScheduledStageCall& call) {
            using namespace commons::logic::block;
            // Points at channel 1 of the block being run, whichever block that is. The value 4
            // differs from the 5 that tests pass in and from the default 0, so an event shows
            // where its value came from.
            return commons::error::Result<std::vector<VirtualIOPointerValue>>(
                std::vector<VirtualIOPointerValue>{
                    {{call.block.id, 1},
                     VirtualIOPointerValueDirection::Output,
                     commons::descriptors::varval::VariableValue(qulang::number::Number::Int(4))}});
        };
    }

    // Saves a block and, if its kind is new, registers a descriptor with the given number of
    // channels. The channel ids count from 1, as i1, i2 and o1, o2. A second block of a known kind
    // reuses the first descriptor, whatever counts are passed.
    void block(std::string id, std::string kind, LogicBlockType group,
               std::optional<LogicBlockIOType> io_type, std::size_t inputs, std::size_t outputs) {
        LogicBlockDescriptor d;
        d.id = {"acme", std::move(kind), 1};
        d.group = group;
        d.io_type = io_type;
        for (std::size_t i = 0; i < inputs; ++i) d.inputs.push_back(io("i" + std::to_string(i + 1)));
        for (std::size_t i = 0; i < outputs; ++i) d.outputs.push_back(io("o" + std::to_string(i + 1)));
        // Copied out because d may be moved away below, while the saved block still needs the id.
        const auto descriptor = d.id;
        {
            // The shared lock covers only the lookup and is let go before the descriptor is added.
            // Keeping it could deadlock if adding takes the same lock exclusively.
            std::shared_lock lock(w.descriptors->lock);
            if (w.descriptors->repository.find(descriptor) == nullptr) {
                lock.unlock();
                w.add_descriptor(std::move(d));
            }
        }
        w.save_block(LogicBlock{
            BlockId{std::move(id)}, descriptor, std::nullopt, group, "B", io_type, std::nullopt, {}});
    }
    // in -> out: an input block feeding an output block.
    void chain() {
        // The input block has one output and no inputs, the output block the reverse, so a run has
        // exactly one link to follow.
        block("in", "in", LogicBlockType::Input, LogicBlockIOType::Register, 0, 1);
        block("out", "out", LogicBlockType::Output, LogicBlockIOType::Register, 1, 0);
        w.link("in", 1, "out", 1);
    }

    std::string call(std::string_view name, std::string_view args = "{}") {
        return testkit::commands::call(app, name, args);
    }
    // Joins each event's name and payload with a space, in the order sent, so a whole run can be
    // compared as a list of strings.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : app.emitted()) out.push_back(e.event + " " + e.payload);
        return out;
    }

    // Declared first and so destroyed last, because the emitter made in SetUp works through it.
    FakeApp app;
    testkit::logic::World w;
    std::shared_ptr<SharedLogicBlockExecService> service;
};

// What one run of chain() with the value 5 sends, in order: the source's output, the same value
// arriving at the target's input, then the register that the output block writes.
const std::vector<std::string> kChainOf5 = {
    R"(logic_state {"pointer":{"blockId":"in","channelId":1},"direction":"output","value":"5"})",
    R"(logic_state {"pointer":{"blockId":"out","channelId":1},"direction":"input","value":"5"})",
    R"(logic_register {"block_id":"out","value":"5"})",
};

TEST_F(LogicExecCommands, ExecuteRunsAsInputWithAValueAndAsScheduledWithout) {
    chain();
    struct Case {
        std::string args;
        std::string line;
        std::vector<std::string> seen;
    };
    // A null value and a missing one mean the same: the block runs as scheduled and makes its own
    // value. Only a given value turns the run into an input. The output block runs after it in
    // each case.
    const Case cases[] = {
        {R"({"blockId":"in","value":"5"})",
         "logic:logic_execute: block: in, io: Some(RegisterValue(5))",
         {"input:in", "output:out"}},
        {R"({"blockId":"in","value":null})",
         "logic:logic_execute: block: in, io: None",
         {"scheduled:in", "output:out"}},
        {R"({"blockId":"in"})", "logic:logic_execute: block: in, io: None", {"scheduled:in", "output:out"}},
    };
    for (const auto& c : cases) {
        // The stages keep their record across the cases, so only the entries after this point
        // belong to the current one.
        const std::size_t before = w.stages->seen().size();
        Capture capture;
        EXPECT_EQ(call("logic_execute", c.args), "null") << c.args;
        EXPECT_EQ(capture.messages("qnly::logic::interface::execution"), std::vector<std::string>{c.line});
        std::vector<std::string> seen;
        const auto all = w.stages->seen();
        for (std::size_t i = before; i < all.size(); ++i)
            seen.push_back(all[i].stage + ":" + all[i].block_id);
        EXPECT_EQ(seen, c.seen) << c.args;
    }
    const auto sent = events();
    // Three runs with three events each. The first carries the 5 passed in, and the last ends with
    // the 4 set by the scheduled stage.
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3), kChainOf5);
    EXPECT_EQ(sent.back(), R"(logic_register {"block_id":"out","value":"4"})");
}

TEST_F(LogicExecCommands, RunsGoToTasksAndControlsStayOnTheCallingThread) {
    struct Case {
        std::string_view command, args;
        Runs runs;
    };
    // Block x does not exist and the answers are dropped. What matters is the last column, the way
    // of running that is handed to call.
    const Case cases[] = {
        {"logic_execute", R"({"blockId":"x"})", Runs::AsTask},
        {"logic_execute_all_constant_blocks", "{}", Runs::AsTask},
        {"logic_synchronize_blocks_state", R"({"blockId":"x"})", Runs::Inline},
        {"logic_scheduled_exec_reset", "{}", Runs::Inline},
    };
    for (const auto& c : cases) testkit::commands::call(app, c.command, c.args, c.runs);
}

TEST_F(LogicExecCommands, FailuresAndRefusedArgumentsSendNothing) {
    chain();
    struct Case {
        std::string command, args, answer;
    };
    // The first three name an unknown block. In the others the arguments fail: a value must be a
    // string, so the number 5 is refused, and the string must hold a number, so "x" is refused as
    // well. The chain exists, so a run that slipped through would leave events.
    const Case cases[] = {
        {"logic_execute", R"({"blockId":"nope","value":"1"})", R"(error "block not found")"},
        {"logic_execute", R"({"blockId":"nope"})", R"(error "block not found")"},
        {"logic_synchronize_blocks_state", R"({"blockId":"nope"})", R"(error "block not found")"},
        {"logic_execute", R"({"blockId":"in","value":5})",
         "error \"invalid args `value` for command `logic_execute`: invalid type: integer `5`, expected a "
         "string\""},
        {"logic_execute", R"({"blockId":"in","value":"x"})",
         "error \"invalid args `value` for command `logic_execute`: invalid digit found in string\""},
        {"logic_execute", R"({"value":"1"})",
         "error \"invalid args `blockId` for command `logic_execute`: command logic_execute missing required "
         "key "
         "blockId\""},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    // Checked once after all the cases, so no single one of them may have sent an event or reached
    // a stage.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(w.stages->seen().empty());
}

TEST_F(LogicExecCommands, ConstantBlocksRunWithZero) {
    // Without constant blocks the command has nothing to run and still succeeds.
    EXPECT_EQ(call("logic_execute_all_constant_blocks"), "null");
    EXPECT_TRUE(events().empty());
    // The same shape as chain(), but with a constant as the source. It is run with 0, and that
    // value passes along the link just as a given value would.
    block("c", "const", LogicBlockType::Input, LogicBlockIOType::Constant, 0, 1);
    block("out", "out", LogicBlockType::Output, LogicBlockIOType::Register, 1, 0);
    w.link("c", 1, "out", 1);
    EXPECT_EQ(call("logic_execute_all_constant_blocks"), "null");
    EXPECT_EQ(
        events(),
        (std::vector<std::string>{
            R"(logic_state {"pointer":{"blockId":"c","channelId":1},"direction":"output","value":"0"})",
            R"(logic_state {"pointer":{"blockId":"out","channelId":1},"direction":"input","value":"0"})",
            R"(logic_register {"block_id":"out","value":"0"})",
        }));
}

TEST_F(LogicExecCommands, StateSyncSendsTheHeldValuesWithoutARun) {
    chain();
    ASSERT_EQ(call("logic_execute", R"({"blockId":"in","value":"5"})"), "null");
    // Both counts are taken after the first run, so what follows can be told apart from it.
    const auto runs = w.stages->runs();
    const auto first = app.emitted().size();
    EXPECT_EQ(call("logic_synchronize_blocks_state", R"({"blockId":"out"})"), "null");
    EXPECT_EQ(w.stages->runs(), runs);
    const auto all = events();
    // Drops the events of the first run and keeps those that the synchronisation sent.
    const std::vector<std::string> synced(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    // The scripted stages keep no values, so the block holds its input's default.
    EXPECT_EQ(
        synced,
        (std::vector<std::string>{
            R"(logic_state {"pointer":{"blockId":"out","channelId":1},"direction":"input","value":"0"})"}));
}

TEST_F(LogicExecCommands, ProcessorControlsAndScriptCode) {
    chain();
    // Stop is given twice on purpose: each call sends its own action, and repeats are not merged.
    for (const char* name : {"logic_scheduled_exec_start", "logic_scheduled_exec_stop",
                             "logic_scheduled_exec_stop", "logic_scheduled_exec_reset"})
        EXPECT_EQ(call(name), "null") << name;
    using A = commons::logic::scheduled::ScheduledBlockExecutionAction;
    // Empties the channel without waiting. The answers came back before this, so the actions are
    // already in it.
    std::vector<A> got;
    while (auto a = w.scheduled_rx->try_recv()) got.push_back(*a);
    EXPECT_EQ(got, (std::vector<A>{A::Start, A::Stop, A::Stop, A::Reset}));

    // chain() registered this kind at version 1, so the answer is its script as text. Version 2 is
    // unknown and gives null, which is not an error.
    EXPECT_EQ(call("logic_get_script_code", R"({"id":{"provider":"acme","name":"in","version":1}})"),
              R"("")");
    EXPECT_EQ(call("logic_get_script_code", R"({"id":{"provider":"acme","name":"in","version":2}})"), "null");

    // A processor that no longer listens.
    w.scheduled_rx.reset();
    // With the receiver gone the action cannot be delivered. The page is told so, with a separate
    // message for each control, instead of getting a false success.
    EXPECT_EQ(call("logic_scheduled_exec_start"), R"(error "Unable to start the scheduled block execution")");
    EXPECT_EQ(call("logic_scheduled_exec_stop"), R"(error "Unable to stop the scheduled block execution")");
    EXPECT_EQ(call("logic_scheduled_exec_reset"), R"(error "Unable to reset the scheduled execution ts")");
}

}  // namespace
