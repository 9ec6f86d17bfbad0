// The real stages under the execution service, on the sample logic set.
#include <gtest/gtest.h>

#include <ctime>

#include "commons/qvm/stages.hpp"
#include "testkit/library/logic_set.hpp"
#include "testkit/logic/fakes.hpp"

namespace commons::qvm {
namespace {

using commons::descriptors::varval::VariableValue;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::state::StateKey;
using testkit::library::SampleBlock;

// Fixture that runs each test against its own World, with the fake script stages replaced by
// ScriptStages, so the scripts of the sample blocks are really compiled and run.
class ScriptedWorld : public ::testing::Test {
  protected:
    // The ASSERT ends the setup at once when the store cannot be had. The stages go in here,
    // before a test body makes its first w.service() call.
    void SetUp() override {
        ASSERT_TRUE(w.store.store());
        w.run_stages = std::make_shared<ScriptStages>();
    }
    // Registers the sample's descriptor and source first, because the block needs the descriptor
    // reference d that this returns. Group and io_type are copied from the same descriptor so that
    // block and descriptor agree.
    void place(const std::string& id, const SampleBlock& sample) {
        const auto d = w.add_descriptor(sample.descriptor, sample.source);
        w.save_block(LogicBlock{BlockId{id},
                                d,
                                std::nullopt,
                                sample.descriptor.group,
                                id,
                                sample.descriptor.io_type,
                                std::nullopt,
                                {}});
    }
    // Puts the states before the registers whatever order they arose in, so a comparison shows the
    // order within each list but not between the two.
    std::string texts(const exec::RunResult& r) {
        std::string out;
        for (const auto& v : r.states) out += v.to_json_text() + "\n";
        for (const auto& v : r.registers) out += v.to_json_text() + "\n";
        return out;
    }
    testkit::logic::World w;
};

// Each link gives two lines, the sender's output and the receiver's input. Two links make four
// state lines, and the register of "o" closes the text.
TEST_F(ScriptedWorld, InputPassRegisterChain) {
    place("in", testkit::library::logic_input());
    place("p", testkit::library::logic_pass());
    place("o", testkit::library::logic_register());
    w.link("in", 1, "p", 1);
    w.link("p", 1, "o", 1);
    auto r = w.service().execute_input_block_with_all_downstream_blocks(BlockId{"in"}, 42);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(texts(*r), R"({"pointer":{"blockId":"in","channelId":1},"direction":"output","value":"42"})"
                         "\n"
                         R"({"pointer":{"blockId":"p","channelId":1},"direction":"input","value":"42"})"
                         "\n"
                         R"({"pointer":{"blockId":"p","channelId":1},"direction":"output","value":"42"})"
                         "\n"
                         R"({"pointer":{"blockId":"o","channelId":1},"direction":"input","value":"42"})"
                         "\n"
                         R"({"block_id":"o","value":"42"})"
                         "\n");
    // Reads the register back through the service, which shows that it was kept in the block's
    // state and not just reported in the result.
    EXPECT_EQ(w.service().state_of(BlockId{"o"})->get(StateKey::OutputRegister()),
              VariableValue(qulang::number::Number::Int(42)));
}

TEST_F(ScriptedWorld, SchedulerBlockComputesItsNextActivation) {
    place("s", testkit::library::logic_scheduler());
    const auto blocks = w.service().scheduler_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    w.service().reload_state(blocks[0]);
    // The clock is read before and after the calculation, so the expected "now + 3600" is
    // bracketed and a slow run cannot fail the test.
    const auto before = std::time(nullptr);
    ASSERT_TRUE(w.service().execute_scheduled_block_next_activation_ts_calculation(blocks[0]));
    const auto next = w.service().state_of(BlockId{"s"})->get(StateKey::State("next_activation_ts"));
    ASSERT_TRUE(next && next->is_number());
    EXPECT_GE(next->number().as_int(), before + 3600);
    EXPECT_LE(next->number().as_int(), std::time(nullptr) + 3600);
}

// Checks that the call returns, succeeds and reports at least one state. How often the value goes
// round is left open.
TEST_F(ScriptedWorld, ATwoBlockCycleEnds) {
    place("a", testkit::library::logic_pass());
    place("b", testkit::library::logic_pass());
    for (const auto& l : testkit::library::two_block_cycle("a", "b"))
        w.link(l.src, l.src_channel, l.dst, l.dst_channel);
    auto r = w.service().execute_block_with_all_downstream_blocks(
        {BlockId{"a"}, 1}, VariableValue(qulang::number::Number::Int(1)), false, false, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->states.empty());
}

}  // namespace
}  // namespace commons::qvm
