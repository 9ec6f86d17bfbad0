// The simulation commands: runs of the held logic inside the application,
// their results to the page as events, and the scheduled-block processor's
// controls. A run and the emit of its results are two write sections of the
// service's lock, so other users of the service may run in between.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commons/logic/block/block_id.hpp"
#include "commons/logic/service/execution/exec_service.hpp"
#include "commons/result/result.hpp"

namespace qnly::logic::interface::execution {

using commons::error::TextResult;

inline constexpr std::string_view kLogTarget = "qnly::logic::interface::execution";

using commons::logic::block::BlockId;
using commons::logic::service::execution::SharedLogicBlockExecService;

// With a value the block runs as an input block, without one as a scheduled block.
TextResult<void> logic_execute(SharedLogicBlockExecService& service, const BlockId& block_id,
                               std::optional<std::int64_t> value);
// None for an id the registry does not hold.
std::optional<std::string> logic_get_script_code(const SharedLogicBlockExecService& service,
                                                 const commons::logic::block::LogicBlockDescriptorId& id);
TextResult<void> logic_scheduled_exec_start(SharedLogicBlockExecService& service);
TextResult<void> logic_scheduled_exec_stop(SharedLogicBlockExecService& service);
TextResult<void> logic_scheduled_exec_reset(SharedLogicBlockExecService& service);
// Emits the block's current values without running it.
TextResult<void> logic_synchronize_blocks_state(SharedLogicBlockExecService& service,
                                                const BlockId& block_id);
TextResult<void> logic_execute_all_constant_blocks(SharedLogicBlockExecService& service);

}  // namespace qnly::logic::interface::execution
