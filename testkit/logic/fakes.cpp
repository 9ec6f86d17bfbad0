#include "testkit/logic/fakes.hpp"

#include <stdexcept>

namespace testkit::logic {

using commons::logic::block::VirtualIOPointerValueDirection;
using exec::VirtualIOPointerValue;

namespace {

// Gives each output the same value. Channels count from 1 while the loop counts from 0, so two
// descriptors in outs yield pointers to channels 1 and 2 of the block; an empty outs yields an
// empty list.
std::vector<VirtualIOPointerValue> pass_on(
    const commons::logic::block::BlockId& id,
    const std::vector<commons::descriptors::block::LogicBlockDescriptorIO>& outs,
    const commons::descriptors::varval::VariableValue& value) {
    std::vector<VirtualIOPointerValue> out;
    out.reserve(outs.size());
    for (std::size_t i = 0; i < outs.size(); ++i)
        out.push_back(
            {{id, static_cast<std::uint32_t>(i + 1)}, VirtualIOPointerValueDirection::Output, value});
    return out;
}

}  // namespace

commons::error::Result<std::vector<VirtualIOPointerValue>> ScriptedStages::input(exec::InputStageCall& call) {
    {
        // The lock covers just the bookkeeping and is released before the hook runs, so a hook may
        // call seen() or runs() without locking the mutex twice. The other stages follow the same
        // pattern.
        std::lock_guard g(mutex_);
        // Counted outside the record check, so runs() keeps rising when record is false while
        // seen() stays as it was.
        ++runs_;
        if (record)
            seen_.push_back({"input", call.block.id.value, std::nullopt, call.value, call.trigger.is_callback,
                             call.trigger.is_config_change, std::nullopt});
    }
    if (on_input) return on_input(call);
    return pass_on(call.block.id, call.outputs,
                   commons::descriptors::varval::VariableValue(qulang::number::Number::Int(call.value)));
}

commons::error::Result<std::vector<VirtualIOPointerValue>> ScriptedStages::process(
    exec::ProcessStageCall& call) {
    {
        std::lock_guard g(mutex_);
        ++runs_;
        if (record)
            seen_.push_back({"process", call.block.id.value, call.incoming, std::nullopt,
                             call.trigger.is_callback, call.trigger.is_config_change, std::nullopt});
    }
    // The call has been recorded by now, so a hook that returns an error still leaves its entry in
    // seen().
    if (on_process) return on_process(call);
    return pass_on(call.block.id, call.outputs, call.incoming.value);
}

commons::error::Result<exec::LogicBlockRegisterValue> ScriptedStages::output(exec::OutputStageCall& call) {
    {
        std::lock_guard g(mutex_);
        ++runs_;
        if (record)
            seen_.push_back({"output", call.block_id.value, call.incoming, std::nullopt,
                             call.trigger.is_callback, call.trigger.is_config_change, std::nullopt});
    }
    if (on_output) return on_output(call);
    const auto& v = call.incoming.value;
    // The is_number test must come first, since number() is read only once it holds. An integer 7
    // gives 7; a boolean, a string or a non-integer number gives 0.
    const std::int64_t n = v.is_number() && v.number().is_int() ? v.number().as_int() : 0;
    return exec::LogicBlockRegisterValue{call.block_id, n};
}

commons::error::Result<std::vector<VirtualIOPointerValue>> ScriptedStages::scheduled(
    exec::ScheduledStageCall& call) {
    {
        std::lock_guard g(mutex_);
        ++runs_;
        if (record)
            seen_.push_back(
                {"scheduled", call.block.id.value, std::nullopt, std::nullopt, false, false, call.main_run});
    }
    if (on_scheduled) return on_scheduled(call);
    // Without a hook a scheduled stage succeeds with no outputs, unlike the input and process
    // stages, which fill each output. A test that needs a tick to travel onward has to set
    // on_scheduled.
    return std::vector<VirtualIOPointerValue>{};
}

// Returns a copy taken under the lock, so the caller can walk it while other runs append.
std::vector<ScriptedStages::Seen> ScriptedStages::seen() const {
    std::lock_guard g(mutex_);
    return seen_;
}

std::size_t ScriptedStages::runs() const {
    std::lock_guard g(mutex_);
    return runs_;
}

commons::error::Result<std::optional<commons::logic_config::schedules::Schedule>> FakeSchedules::get_schedule(
    std::uint8_t id) const {
    const auto it = cache.find(id);
    // An id missing from the cache is a successful empty answer, not an error.
    if (it == cache.end()) return std::nullopt;
    return it->second;
}

bool FakeModes::get_state(std::uint8_t id) const {
    const auto it = states.find(id);
    // An unknown mode reads as off, and the lookup adds no entry to states.
    return it != states.end() && it->second;
}

void FakeModes::set_state(std::uint8_t id, bool state) { states[id] = state; }

World::World()
    : links(std::make_shared<commons::logic::repo::links::SharedLogicBlockLinkRepository>(store.store())),
      blocks(std::make_shared<commons::logic::repo::blocks::SharedLogicBlockRepository>(store.store())),
      descriptors(std::make_shared<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository>(
          nullptr)) {
    // The initialiser list has already handed this pointer to the links and blocks repositories,
    // so the check ends construction before a test can use a World without a store.
    if (!store.store()) throw std::runtime_error("temporary store not opened");
}

commons::logic::block::LogicBlockDescriptorId World::add_descriptor(
    commons::descriptors::block::LogicBlockDescriptor d) {
    // The id is copied out first because d is moved into the repository below.
    auto id = d.id;
    // The service works on these same repositories, so a change takes the exclusive lock and may
    // also be made after service() has been called.
    std::unique_lock g(descriptors->lock);
    if (!descriptors->repository.add(std::move(d), "")) throw std::runtime_error("descriptor not added");
    return id;
}

commons::logic::block::LogicBlockDescriptorId World::add_descriptor(
    commons::descriptors::block::LogicBlockDescriptor d, std::string source) {
    auto id = d.id;
    std::unique_lock g(descriptors->lock);
    if (auto r = descriptors->repository.add(std::move(d), std::move(source)); !r)
        throw std::runtime_error(r.error().message());
    return id;
}

void World::save_block(commons::logic::block::LogicBlock block) {
    std::unique_lock g(blocks->lock);
    if (auto r = blocks->repository.save(kHub, std::move(block)); !r)
        throw std::runtime_error(r.error().message());
}

void World::remove_block(const commons::logic::block::BlockId& id) {
    std::unique_lock g(blocks->lock);
    if (auto r = blocks->repository.remove(kHub, id); !r) throw std::runtime_error(r.error().message());
}

void World::link(const std::string& src, std::uint32_t src_ch, const std::string& dst, std::uint32_t dst_ch) {
    commons::logic::block::VirtualIOPointer s{{src}, src_ch};
    commons::logic::block::VirtualIOPointer d{{dst}, dst_ch};
    std::unique_lock g(links->lock);
    // The link's id is derived from its two ends rather than chosen by the caller, so s and d must
    // be complete before this point.
    auto r = links->repository.save(kHub, commons::logic::block::LogicBlockLink{
                                              commons::logic::block::LogicBlockLink::derived_id(s, d), s, d});
    if (!r) throw std::runtime_error(r.error().message());
}

exec::LogicBlockExecService& World::service() {
    // Emitter, stages, schedules and modes are read on the first call alone; replacing one of
    // those pointers later does not reach the built service. Editing the contents of schedules or
    // modes does, because the objects are shared.
    if (!service_) {
        auto [ctx, crx] =
            commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
        auto [stx, srx] = commons::concurrency::unbounded_channel<
            commons::logic::scheduled::ScheduledBlockExecutionAction>();
        // The World keeps the receiving ends, so actions the service sends can be read by the test
        // and the channels stay open between calls.
        callback_rx.emplace(std::move(crx));
        scheduled_rx.emplace(std::move(srx));
        service_ = std::make_unique<exec::LogicBlockExecService>(
            links, blocks, descriptors, emitter, std::move(ctx), std::move(stx), schedules, modes,
            run_stages ? run_stages : std::shared_ptr<exec::Stages>(stages));
    }
    return *service_;
}

}  // namespace testkit::logic
