// The execution service shared as the process shares it, over a World's
// repositories and stages, with an emitter that records what reaches the page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commons/logic/block_events_emitter/emitter.hpp"
#include "testkit/logic/fakes.hpp"

namespace testkit::logic {

// Each emitted value as its JSON line, in order; `during` runs inside every
// emit, under the emitter's lock.
class RecordingEmitter final : public commons::logic::block_events_emitter::LogicBlockEventsEmitter {
  public:
    void emit(std::vector<commons::logic::block::VirtualIOPointerValue> states,
              std::vector<commons::logic::block::LogicBlockRegisterValue> registers) override;
    std::vector<std::string> lines() const;
    std::size_t calls() const;

    std::function<void()> during;

  private:
    mutable std::mutex mutex_;  // guards lines_ and calls_
    std::vector<std::string> lines_;
    std::size_t calls_ = 0;
};

struct SharedRig {
    std::shared_ptr<exec::SharedLogicBlockExecService> service;
    RecordingEmitter* emitter = nullptr;  // owned by the service's emitter
    // The ends the service does not hold; dropping one closes its channel.
    std::optional<commons::concurrency::Receiver<commons::logic::callback::CallbackExecutionAction>>
        callbacks;
    std::optional<commons::concurrency::Receiver<commons::logic::scheduled::ScheduledBlockExecutionAction>>
        scheduled;
};

// `modes` defaults to the world's in-memory modes.
SharedRig share(World& world, std::shared_ptr<exec::OperationModeControl> modes = nullptr);

}  // namespace testkit::logic
