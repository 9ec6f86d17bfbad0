/*
 * Builds small block descriptors in memory and pairs each one with the script text that runs for
 * it. The helpers fill in ids, group and variables; each public function then adds its channels
 * and returns descriptor and source together. A script names its channels by the same ids that are
 * pushed into the descriptor, such as "in" and "out", so the two must be changed together.
 */
#include "testkit/library/logic_set.hpp"

namespace testkit::library {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;

namespace {

// The id serves as both abbreviation and variable id, so it is copied into abbrev first; moving it
// before that copy would leave abbrev with a moved-from string.
LogicBlockDescriptorIO io(std::string id, LogicBlockDescriptorVariableType kind, std::string def) {
    LogicBlockDescriptorIO out;
    out.abbrev = id;
    out.variable.id = std::move(id);
    out.variable.kind = kind;
    out.variable.default_value = std::move(def);
    return out;
}

LogicBlockDescriptor descriptor(std::string name, LogicBlockType group,
                                std::optional<LogicBlockIOType> io_type) {
    LogicBlockDescriptor d;
    // Copies the name into the id before the next line moves it away, so "pass" becomes the id
    // {"sample", "pass", 1} and the display name "pass".
    d.id = {"sample", name, 1};
    d.name = std::move(name);
    d.group = group;
    d.io_type = io_type;
    return d;
}

constexpr auto kNumber = LogicBlockDescriptorVariableType::Number;

}  // namespace

SampleBlock logic_input() {
    auto d = descriptor("input", LogicBlockType::Input, LogicBlockIOType::Register);
    d.outputs.push_back(io("value", kNumber, "0"));
    return {std::move(d), "output::set(\"value\", input::value())\n"};
}

SampleBlock logic_pass() {
    auto d = descriptor("pass", LogicBlockType::Process, std::nullopt);
    d.inputs.push_back(io("in", kNumber, "0"));
    d.outputs.push_back(io("out", kNumber, "0"));
    return {std::move(d), "output::set(\"out\", input::get(\"in\"))\n"};
}

SampleBlock logic_register() {
    auto d = descriptor("register", LogicBlockType::Output, LogicBlockIOType::Register);
    d.inputs.push_back(io("in", kNumber, "0"));
    return {std::move(d), "register::set(input::get(\"in\"))\n"};
}

SampleBlock logic_scheduler() {
    auto d = descriptor("scheduler", LogicBlockType::Input, LogicBlockIOType::Scheduler);
    d.outputs.push_back(io("tick", LogicBlockDescriptorVariableType::Boolean, "false"));
    return {std::move(d),
            "output::set(\"tick\", true)\n"
            "extern fn std::next_activation_at() {\n"
            "  return time::now() + 3600\n"
            "}\n"};
}

std::vector<SampleLink> two_block_cycle(const std::string& a, const std::string& b) {
    // Both links use channel 1 on each side, so each block needs at least one input and one
    // output, as logic_pass has.
    return {{a, 1, b, 1}, {b, 1, a, 1}};
}

}  // namespace testkit::library
