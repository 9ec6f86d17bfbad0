// The block descriptor: one kind of logic block with its terminals,
// variables and texts. Plain values; a copy shares nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/descriptors/block/id.hpp"
#include "commons/descriptors/block/locales.hpp"
#include "commons/descriptors/block/variable.hpp"
#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::block {

enum class LogicBlockType : std::uint8_t { Input = 0, Process = 1, Output = 2 };
enum class LogicBlockIOType : std::uint8_t { Register = 0, Scheduler = 1, OperationMode = 2, Constant = 3 };

std::string_view json_text(LogicBlockType group);
std::string_view debug_text(LogicBlockType group);
std::string_view json_text(LogicBlockIOType io_type);
std::string_view debug_text(LogicBlockIOType io_type);

struct LogicBlockDescriptorDeviceFilter {
    std::uint32_t module_id = 0;
    std::vector<std::uint8_t> register_ids;

    static const commons::json::Record<LogicBlockDescriptorDeviceFilter>& json_record();
    friend bool operator==(const LogicBlockDescriptorDeviceFilter&,
                           const LogicBlockDescriptorDeviceFilter&) = default;
};

// A terminal: in JSON one flat object, "abbrev" beside the variable's keys.
struct LogicBlockDescriptorIO {
    std::string abbrev;
    LogicBlockDescriptorVariable variable;

    friend bool operator==(const LogicBlockDescriptorIO&, const LogicBlockDescriptorIO&) = default;
};

struct LogicBlockDescriptor {
    LogicBlockDescriptorId id;
    std::string name;
    LogicBlockType group = LogicBlockType::Input;
    std::optional<LogicBlockIOType> io_type;
    std::vector<LogicBlockDescriptorDeviceFilter> io_register_filters;
    std::vector<LogicBlockDescriptorIO> inputs;
    std::vector<LogicBlockDescriptorIO> outputs;
    std::vector<LogicBlockDescriptorVariable> config;
    std::vector<LogicBlockDescriptorVariable> state;
    std::map<std::string, locales::LogicBlockLocales> locales;

    // The definition check: parse, schema, read, semantic validation.
    static commons::error::Result<LogicBlockDescriptor> try_from(std::string_view text);

    static const commons::json::Record<LogicBlockDescriptor>& json_record();
    // The definition file's own key order; it leaves out the id and the locales.
    static const commons::json::Record<LogicBlockDescriptor>& definition_record();
    friend bool operator==(const LogicBlockDescriptor&, const LogicBlockDescriptor&) = default;
};

// The definition file's schema, parsed once per process.
const commons::json::Value& JSON_SCHEMA();

// Reads a descriptor from an already parsed document (a repeated key takes
// its later value).
commons::error::Result<LogicBlockDescriptor> read_descriptor(const commons::json::Value& document);

// The full form through the field table: id, name, group, ioType?,
// ioRegisterFilters, inputs, outputs, config, state, locales.
std::string to_json_text(const LogicBlockDescriptor& descriptor);  // compact
// "definition.json": state, name, group, ioType?, ioRegisterFilters, inputs,
// outputs, config (the full form with id and locales removed).
commons::json::Value to_definition_json(const LogicBlockDescriptor& descriptor);
// Pretty, two-space indent, no final line break.
std::string to_definition_text(const LogicBlockDescriptor& descriptor);

std::string debug_text(const LogicBlockDescriptorDeviceFilter& filter);
std::string debug_text(const LogicBlockDescriptorIO& terminal);
std::string debug_text(const LogicBlockDescriptor& descriptor);

// A block's directory name: Unicode lower case, blanks as "_".
std::string block_directory_name(std::string_view name);

}  // namespace commons::descriptors::block

namespace commons::json {

template <>
struct Variants<commons::descriptors::block::LogicBlockType> {
    using E = commons::descriptors::block::LogicBlockType;
    static constexpr std::array<std::pair<E, std::string_view>, 3> list{
        {{E::Input, "input"}, {E::Process, "process"}, {E::Output, "output"}}};
};

template <>
struct Variants<commons::descriptors::block::LogicBlockIOType> {
    using E = commons::descriptors::block::LogicBlockIOType;
    static constexpr std::array<std::pair<E, std::string_view>, 4> list{{{E::Register, "register"},
                                                                         {E::Scheduler, "scheduler"},
                                                                         {E::OperationMode, "operation_mode"},
                                                                         {E::Constant, "constant"}}};
};

template <>
struct Debug<commons::descriptors::block::LogicBlockType> {
    static void append(std::string& out, commons::descriptors::block::LogicBlockType e) {
        out += commons::descriptors::block::debug_text(e);
    }
};

template <>
struct Debug<commons::descriptors::block::LogicBlockIOType> {
    static void append(std::string& out, commons::descriptors::block::LogicBlockIOType e) {
        out += commons::descriptors::block::debug_text(e);
    }
};

// One flat object: "abbrev", then the variable's keys. Read in object form only.
template <>
struct Reader<commons::descriptors::block::LogicBlockDescriptorIO> {
    static Result<commons::descriptors::block::LogicBlockDescriptorIO> read(const Value& v, const Context& c);
};
template <>
struct Writer<commons::descriptors::block::LogicBlockDescriptorIO> {
    static Value write(const commons::descriptors::block::LogicBlockDescriptorIO& terminal);
};
// LogicBlockDescriptorIO { abbrev: "t", variable: LogicBlockDescriptorVariable { ... } }
template <>
struct Debug<commons::descriptors::block::LogicBlockDescriptorIO> {
    static void append(std::string& out, const commons::descriptors::block::LogicBlockDescriptorIO& terminal);
};

}  // namespace commons::json
