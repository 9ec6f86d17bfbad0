// The semantic rules a descriptor must pass beyond its schema. Stops at the
// first broken rule and returns its message; never changes the descriptor.
#pragma once

#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::validator {

commons::error::Result<void> validate_input(const block::LogicBlockDescriptor& descriptor);
commons::error::Result<void> validate_process(const block::LogicBlockDescriptor& descriptor);
commons::error::Result<void> validate_output(const block::LogicBlockDescriptor& descriptor);
// The list rules over the terminals' variables; abbrev texts are not tested.
commons::error::Result<void> validate_lbdio(const std::vector<block::LogicBlockDescriptorIO>& terminals);
// The list rules for one list of variables.
commons::error::Result<void> validate_lbdv(const std::vector<block::LogicBlockDescriptorVariable>& variables);

}  // namespace commons::descriptors::validator
