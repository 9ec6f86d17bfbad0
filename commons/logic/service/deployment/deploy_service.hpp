// What a deployment sends to the hub, read from the same repositories the
// editor changes: the whole configuration, a check of every block's values
// against its descriptor, and one program per descriptor in use.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/program/program.hpp"
#include "commons/logic/repo/blocks/blocks_repository.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/repo/links/links_repository.hpp"
#include "commons/logic/repo/rooms/rooms_repository.hpp"
#include "commons/qhub/rest/exchange.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::service::deployment {

using commons::error::UiResult;

using commons::error::Result;

inline constexpr std::string_view kLogTarget = "commons::logic::service::deployment";
inline constexpr std::string_view kMissingDescriptor = "missing block descriptor: ";
inline constexpr std::string_view kNoHubId = "QHUB_ID not set";
inline constexpr std::string_view kInvalidConfiguration = "Invalid configuration: ";
inline constexpr std::string_view kUnreadableRecord = "unreadable stored record ";

using commons::qhub::rest::HubCall;

class LogicBlockDeployService {
  public:
    LogicBlockDeployService(
        std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms,
        std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links,
        std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks,
        std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors);

    // Rooms, blocks (each with "d_id" set to its descriptor's UUID) and links.
    Result<commons::json::Value> get_config(std::string_view hub_id) const;
    // Every problem found, joined by "; ".
    Result<void> check_config() const;
    // One (program, script source) per distinct descriptor of the held blocks.
    Result<std::vector<std::pair<commons::logic::program::LogicProgram, std::string>>> prepare_programs()
        const;

    // Keys of stored records the held logic lacks because they did not read.
    std::vector<std::string> unreadable_records() const;

    // The four steps of a deployment transaction. The two that read the logic
    // send only the logic loaded for `hub_id`, and never a configuration that
    // misses unreadable stored records: either would replace the hub's logic
    // with another hub's or with a part of its own.
    UiResult<std::uint8_t> deploy_start(HubCall call) const;
    UiResult<void> deploy(HubCall call, const std::optional<std::string>& hub_id, std::uint8_t tx_id) const;
    // Stops at the first program the hub refuses; those sent stay sent.
    UiResult<void> deploy_programs(HubCall call, const std::optional<std::string>& hub_id,
                                   std::uint8_t tx_id) const;
    UiResult<void> deploy_end(HubCall call, std::uint8_t tx_id) const;

#ifdef QNLY_TEST_HOOKS
    // Test builds only: runs inside a deployment between the check of the
    // configuration and its reading, with the read sides held.
    std::function<void()> between_check_and_read;
#endif

  private:
    // "QHUB_ID not set" unless the repositories hold the logic of `hub_id`.
    UiResult<std::string> loaded_hub(const std::optional<std::string>& hub_id) const;
    // The configuration a deployment sends, checked and read in one view.
    UiResult<commons::json::Value> checked_config(const std::optional<std::string>& hub_id) const;
    // The problems of the blocks, joined by "; "; the caller holds the registry's read side.
    std::string check_blocks(const std::vector<commons::logic::block::LogicBlock>& blocks) const;
    // unreadable_records for a caller that holds the three read sides.
    std::vector<std::string> unreadable_held() const;

    std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms_;
    std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links_;
    std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks_;
    std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors_;
};

// The checks of one block against its descriptor, in reporting order.
std::vector<std::string> check_block(const commons::logic::block::LogicBlock& block,
                                     const commons::descriptors::block::LogicBlockDescriptor& descriptor);

}  // namespace commons::logic::service::deployment
