#include "desktop/beditor/blocks_editor_service.hpp"

#include <mutex>

namespace qnly::beditor {

void BlocksEditorService::add_block(commons::descriptors::block::LogicBlockDescriptor descriptor,
                                    std::string code) {
    std::unique_lock write(registry_->lock);
    // The registry has logged a compile failure; the save stands regardless.
    (void)registry_->repository.add(std::move(descriptor), std::move(code));
}

}  // namespace qnly::beditor
