// The kinds of value a block variable holds. Kept apart from the variable
// record so that value conversion can name a type without the whole model.
#pragma once

#include <cstdint>
#include <string_view>

namespace commons::descriptors::block {

enum class LogicBlockDescriptorVariableType : std::uint8_t {
    Boolean = 0,
    Number = 1,
    String = 2,
    Enum = 3,
    Schedule = 4,
    OperationMode = 5,
};

// "BOOLEAN", "NUMBER", ...: the JSON text.
std::string_view json_text(LogicBlockDescriptorVariableType type);
// What messages print for a type: its JSON text.
inline std::string_view display_text(LogicBlockDescriptorVariableType type) { return json_text(type); }
// "Boolean", "Number", ...: the variant name.
std::string_view debug_text(LogicBlockDescriptorVariableType type);

}  // namespace commons::descriptors::block
