// Readers of the module id and kind.
#include "commons/modules/model/module_id.hpp"

#include <fmt/format.h>

namespace commons::modules::model {

// Takes 64 bits so that a caller's narrower number widens instead of being cut. Both the JSON
// reader and Module::try_from go through here: a plain cast to the enum would also accept 6 to 19,
// which have no kind.
std::optional<ModuleType> module_type_from(std::uint64_t number) {
    switch (number) {
        case 1: return ModuleType::QHub;
        case 2: return ModuleType::RelayHp;
        case 3: return ModuleType::RelayLp;
        case 4: return ModuleType::OneWire;
        case 5: return ModuleType::AnalogInput;
        case 20: return ModuleType::GenericExt;
        default: return std::nullopt;
    }
}

std::string_view module_type_variant(ModuleType type) {
    switch (type) {
        case ModuleType::QHub: return "QHub";
        case ModuleType::RelayHp: return "RelayHp";
        case ModuleType::RelayLp: return "RelayLp";
        case ModuleType::OneWire: return "OneWire";
        case ModuleType::AnalogInput: return "AnalogInput";
        case ModuleType::GenericExt: return "GenericExt";
    }
    // Reached only by a value cast from a number outside the six kinds.
    return "";
}

}  // namespace commons::modules::model

namespace commons::json {

namespace model = commons::modules::model;

// A value that is not a string keeps the string reader's error. The text itself is not checked, so
// an empty one is a valid id here.
Result<model::ModuleId> Reader<model::ModuleId>::read(const Value& v, const Context& c) {
    auto text = Reader<std::string>::read(v, c);
    if (!text) return std::unexpected(std::move(text).error());
    return model::ModuleId(std::move(*text));
}

void Debug<model::ModuleId>::append(std::string& out, const model::ModuleId& id) {
    out += "ModuleId(";
    out += debug_quoted(id.value);
    out += ")";
}

// There are two ways to fail, with different messages: 4294967296 is no u32 and keeps the number
// reader's error, while 6 is a u32 but no kind and gets the list of accepted numbers.
Result<model::ModuleType> Reader<model::ModuleType>::read(const Value& v, const Context& c) {
    auto number = Reader<std::uint32_t>::read(v, c);
    if (!number) return std::unexpected(std::move(number).error());
    if (auto type = model::module_type_from(*number)) return *type;
    return std::unexpected(
        custom(v, c, fmt::format("invalid value: {}, {}", *number, model::kModuleTypeExpected)));
}

}  // namespace commons::json
