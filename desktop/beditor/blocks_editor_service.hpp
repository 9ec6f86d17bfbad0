// The block editor's managed service: registers saved blocks in the shared
// descriptor registry, holding its write lock only for the registry's add.
#pragma once

#include <memory>
#include <string>

#include "commons/logic/repo/descriptors/descriptors_repository.hpp"

namespace qnly::beditor {

class BlocksEditorService {
  public:
    explicit BlocksEditorService(
        std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> registry)
        : registry_(std::move(registry)) {}

    // A script that does not compile is logged by the registry and left out.
    void add_block(commons::descriptors::block::LogicBlockDescriptor descriptor, std::string code);

    const std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository>&
    registry() const {
        return registry_;
    }

  private:
    std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> registry_;
};

}  // namespace qnly::beditor
