// A hub's logic over the SQLite store of a folder, as the application holds
// it, shared by the clear tests and the child process they kill part way.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commons/config/config.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/service/state/state_service.hpp"
#include "commons/storage/storage.hpp"

namespace stored_logic {

inline constexpr std::string_view kHub = "hub-1";
inline constexpr int kBlocks = 200;
inline constexpr int kRooms = 4;

struct StoredLogic {
    std::shared_ptr<commons::storage::Storage> store;
    std::shared_ptr<commons::logic::service::state::LogicBlockStateService> service;
};

// Opens the folder's store and loads the hub's blocks and links; the library
// configuration lives under `data`. Nothing when the store does not open.
inline std::optional<StoredLogic> open(const std::filesystem::path& store_dir,
                                       const std::filesystem::path& data) {
    auto store = commons::storage::open(store_dir);
    if (!store) return std::nullopt;
    auto config =
        commons::config::Config::new_project_dir_from_repo(std::nullopt, [data](std::string_view name) {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
        });
    if (!config) return std::nullopt;
    using namespace commons::logic::repo;
    auto shared = std::make_shared<commons::config::SharedConfig>(*config);
    StoredLogic out{*store,
                    std::make_shared<commons::logic::service::state::LogicBlockStateService>(
                        shared, std::make_shared<rooms::SharedLogicGroupRepository>(*store),
                        std::make_shared<links::SharedLogicBlockLinkRepository>(*store),
                        std::make_shared<blocks::SharedLogicBlockRepository>(*store),
                        std::make_shared<descriptors::SharedLogicBlockDescriptorsRepository>(shared))};
    out.service->init_repositories(kHub);
    return out;
}

// kBlocks blocks spread over kRooms rooms, each linked to the next.
inline commons::logic::block::LogicConfig two_hundred_blocks() {
    using namespace commons::logic::block;
    LogicConfig config;
    for (int r = 0; r < kRooms; ++r) {
        LogicGroup room;
        room.id = BlockId{"room-" + std::to_string(r)};
        room.name = "Room " + std::to_string(r);
        room.create_date =
            *commons::datetime::DateTime::parse_rfc3339("2025-03-01T10:20:3" + std::to_string(r) + "Z");
        config.groups.push_back(std::move(room));
    }
    for (int i = 0; i < kBlocks; ++i) {
        LogicBlock block;
        block.id = BlockId{"block-" + std::to_string(i)};
        block.descriptor_id = {"acme", "gate", 1};
        block.group = commons::descriptors::block::LogicBlockType::Process;
        block.name = "Gate " + std::to_string(i);
        block.config = {{"level", std::to_string(i)}, {"label", "L"}};
        config.groups[i % kRooms].blocks.push_back({block.id, 10 * i, -5 * i});
        if (i > 0) {
            LogicBlockLink link;
            link.src = {config.blocks.back().id, 1};
            link.dst = {block.id, 1};
            link.id = LogicBlockLink::derived_id(link.src, link.dst);
            config.links.push_back(std::move(link));
        }
        config.blocks.push_back(std::move(block));
    }
    return config;
}

}  // namespace stored_logic
