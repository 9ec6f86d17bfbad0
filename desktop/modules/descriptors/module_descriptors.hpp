// The built-in, read-only table of module descriptors: kinds 1 to 5, in that
// order (the generic extension, 20, has none). Built whole on first use from
// any thread, exactly once, then shared without locks until the process ends.
#pragma once

#include <vector>

#include "commons/concurrency/lazy.hpp"
#include "desktop/modules/descriptors/descriptor.hpp"

namespace qnly::modules::descriptors {

extern const commons::concurrency::Lazy<const std::vector<ModuleDescriptorGrouped>> MODULE_DESCRIPTORS;

}  // namespace qnly::modules::descriptors
