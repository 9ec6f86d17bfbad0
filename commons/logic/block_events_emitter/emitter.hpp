// Where the results of local runs go. Implementations need exclusive access,
// so the one instance is shared behind its own lock.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "commons/logic/block/run_results.hpp"

namespace commons::logic::block_events_emitter {

class LogicBlockEventsEmitter {
  public:
    virtual ~LogicBlockEventsEmitter() = default;
    // Every terminal value first, then every register value, each in list order.
    virtual void emit(std::vector<commons::logic::block::VirtualIOPointerValue> states,
                      std::vector<commons::logic::block::LogicBlockRegisterValue> registers) = 0;
};

struct SharedLogicBlockEventsEmitter {
    explicit SharedLogicBlockEventsEmitter(std::unique_ptr<LogicBlockEventsEmitter> e)
        : emitter(std::move(e)) {}

    std::shared_mutex lock;  // guards emitter; emit takes the write side
    std::unique_ptr<LogicBlockEventsEmitter> emitter;
};

}  // namespace commons::logic::block_events_emitter
