/*
 * Runs small scripts through the input, process, output and scheduled stages and checks the
 * returned values, the error texts and the state left behind. A Bench compiles the script and owns
 * all that a stage call refers to; a test builds the call from it, executes it and then reads the
 * Bench's state. Further tests cover the conversion of configuration texts and the step budget.
 * Runs on one Bench share its state, so tests that check for a missing key start with a new one.
 */
#include "commons/qvm/stages.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "commons/concurrency/channel.hpp"
#include "commons/logger/log.hpp"
#include "qulang/lib/compiler.hpp"
#include "testkit/logic/fakes.hpp"

namespace commons::qvm {
namespace {

using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::descriptors::varval::VariableValue;
using commons::logger::Capture;
using commons::logger::Level;
using commons::logic::block::BlockId;
using commons::logic::block::VirtualIOPointer;
using commons::logic::block::VirtualIOPointerValue;
using commons::logic::state::StateKey;
using qulang::number::Number;
using T = commons::descriptors::block::LogicBlockDescriptorVariableType;

// Sets just the id and the kind; the other descriptor fields keep their defaults.
LogicBlockDescriptorIO io(std::string id, T kind) {
    LogicBlockDescriptorIO out;
    out.variable.id = std::move(id);
    out.variable.kind = kind;
    return out;
}

// One block's surroundings for a stage call.
struct Bench {
    // Uses EXPECT because a constructor cannot use ASSERT. After a failed compile the image stays
    // at its default and the test goes on, so the compile error is the first failure to read.
    explicit Bench(const std::string& source) {
        qulang::Compiler c;
        auto image = c.compile(source);
        EXPECT_TRUE(image) << (image ? "" : image.error());
        script.source = source;
        if (image) script.image = *image;
        // Both ends move into the Bench, so the receiving end lives as long as the sender that the
        // stage context is given.
        auto [tx, rx] =
            commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
        block.id = BlockId{"b1"};
    }
    // Tests find what a run stored in the Bench's own state, so the context refers to it and holds
    // no copy. The Bench must therefore outlive every call built from this.
    exec::StageContext context() {
        return exec::StageContext{script, config, state, *sender, schedules, modes};
    }
    // The channel is not checked against the inputs, which lets tests send values to channels that
    // do not exist.
    VirtualIOPointerValue incoming(std::uint32_t channel, VariableValue v) {
        return VirtualIOPointerValue{VirtualIOPointer{block.id, channel},
                                     commons::logic::block::VirtualIOPointerValueDirection::Input,
                                     std::move(v)};
    }
    exec::Script script;
    std::optional<exec::ConfigContext> config;
    commons::logic::state::StateMap state;
    std::optional<commons::logic::callback::CallbackSender> sender;
    std::optional<commons::concurrency::Receiver<commons::logic::callback::CallbackExecutionAction>> receiver;
    testkit::logic::FakeSchedules schedules;
    testkit::logic::FakeModes modes;
    commons::logic::block::LogicBlock block;
    // Channels count from 1 in list order: "out" is output channel 1 and "label" is 2; likewise
    // "a" is input channel 1 and "b" is 2.
    std::vector<LogicBlockDescriptorIO> outputs{io("out", T::Number), io("label", T::String)};
    std::vector<LogicBlockDescriptorIO> inputs{io("a", T::Number), io("b", T::String)};
};

std::vector<std::string> texts(const std::vector<VirtualIOPointerValue>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(v.to_json_text());
    return out;
}

// The trigger text each stage hands input::channel, written to output "label".
TEST(Stages, TriggerTexts) {
    // The body and cb write the same text to the same output, so one expectation fits a plain run
    // and a callback run alike.
    const std::string source =
        "output::set(\"label\", input::channel())\nextern fn cb() {\n  output::set(\"label\", "
        "input::channel())\n}\n";
    struct Case {
        const char* what;
        bool process;
        std::uint32_t channel;
        bool is_callback;
        bool is_config_change;
        const char* expected;
    };
    // A callback takes precedence over a config change. The process rows with channels 9 and 0
    // also show that such triggers need no matching input descriptor; StageTexts has a plain run
    // on channel 0 fail.
    const Case cases[] = {
        {"input, plain", false, 0, false, false, "input"},
        {"input, callback", false, 0, true, false, "callback"},
        {"input, config change", false, 0, false, true, "config_change"},
        {"input, callback wins", false, 0, true, true, "callback"},
        {"process, channel 2", true, 2, false, false, "b"},
        {"process, callback", true, 9, true, false, "callback"},
        {"process, config change", true, 0, false, true, "config_change"},
    };
    for (const auto& c : cases) {
        // Adds the row's description to a failure message, since all rows share the same
        // assertions.
        SCOPED_TRACE(c.what);
        Bench b(source);
        exec::Trigger trigger{c.is_callback, c.is_config_change, std::nullopt};
        // The invocation names the function by its calculated id, not by its text. Rows without a
        // callback leave it empty.
        if (c.is_callback)
            trigger.invocation =
                exec::CallbackInvocation{{}, qulang::vm::VirtualMachine::calculate_function_id("cb")};
        // Starts out as a success with an empty vector, so the size check below would catch a row
        // that ran no stage.
        commons::error::Result<std::vector<VirtualIOPointerValue>> r;
        if (c.process) {
            exec::ProcessStageCall call{b.context(),
                                        b.block,
                                        b.outputs,
                                        b.inputs,
                                        b.incoming(c.channel, VariableValue(std::string("x"))),
                                        std::move(trigger)};
            r = process::execute(call);
        } else {
            exec::InputStageCall call{b.context(), b.block, b.outputs, 5, std::move(trigger)};
            r = input::execute(call);
        }
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].value, VariableValue(std::string(c.expected)));
    }
}

// With two inputs, channel 3 is the first past the end. Channel 0 separates the stages: process
// refuses it with a text of its own, while output takes it as the first input.
TEST(Stages, StageTexts) {
    Bench b("x = 1\n");
    // Builds a new call for each channel but reuses one Bench. Success is folded into "ok" so that
    // both outcomes compare as text. The value is a number even for channel 2, whose input is a
    // String, and the run still succeeds.
    auto run_process = [&](std::uint32_t channel) {
        exec::ProcessStageCall call{
            b.context(), b.block, b.outputs, b.inputs, b.incoming(channel, VariableValue(Number::Int(1))),
            {}};
        auto r = process::execute(call);
        return r ? std::string("ok") : r.error().message();
    };
    auto run_output = [&](std::uint32_t channel) {
        exec::OutputStageCall call{
            b.context(), b.block.id, b.inputs, b.incoming(channel, VariableValue(Number::Int(1))), {}};
        auto r = output::execute(call);
        return r ? std::string("ok") : r.error().message();
    };
    EXPECT_EQ(run_process(0), "input descriptor not found during execute_process, channel_id is 0");
    EXPECT_EQ(run_process(3), "input descriptor not found during execute_process, channel_id: 3");
    EXPECT_EQ(run_process(2), "ok");
    EXPECT_EQ(run_output(0), "ok") << "channel 0 is the first input";
    EXPECT_EQ(run_output(2), "ok");
    EXPECT_EQ(run_output(3), "input descriptor not found during execute_output");
    // A text with a NUL byte cannot become a script string.
    exec::ProcessStageCall call{
        b.context(), b.block, b.outputs, b.inputs, b.incoming(2, VariableValue(std::string("a\0b", 3))), {}};
    // The text was built with an explicit length of 3, without which it would end at the NUL and
    // hold just "a". The position in the message counts from zero: "a" is 0, the NUL is 1.
    auto r = process::execute(call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nul byte found in provided data at position: 1");
}

TEST(Stages, ConfigurationConversion) {
    exec::ConfigContext ctx;
    auto var = [](std::string id, T kind) {
        LogicBlockDescriptorVariable v;
        v.id = std::move(id);
        v.kind = kind;
        return v;
    };
    // "b1" is listed twice, as Boolean and later as String. The expected map holds the Boolean, so
    // the first variable with a matching id decides the type.
    ctx.variables = {var("b1", T::Boolean),       var("b2", T::Boolean), var("n1", T::Number),
                     var("n2", T::Number),        var("n3", T::Number),  var("n4", T::Number),
                     var("s", T::String),         var("e1", T::Enum),    var("e2", T::Schedule),
                     var("e3", T::OperationMode), var("b1", T::String)};
    // "other" has no variable and must be missing from the result.
    ctx.config = {{"b1", "true"}, {"b2", "True"}, {"n1", "+42"},
                  {"n2", "2.5"},  {"n3", "x"},    {"n4", "99999999999999999999"},
                  {"s", " a "},   {"e1", "-3"},   {"e2", "1.5"},
                  {"e3", "7"},    {"other", "1"}};
    const auto map = config_map(ctx);
    // "True" gives false, as the match is case-sensitive. Number tries an integer, then a float,
    // and unreadable text becomes 0.0; n4 exceeds the 64-bit range and so becomes the float 1e20.
    // Enum, Schedule and OperationMode take integers alone, which is why "1.5" becomes 0 and not
    // 1. Strings keep their blanks.
    const std::map<std::string, VariableValue> expected{
        {"b1", VariableValue(Number::Bool(true))}, {"b2", VariableValue(Number::Bool(false))},
        {"n1", VariableValue(Number::Int(42))},    {"n2", VariableValue(Number::Float(2.5))},
        {"n3", VariableValue(Number::Float(0.0))}, {"n4", VariableValue(Number::Float(1e20))},
        {"s", VariableValue(std::string(" a "))},  {"e1", VariableValue(Number::Int(-3))},
        {"e2", VariableValue(Number::Int(0))},     {"e3", VariableValue(Number::Int(7))},
    };
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(config_map(std::nullopt).empty());
}

// Three cases, each on a new Bench: a script that sets no register, one that does, and one that
// fails after setting it.
TEST(Stages, OutputStageWritesTheRegisterOnlyAfterSuccess) {
    {
        Bench b("x = 1\n");
        exec::OutputStageCall call{
            b.context(), b.block.id, b.inputs, b.incoming(1, VariableValue(Number::Int(4))), {}};
        auto r = output::execute(call);
        ASSERT_TRUE(r);
        // A script that never calls register::set still yields a register value, 0, and that 0 is
        // stored as well.
        EXPECT_EQ(r->value, 0);
        EXPECT_EQ(b.state.get(StateKey::OutputRegister()), VariableValue(Number::Int(0)));
        EXPECT_EQ(b.state.get(StateKey::Input("a")), VariableValue(Number::Int(4)));
    }
    {
        Bench b("register::set(input::value() * 2)\n");
        exec::OutputStageCall call{
            b.context(), b.block.id, b.inputs, b.incoming(1, VariableValue(Number::Int(4))), {}};
        auto r = output::execute(call);
        ASSERT_TRUE(r);
        // The incoming 4 is doubled by the script to 8.
        EXPECT_EQ(r->value, 8);
        EXPECT_EQ(r->block_id.text(), "b1");
    }
    {
        Bench b("register::set(5)\nstd::test()\n");
        exec::OutputStageCall call{
            b.context(), b.block.id, b.inputs, b.incoming(1, VariableValue(Number::Int(4))), {}};
        auto r = output::execute(call);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "320");
        // The script had already set 5 when std::test() failed the run. The key is absent, not 0,
        // so an earlier register value is not replaced by a failed run.
        EXPECT_FALSE(b.state.contains(StateKey::OutputRegister()));
        EXPECT_EQ(b.state.get(StateKey::Input("a")), VariableValue(Number::Int(4)))
            << "stored before the run";
    }
}

TEST(Stages, InputStageStoresItsValueAndRunsTheInvocation) {
    Bench b(
        "output::set(\"out\", 1)\nextern fn f(a) {\n  output::set(\"out\", a + input::value())\n  return "
        "\"x\"\n}\n");
    exec::Trigger trigger{
        true, false, exec::CallbackInvocation{{}, qulang::vm::VirtualMachine::calculate_function_id("f")}};
    // The argument becomes a in f, and input::value() is the 5 given to the call, so "out" gets 10
    // + 5 = 15. The 1 from the script body does not appear, and the returned "x" has no effect on
    // the result.
    trigger.invocation->args.push_back(qulang::value::UnmanagedValue(std::uint16_t{10}));
    exec::InputStageCall call{b.context(), b.block, b.outputs, 5, std::move(trigger)};
    auto r = input::execute(call);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(texts(*r),
              std::vector<std::string>{
                  R"({"pointer":{"blockId":"b1","channelId":1},"direction":"output","value":"15"})"});
    // The raw input is kept under its own key, apart from the 15 the script produced.
    EXPECT_EQ(b.state.get(StateKey::InputBlockValue()), VariableValue(Number::Int(5)));
}

// The main_run flag picks the work: true runs the script body and records last_activation_ts,
// false calls std::next_activation_at and records its return value as next_activation_ts.
TEST(Stages, ScheduledRuns) {
    const std::string source =
        "output::set(\"out\", 2)\nextern fn std::next_activation_at() {\n  return 1700000000\n}\n"
        "extern fn f() {\n  return 1\n}\n";
    {
        Bench b(source);
        exec::ScheduledStageCall call{b.context(), b.block, b.outputs, true};
        const auto before = std::time(nullptr);
        auto r = scheduled::execute(call);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->size(), 1u);
        const auto last = b.state.get(StateKey::State("last_activation_ts"));
        ASSERT_TRUE(last);
        EXPECT_GE(last->number().as_int(), before);
        // Reuses the same call with the flag flipped, so both timestamps end up in one state.
        call.main_run = false;
        ASSERT_TRUE(scheduled::execute(call));
        EXPECT_EQ(b.state.get(StateKey::State("next_activation_ts")), VariableValue(Number::Int(1700000000)));
    }
    {
        // Both halves of this script fail, each in its own way, and neither may leave a timestamp
        // behind.
        Bench b("std::test()\nextern fn std::next_activation_at() {\n  return \"soon\"\n}\n");
        exec::ScheduledStageCall call{b.context(), b.block, b.outputs, true};
        auto r = scheduled::execute(call);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "320");
        EXPECT_FALSE(b.state.contains(StateKey::State("last_activation_ts")));
        call.main_run = false;
        r = scheduled::execute(call);
        ASSERT_FALSE(r);
        // The text "soon" is refused as a timestamp. That the message is not 320 shows that this
        // run does not execute the body with its std::test().
        EXPECT_EQ(r.error().message(), "not a number type");
        EXPECT_FALSE(b.state.contains(StateKey::State("next_activation_ts")));
    }
    {
        // The script lacks std::next_activation_at, so asking for the next activation is an error,
        // not an empty success.
        Bench b("x = input::channel()\n");
        exec::ScheduledStageCall call{b.context(), b.block, b.outputs, false};
        auto r = scheduled::execute(call);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "306") << "no such function";
    }
}

TEST(Stages, AnEndlessScriptStopsWithItsBlockNamed) {
    Bench b("while (true) {\n}\n");
    // Must exist before the run, as it collects the error messages logged while it is alive.
    Capture capture(Level::Error);
    exec::InputStageCall call{b.context(), b.block, b.outputs, 1, {}};
    // The small explicit budget ends the loop quickly; the default would only make the test
    // slower.
    auto r = input::execute(call, 100'000);
    ASSERT_FALSE(r);
    // The caller gets just the code, while the block's id appears in the log message checked next.
    EXPECT_EQ(r.error().message(), "313");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"script run stopped: budget exceeded (block b1)"});
    // Drops the first message, so the next comparison sees only what the scheduled run logs.
    capture.clear();
    // A scheduled next-activation run is bounded as well.
    Bench looping("extern fn std::next_activation_at() {\n  while (true) {\n  }\n}\n");
    exec::ScheduledStageCall next{looping.context(), looping.block, looping.outputs, false};
    EXPECT_EQ(scheduled::execute(next, 100'000).error().message(), "313");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"script run stopped: budget exceeded (block b1)"});
    // The next run of the same block is unaffected.
    Bench fine("x = 1\n");
    // Runs with the default budget and shows that the steps used up before are not carried over.
    exec::InputStageCall again{fine.context(), fine.block, fine.outputs, 1, {}};
    EXPECT_TRUE(input::execute(again));
}

}  // namespace
}  // namespace commons::qvm
