// What a deployment sends to the hub, read from the same repositories the
// editor changes: the whole configuration, a check of every block's values
// against its descriptor, and one program per descriptor in use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/json/value.hpp"
#include "commons/logic/program/program.hpp"
#include "commons/logic/repo/blocks/blocks_repository.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "commons/logic/repo/links/links_repository.hpp"
#include "commons/logic/repo/rooms/rooms_repository.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::service::deployment {

using commons::error::Result;

inline constexpr std::string_view kMissingDescriptor = "missing block descriptor: ";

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

  private:
    std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms_;
    std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links_;
    std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks_;
    std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors_;
};

// The checks of one block against its descriptor, in reporting order.
std::vector<std::string> check_block(const commons::logic::block::LogicBlock& block,
                                     const commons::descriptors::block::LogicBlockDescriptor& descriptor);

}  // namespace commons::logic::service::deployment
