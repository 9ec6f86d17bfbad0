// The program the hub runs for one block descriptor: its UUID and the bare
// variables and terminals, without texts or rules. The hub keys programs by
// the UUID, so `id` must stay the descriptor's name-based one.
#pragma once

#include <string>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/json/record.hpp"

namespace commons::logic::program {

struct LogicBlockDescriptorVar {
    std::string id;
    std::string t;  // the type name; ENUM travels as "NUMBER"
    std::string d;  // the default text

    static LogicBlockDescriptorVar from(
        const commons::descriptors::block::LogicBlockDescriptorVariable& variable);

    static const commons::json::Record<LogicBlockDescriptorVar>& json_record();
    friend bool operator==(const LogicBlockDescriptorVar&, const LogicBlockDescriptorVar&) = default;
};

struct LogicProgram {
    std::string id;
    std::vector<LogicBlockDescriptorVar> c;
    std::vector<LogicBlockDescriptorVar> s;
    std::vector<LogicBlockDescriptorVar> i;
    std::vector<LogicBlockDescriptorVar> o;

    // Never fails: everything comes from an already checked descriptor.
    static LogicProgram from(const commons::descriptors::block::LogicBlockDescriptor& descriptor);

    static const commons::json::Record<LogicProgram>& json_record();
    friend bool operator==(const LogicProgram&, const LogicProgram&) = default;
};

// Compact JSON: {"id":..,"c":[..],"s":[..],"i":[..],"o":[..]}.
std::string to_json_text(const LogicProgram& program);

}  // namespace commons::logic::program
