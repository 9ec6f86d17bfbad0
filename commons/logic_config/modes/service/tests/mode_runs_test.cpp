// A state change through the real execution service: the mode's blocks run
// on the service's worker under the run lock, their results are emitted, and
// a block that changes its own mode while it runs queues one more run.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "testkit/logic/fakes.hpp"

namespace {

namespace exec = commons::logic::service::execution;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic_config::modes::OperationModeService;

class CountingEmitter final : public commons::logic::block_events_emitter::LogicBlockEventsEmitter {
  public:
    explicit CountingEmitter(std::atomic<std::size_t>& states) : states_(states) {}
    void emit(std::vector<commons::logic::block::VirtualIOPointerValue> states,
              std::vector<commons::logic::block::LogicBlockRegisterValue>) override {
        states_ += states.size();
    }

  private:
    std::atomic<std::size_t>& states_;
};

TEST(ModeRuns, AChangeRunsTheModeBlocksThroughTheExecutionService) {
    testkit::logic::World w;
    std::atomic<std::size_t> emitted{0};
    w.emitter = std::make_shared<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter>(
        std::make_unique<CountingEmitter>(emitted));

    LogicBlockDescriptor d;
    d.id = {"acme", "mode", 1};
    d.group = LogicBlockType::Input;
    d.io_type = LogicBlockIOType::OperationMode;
    d.outputs.push_back({"Q", {}});
    d.outputs.back().variable.id = "q";
    w.add_descriptor(d);
    w.save_block(LogicBlock{BlockId{"m"},
                            d.id,
                            std::nullopt,
                            LogicBlockType::Input,
                            "M",
                            LogicBlockIOType::OperationMode,
                            std::nullopt,
                            {{"operation_mode", "3"}}});

    auto modes = std::make_shared<OperationModeService>();
    auto [ctx, crx] =
        commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
    auto [stx, srx] =
        commons::concurrency::unbounded_channel<commons::logic::scheduled::ScheduledBlockExecutionAction>();
    auto service = std::make_shared<exec::SharedLogicBlockExecService>(
        w.links, w.blocks, w.descriptors, w.emitter, std::move(ctx), std::move(stx), w.schedules, modes,
        w.stages);

    // The block switches its own mode off on its first run, from inside the run.
    std::atomic<int> runs{0};
    std::atomic<bool> lock_was_held{true};
    w.stages->on_input =
        [&](exec::InputStageCall& call) -> commons::error::Result<std::vector<exec::VirtualIOPointerValue>> {
        if (service->lock.try_lock()) {
            lock_was_held = false;
            service->lock.unlock();
        }
        if (runs++ == 0) modes->set_state(3, false);
        exec::VirtualIOPointerValue out;
        out.pointer = {call.block.id, 0};
        return std::vector<exec::VirtualIOPointerValue>{out};
    };
    modes->set_logic_block_exec_service(commons::logic_config::modes::exec_service_runs(service));

    modes->set_state(3, true);
    modes->wait_idle();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_TRUE(lock_was_held.load());
    EXPECT_EQ(emitted.load(), 2u);
    EXPECT_FALSE(modes->get_state(3));
    // The two services keep each other alive in the process; a test lets go.
    modes->set_logic_block_exec_service(nullptr);
}

}  // namespace
