// Field tables of the flat descriptors and the flattening of a grouped one.
#include "desktop/modules/descriptors/descriptor.hpp"

#include <algorithm>

namespace qnly::modules::descriptors {

namespace json = commons::json;

namespace {

// Gives each index its own copy of the group's metadata, then orders the entries across groups.
// Indices {3, 1} with metadata M followed by {1} with N expand to 3M, 1M, 1N and come out as 1M,
// 1N, 3M.
std::vector<ModuleVariableDescriptor> flatten_groups(
    const std::vector<ModuleVariableDescriptorGrouped>& groups) {
    std::vector<ModuleVariableDescriptor> out;
    for (const auto& group : groups)
        for (const std::int64_t index : group.indices)
            out.push_back(ModuleVariableDescriptor{index, group.metadata});
    // Stability matters when an index is listed twice: both entries are kept, in table order, and
    // nothing is merged.
    std::stable_sort(out.begin(), out.end(),
                     [](const ModuleVariableDescriptor& a, const ModuleVariableDescriptor& b) {
                         return a.index < b.index;
                     });
    return out;
}

}  // namespace

ModuleDescriptor ModuleDescriptorGrouped::flatten() const {
    // Registers and configs are flattened apart from each other, so the same index may occur in
    // both lists.
    return ModuleDescriptor{kind, flatten_groups(registers), flatten_groups(configs)};
}

const json::Record<VisibleWhen>& VisibleWhen::json_record() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid; C++ makes this initialization thread-safe. The other field tables here work the
    // same way. The quoted names are the JSON keys, so changing one changes the output.
    static const json::Record<VisibleWhen> record(
        "VisibleWhen", {
                           json::field("config_index_offset", &VisibleWhen::config_index_offset),
                           json::field("values", &VisibleWhen::values),
                       });
    return record;
}

const json::Record<ModuleVariableDescriptorMetadata>& ModuleVariableDescriptorMetadata::json_record() {
    using M = ModuleVariableDescriptorMetadata;
    // All four optional members are treated by their declaration here: min_value and max_value
    // carry null_when_absent and keep their key, while enum_values and visible_when lack it and
    // lose theirs.
    static const json::Record<M> record("ModuleVariableDescriptorMetadata",
                                        {
                                            json::field("unit", &M::unit),
                                            json::field("access_mode", &M::access_mode),
                                            json::field("format", &M::format),
                                            json::field("min_value", &M::min_value).null_when_absent(),
                                            json::field("max_value", &M::max_value).null_when_absent(),
                                            json::field("has_graph", &M::has_graph),
                                            json::field("enum_values", &M::enum_values),
                                            json::field("visible_when", &M::visible_when),
                                        });
    return record;
}

const json::Record<ModuleVariableDescriptor>& ModuleVariableDescriptor::json_record() {
    static const json::Record<ModuleVariableDescriptor> record(
        "ModuleVariableDescriptor", {
                                        json::field("index", &ModuleVariableDescriptor::index),
                                        json::field("metadata", &ModuleVariableDescriptor::metadata),
                                    });
    return record;
}

// The grouped form has no such table, so a grouped descriptor has to go through flatten() before
// it can be written this way.
const json::Record<ModuleDescriptor>& ModuleDescriptor::json_record() {
    static const json::Record<ModuleDescriptor> record(
        "ModuleDescriptor", {
                                json::field("kind", &ModuleDescriptor::kind),
                                json::field("registers", &ModuleDescriptor::registers),
                                json::field("configs", &ModuleDescriptor::configs),
                            });
    return record;
}

}  // namespace qnly::modules::descriptors

namespace commons::json {

using qnly::modules::descriptors::AccessMode;
using qnly::modules::descriptors::ValueUnit;

// Debug text shows the name, whereas the JSON writer emits the number. The table is indexed by the
// enum value, so its order must follow the enumerators: MilliVolt is 2 and names[2] is its name.
// An enumerator inserted in the middle needs its name at the same place.
void Debug<ValueUnit>::append(std::string& out, const ValueUnit& u) {
    static constexpr std::string_view names[] = {
        "None",  "Volt",       "MilliVolt", "MicroVolt",    "Amper",      "MilliAmper",
        "Watt",  "MilliWatt",  "Var",       "MilliVar",     "VA",         "MilliVA",
        "Hertz", "MilliHertz", "Celsius",   "MilliCelsius", "Percentage", "Bytes",
    };
    const auto n = static_cast<std::size_t>(u);
    // An enum with a fixed underlying type can hold values that have no enumerator. The table has
    // 18 names, so 18 is printed as a number instead of reading past the end.
    if (n < std::size(names))
        out += names[n];
    else
        out += std::to_string(n);
}

void Debug<AccessMode>::append(std::string& out, const AccessMode& a) {
    switch (a) {
        case AccessMode::Read: out += "Read"; return;
        case AccessMode::Write: out += "Write"; return;
        case AccessMode::Delete: out += "Delete"; return;
    }
    // Reached only for a value outside the three enumerators, since each case returns; 3 is
    // written as 3.
    out += std::to_string(static_cast<std::uint32_t>(a));
}

}  // namespace commons::json
