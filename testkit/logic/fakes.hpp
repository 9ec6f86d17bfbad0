// Doubles for local runs: stages whose answers a test scripts, schedule and
// operation-mode caches held in memory, and a logic world over a real store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commons/logic/service/execution/exec_service.hpp"
#include "testkit/storage/temp_store.hpp"

namespace testkit::logic {

namespace exec = commons::logic::service::execution;

// Each stage answers through its function; unset, a process stage passes its
// incoming value to every output of the descriptor, an input stage does the
// same with its integer, an output stage answers its integer input (0 else).
class ScriptedStages final : public exec::Stages {
  public:
    struct Seen {
        std::string stage;
        std::string block_id;
        std::optional<commons::logic::block::VirtualIOPointerValue> incoming;
        std::optional<std::int64_t> value;
        bool is_callback = false;
        bool is_config_change = false;
        std::optional<bool> main_run;
    };

    std::function<commons::error::Result<std::vector<exec::VirtualIOPointerValue>>(exec::InputStageCall&)>
        on_input;
    std::function<commons::error::Result<std::vector<exec::VirtualIOPointerValue>>(exec::ProcessStageCall&)>
        on_process;
    std::function<commons::error::Result<exec::LogicBlockRegisterValue>(exec::OutputStageCall&)> on_output;
    std::function<commons::error::Result<std::vector<exec::VirtualIOPointerValue>>(exec::ScheduledStageCall&)>
        on_scheduled;

    commons::error::Result<std::vector<exec::VirtualIOPointerValue>> input(
        exec::InputStageCall& call) override;
    commons::error::Result<std::vector<exec::VirtualIOPointerValue>> process(
        exec::ProcessStageCall& call) override;
    commons::error::Result<exec::LogicBlockRegisterValue> output(exec::OutputStageCall& call) override;
    commons::error::Result<std::vector<exec::VirtualIOPointerValue>> scheduled(
        exec::ScheduledStageCall& call) override;

    std::vector<Seen> seen() const;
    std::size_t runs() const;
    // Stop recording calls (benchmarks).
    bool record = true;

  private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::size_t runs_ = 0;
};

class FakeSchedules final : public exec::ScheduleLookup {
  public:
    commons::error::Result<std::optional<commons::logic_config::schedules::Schedule>> get_schedule(
        std::uint8_t id) const override;
    std::map<std::uint8_t, commons::logic_config::schedules::Schedule> cache;
};

class FakeModes final : public exec::OperationModeControl {
  public:
    bool get_state(std::uint8_t id) const override;
    void set_state(std::uint8_t id, bool state) override;
    std::map<std::uint8_t, bool> states;
};

// One hub's logic over a temporary store, with the service over it. A store
// failure while setting it up throws, so a test never runs on half a graph.
class World {
  public:
    World();

    // Adds a descriptor with an empty script; answers its id.
    commons::logic::block::LogicBlockDescriptorId add_descriptor(
        commons::descriptors::block::LogicBlockDescriptor d);
    // Adds a descriptor with its script compiled; throws when it does not compile.
    commons::logic::block::LogicBlockDescriptorId add_descriptor(
        commons::descriptors::block::LogicBlockDescriptor d, std::string source);
    void save_block(commons::logic::block::LogicBlock block);
    void remove_block(const commons::logic::block::BlockId& id);
    void link(const std::string& src, std::uint32_t src_ch, const std::string& dst, std::uint32_t dst_ch);

    testkit::storage::TempStore store;
    std::shared_ptr<commons::logic::repo::links::SharedLogicBlockLinkRepository> links;
    std::shared_ptr<commons::logic::repo::blocks::SharedLogicBlockRepository> blocks;
    std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors;
    std::shared_ptr<ScriptedStages> stages = std::make_shared<ScriptedStages>();
    // When set before the service is built, it runs these instead (the real
    // script stages, say).
    std::shared_ptr<exec::Stages> run_stages;
    std::shared_ptr<FakeSchedules> schedules = std::make_shared<FakeSchedules>();
    std::shared_ptr<FakeModes> modes = std::make_shared<FakeModes>();
    std::optional<commons::concurrency::Receiver<commons::logic::callback::CallbackExecutionAction>>
        callback_rx;
    std::optional<commons::concurrency::Receiver<commons::logic::scheduled::ScheduledBlockExecutionAction>>
        scheduled_rx;
    // Built on first use, after the emitter may have been set.
    exec::LogicBlockExecService& service();
    std::shared_ptr<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter> emitter;

  private:
    std::unique_ptr<exec::LogicBlockExecService> service_;
};

inline constexpr std::string_view kHub = "hub-1";

}  // namespace testkit::logic
