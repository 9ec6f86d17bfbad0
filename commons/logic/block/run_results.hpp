// What a local run hands the web UI, one event per record: terminal values
// ("logic_state") and register values ("logic_register"). Only ever written:
// the value is always a JSON string, never a number or a boolean.
#pragma once

#include <cstdint>
#include <string>

#include "commons/descriptors/varval/variable_value.hpp"
#include "commons/json/record.hpp"
#include "commons/logic/block/records.hpp"

namespace commons::logic::block {

using commons::descriptors::varval::VariableValue;

enum class VirtualIOPointerValueDirection : std::uint8_t { Input = 0, Output = 1 };

struct VirtualIOPointerValue {
    VirtualIOPointer pointer;
    VirtualIOPointerValueDirection direction = VirtualIOPointerValueDirection::Input;
    VariableValue value{std::string()};

    // {"pointer":{"blockId":..,"channelId":..},"direction":..,"value":".."}
    std::string to_json_text() const;

    static const commons::json::Record<VirtualIOPointerValue>& json_record();
    friend bool operator==(const VirtualIOPointerValue&, const VirtualIOPointerValue&) = default;
};

struct LogicBlockRegisterValue {
    BlockId block_id;
    std::int64_t value = 0;

    // {"block_id":..,"value":"-3"}
    std::string to_json_text() const;

    static const commons::json::Record<LogicBlockRegisterValue>& json_record();
    friend bool operator==(const LogicBlockRegisterValue&, const LogicBlockRegisterValue&) = default;
};

}  // namespace commons::logic::block

namespace commons::json {

template <>
struct Variants<commons::logic::block::VirtualIOPointerValueDirection> {
    using E = commons::logic::block::VirtualIOPointerValueDirection;
    static constexpr std::array<std::pair<E, std::string_view>, 2> list{
        {{E::Input, "input"}, {E::Output, "output"}}};
};

}  // namespace commons::json
