// The four script stages: each run gets a fresh machine with the host
// functions its stage allows, and answers what the script produced. `budget`
// is the steps one run may take; only tests pass another.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/logic/service/execution/stages.hpp"
#include "commons/qvm/ext/contexts.hpp"
#include "qulang/vm/virtual_machine.hpp"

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
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::InputStageCall& call,
                                                         std::uint64_t budget = qulang::vm::kStageRunBudget);
}
namespace process {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::ProcessStageCall& call,
                                                         std::uint64_t budget = qulang::vm::kStageRunBudget);
}
namespace output {
Result<exec::LogicBlockRegisterValue> execute(exec::OutputStageCall& call,
                                              std::uint64_t budget = qulang::vm::kStageRunBudget);
}
namespace scheduled {
Result<std::vector<exec::VirtualIOPointerValue>> execute(exec::ScheduledStageCall& call,
                                                         std::uint64_t budget = qulang::vm::kStageRunBudget);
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
