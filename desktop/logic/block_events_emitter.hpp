// Run results to every listener of the page: one "logic_state" event per
// terminal value, then one "logic_register" event per register value.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "commons/logic/block_events_emitter/emitter.hpp"
#include "commons/result/internal_error.hpp"
#include "desktop/context/app_handle.hpp"

namespace qnly::logic::block_events_emitter {

using commons::logic::block::LogicBlockRegisterValue;
using commons::logic::block::VirtualIOPointerValue;

inline constexpr std::string_view kLogTarget = "qnly::logic::block_events_emitter";
inline constexpr std::string_view kStateEvent = "logic_state";
inline constexpr std::string_view kRegisterEvent = "logic_register";

// Letters, digits, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);

class LogicBlockEventsEmitterAppHandle final
    : public commons::logic::block_events_emitter::LogicBlockEventsEmitter {
  public:
    using StateEmitter =
        std::function<commons::error::Result<void>(std::string_view, const VirtualIOPointerValue&)>;
    using RegisterEmitter =
        std::function<commons::error::Result<void>(std::string_view, const LogicBlockRegisterValue&)>;

    // The handle lives as long as the application, which outlives its managed state.
    explicit LogicBlockEventsEmitterAppHandle(qnly::context::AppHandle& app);
    LogicBlockEventsEmitterAppHandle(StateEmitter state, RegisterEmitter registers)
        : state_(std::move(state)), register_(std::move(registers)) {}

    // A failed value is logged and skipped; the rest still go out.
    void emit(std::vector<VirtualIOPointerValue> states,
              std::vector<LogicBlockRegisterValue> registers) override;

  private:
    StateEmitter state_;
    RegisterEmitter register_;
};

}  // namespace qnly::logic::block_events_emitter
