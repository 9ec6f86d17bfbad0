/*
 * Records what a shared execution service emits and assembles such a service from a World's parts.
 * share() gives the service the sending ends of two fresh channels and returns the receiving ends
 * in the rig, along with a plain pointer to the recorder.
 */
#include "testkit/logic/shared_service.hpp"

namespace testkit::logic {

void RecordingEmitter::emit(std::vector<commons::logic::block::VirtualIOPointerValue> states,
                            std::vector<commons::logic::block::LogicBlockRegisterValue> registers) {
    {
        std::lock_guard g(mutex_);
        ++calls_;
        // Within one emit, states come before registers: two states and one register add three
        // lines but raise calls() by one.
        for (const auto& s : states) lines_.push_back(s.to_json_text());
        for (const auto& r : registers) lines_.push_back(r.to_json_text());
    }
    // mutex_ is released by here, so the hook can call lines() or calls() and will find this emit
    // already included.
    if (during) during();
}

std::vector<std::string> RecordingEmitter::lines() const {
    std::lock_guard g(mutex_);
    return lines_;
}

std::size_t RecordingEmitter::calls() const {
    std::lock_guard g(mutex_);
    return calls_;
}

SharedRig share(World& world, std::shared_ptr<exec::OperationModeControl> modes) {
    SharedRig rig;
    auto recording = std::make_unique<RecordingEmitter>();
    // The pointer is taken before ownership moves into the shared emitter, so it is valid only
    // while that emitter lives.
    rig.emitter = recording.get();
    auto emitter = std::make_shared<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter>(
        std::move(recording));
    auto [ctx, crx] =
        commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
    auto [stx, srx] =
        commons::concurrency::unbounded_channel<commons::logic::scheduled::ScheduledBlockExecutionAction>();
    rig.callbacks.emplace(std::move(crx));
    rig.scheduled.emplace(std::move(srx));
    // Uses the World's scripted stages directly; run_stages has no effect here.
    rig.service = std::make_shared<exec::SharedLogicBlockExecService>(
        world.links, world.blocks, world.descriptors, std::move(emitter), std::move(ctx), std::move(stx),
        world.schedules, modes ? std::move(modes) : world.modes, world.stages);
    return rig;
}

}  // namespace testkit::logic
