// What a module kind's registers and configuration entries are and how each
// is read, shown, charted and edited. The grouped form shares one metadata
// record among the indices of a group; requests only ever see the flat form,
// one entry per index, ascending. Writers only: nothing here is read from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/modules/model/module_id.hpp"
#include "desktop/modules/descriptors/value_format.hpp"

namespace qnly::modules::descriptors {

// Written as its number; the UI appends the symbol.
enum class ValueUnit : std::uint32_t {
    None = 0,
    Volt = 1,
    MilliVolt = 2,
    MicroVolt = 3,
    Amper = 4,
    MilliAmper = 5,
    Watt = 6,
    MilliWatt = 7,
    Var = 8,
    MilliVar = 9,
    VA = 10,
    MilliVA = 11,
    Hertz = 12,
    MilliHertz = 13,
    Celsius = 14,
    MilliCelsius = 15,
    Percentage = 16,
    Bytes = 17,
};

// Written as its number.
enum class AccessMode : std::uint32_t { Read = 0, Write = 1, Delete = 2 };

// Shown only while configuration entry (own index + offset) holds one of `values`.
struct VisibleWhen {
    std::int64_t config_index_offset = 0;
    std::vector<std::int64_t> values;
    static const commons::json::Record<VisibleWhen>& json_record();
    friend bool operator==(const VisibleWhen&, const VisibleWhen&) = default;
};

struct ModuleVariableDescriptorMetadata {
    ValueUnit unit = ValueUnit::None;
    std::vector<AccessMode> access_mode;  // Read first
    ValueFormat format = ValueFormat::Integer;
    std::optional<std::int64_t> min_value;  // written null when absent
    std::optional<std::int64_t> max_value;  // written null when absent
    bool has_graph = false;
    std::optional<std::vector<std::string>> enum_values;  // key left out when absent
    std::optional<VisibleWhen> visible_when;              // key left out when absent
    static const commons::json::Record<ModuleVariableDescriptorMetadata>& json_record();
    friend bool operator==(const ModuleVariableDescriptorMetadata&,
                           const ModuleVariableDescriptorMetadata&) = default;
};

// One flat entry: {"index", "metadata"}.
struct ModuleVariableDescriptor {
    std::int64_t index = 0;
    ModuleVariableDescriptorMetadata metadata;
    static const commons::json::Record<ModuleVariableDescriptor>& json_record();
    friend bool operator==(const ModuleVariableDescriptor&, const ModuleVariableDescriptor&) = default;
};

// The flat descriptor of one kind: {"kind", "registers", "configs"}, each list ascending.
struct ModuleDescriptor {
    commons::modules::model::ModuleType kind = commons::modules::model::ModuleType::QHub;
    std::vector<ModuleVariableDescriptor> registers;
    std::vector<ModuleVariableDescriptor> configs;
    static const commons::json::Record<ModuleDescriptor>& json_record();
    friend bool operator==(const ModuleDescriptor&, const ModuleDescriptor&) = default;
};

struct ModuleVariableDescriptorGrouped {
    std::vector<std::int64_t> indices;  // table order
    ModuleVariableDescriptorMetadata metadata;
};

struct ModuleDescriptorGrouped {
    commons::modules::model::ModuleType kind = commons::modules::model::ModuleType::QHub;
    std::vector<ModuleVariableDescriptorGrouped> registers;
    std::vector<ModuleVariableDescriptorGrouped> configs;

    // One entry per index with a copy of its group's metadata, stably sorted
    // by signed index; the grouped table is left as it is.
    ModuleDescriptor flatten() const;
};

}  // namespace qnly::modules::descriptors

namespace commons::json {

template <>
struct Writer<qnly::modules::descriptors::ValueUnit> {
    static Value write(const qnly::modules::descriptors::ValueUnit& u) {
        return Value::from_u64(static_cast<std::uint64_t>(u));
    }
};
template <>
struct Debug<qnly::modules::descriptors::ValueUnit> {
    static void append(std::string& out, const qnly::modules::descriptors::ValueUnit& u);
};
template <>
struct Writer<qnly::modules::descriptors::AccessMode> {
    static Value write(const qnly::modules::descriptors::AccessMode& a) {
        return Value::from_u64(static_cast<std::uint64_t>(a));
    }
};
template <>
struct Debug<qnly::modules::descriptors::AccessMode> {
    static void append(std::string& out, const qnly::modules::descriptors::AccessMode& a);
};

}  // namespace commons::json
