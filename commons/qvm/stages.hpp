// The four script stages: each run gets a fresh machine with the host
// functions its stage allows, and answers what the script produced.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/logic/service/execution/stages.hpp"
#include "commons/qvm/ext/contexts.hpp"

namespace commons::qvm {

namespace exec = commons::logic::service::execution;
using commons::error::Result;

inline constexpr const char* kTarget = "commons::qvm";
inline constexpr std::string_view kBudgetExceeded = "script run stopped: budget exceeded";
inline constexpr std::string_view kNextActivationFunction = "std::next_activation_at";

// The block's configuration texts read by their variables' types; entries
// that name no variable are left out. Never fails.
ext::ConfigMap config_map(const std::optional<exec::ConfigContext>& config);

namespace input {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::InputStageCall& call);
}
namespace process {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::ProcessStageCall& call);
}
namespace output {
Result<exec::LogicBlockRegisterValue> execute(exec::OutputStageCall& call);
}
namespace scheduled {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::ScheduledStageCall& call);
}

// What the execution service runs scripts through.
class ScriptStages final : public exec::Stages {
  public:
    Result<std::vector<exec::VirtualIOPointerValue>> input(exec::InputStageCall& call) override {
        return qvm::input::execute(call);
    }
    Result<std::vector<exec::VirtualIOPointerValue>> process(exec::ProcessStageCall& call) override {
        return qvm::process::execute(call);
    }
    Result<exec::LogicBlockRegisterValue> output(exec::OutputStageCall& call) override {
        return qvm::output::execute(call);
    }
    Result<std::vector<exec::VirtualIOPointerValue>> scheduled(exec::ScheduledStageCall& call) override {
        return qvm::scheduled::execute(call);
    }
};

}  // namespace commons::qvm
