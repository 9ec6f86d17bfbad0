// One variable of a block descriptor (config, state, or inside a terminal)
// and its companions. Plain values: copying copies every text and list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/descriptors/block/variable_type.hpp"
#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::block {

// The text functions test only for Climate, so adding a value means changing both of them, the
// Variants list below and the "subtype" enum in the definition schema.
enum class ScheduleSubtype : std::uint8_t { Climate = 0, OnOff = 1 };

// The view points at a string literal, so it may be kept without copying.
std::string_view json_text(ScheduleSubtype subtype);
std::string_view debug_text(ScheduleSubtype subtype);

// The numbers are indexes into the text tables in variable.cpp, so they must run from 0 without
// gaps. A new rule type goes at the end, with an entry in both tables, in the Variants list and in
// the schema's list of rule types.
enum class LogicBlockDescriptorVariableValidationType : std::uint8_t {
    Gte = 0,
    Lte = 1,
    Gt = 2,
    Lt = 3,
    Eq = 4,
    Neq = 5,
    Required = 6,
};

std::string_view json_text(LogicBlockDescriptorVariableValidationType type);
std::string_view debug_text(LogicBlockDescriptorVariableValidationType type);

// Refers to a config variable by id, as plain text. The struct does not check that such a variable
// exists, so renaming an id means updating the conditions that mention it.
struct LogicBlockDescriptorVariableVisibleWhen {
    std::string config_id;
    std::vector<std::string> values;

    static const commons::json::Record<LogicBlockDescriptorVariableVisibleWhen>& json_record();

    friend bool operator==(const LogicBlockDescriptorVariableVisibleWhen&,
                           const LogicBlockDescriptorVariableVisibleWhen&) = default;
};

struct LogicBlockDescriptorVariableValidationRule {
    // Gte is just the starting value; in a definition file the schema makes "type" mandatory.
    LogicBlockDescriptorVariableValidationType rule_type = LogicBlockDescriptorVariableValidationType::Gte;
    // Both operands are optional because the schema asks for "type" alone: {"type": "required"}
    // leaves the two empty. Nothing in the struct stops both from being set, so code that uses a
    // rule must decide which one it looks at.
    std::optional<double> value;
    std::optional<std::string> config_id;

    static const commons::json::Record<LogicBlockDescriptorVariableValidationRule>& json_record();

    friend bool operator==(const LogicBlockDescriptorVariableValidationRule&,
                           const LogicBlockDescriptorVariableValidationRule&) = default;
};

struct LogicBlockDescriptorVariableValidation {
    // May be empty. A validation with no rules is not equal to an absent validation, since the
    // optional that holds it is compared too.
    std::vector<LogicBlockDescriptorVariableValidationRule> rules;

    static const commons::json::Record<LogicBlockDescriptorVariableValidation>& json_record();

    friend bool operator==(const LogicBlockDescriptorVariableValidation&,
                           const LogicBlockDescriptorVariableValidation&) = default;
};

// One struct serves config, state and terminals, so it has room for members that a given kind does
// not use. Those stay empty instead of being split into separate types.
struct LogicBlockDescriptorVariable {
    std::string id;
    LogicBlockDescriptorVariableType kind = LogicBlockDescriptorVariableType::Boolean;
    std::optional<ScheduleSubtype> subtype;
    // Text whatever the kind: a NUMBER variable holds "21.5", not 21.5, and turning it into a
    // number is left to the code that uses it.
    std::string default_value;  // JSON "default"
    // Empty both when the key is absent and when its list is empty; the two cases cannot be told
    // apart after reading.
    std::vector<std::string> values;
    std::optional<std::string> unit;
    // A limit is text like the default, and an empty optional means no limit was given, which
    // differs from an empty string.
    std::optional<std::string> min;
    std::optional<std::string> max;
    std::optional<LogicBlockDescriptorVariableVisibleWhen> visible_when;
    std::optional<LogicBlockDescriptorVariableValidation> validation;

    static const commons::json::Record<LogicBlockDescriptorVariable>& json_record();

    // Compares member by member and texts literally, so defaults of "1" and "1.0" make two
    // variables unequal.
    friend bool operator==(const LogicBlockDescriptorVariable&,
                           const LogicBlockDescriptorVariable&) = default;
};

// Written through the field table: id, type, subtype?, default, values, unit?,
// min?, max?, visibleWhen?, validation?.
std::string to_json_text(const LogicBlockDescriptorVariable& v);

std::string debug_text(const LogicBlockDescriptorVariable& v);
std::string debug_text(const LogicBlockDescriptorVariableVisibleWhen& v);
std::string debug_text(const LogicBlockDescriptorVariableValidation& v);
std::string debug_text(const LogicBlockDescriptorVariableValidationRule& v);

}  // namespace commons::descriptors::block

namespace commons::json {

template <>
struct Variants<commons::descriptors::block::LogicBlockDescriptorVariableType> {
    using E = commons::descriptors::block::LogicBlockDescriptorVariableType;
    // Repeats the spellings of json_text, which keeps its own table, so both must change together.
    // The size is explicit: raising it without adding a pair would leave an entry with an empty
    // text.
    static constexpr std::array<std::pair<E, std::string_view>, 6> list{{
        {E::Boolean, "BOOLEAN"},
        {E::Number, "NUMBER"},
        {E::String, "STRING"},
        {E::Enum, "ENUM"},
        {E::Schedule, "SCHEDULE"},
        {E::OperationMode, "OPERATION_MODE"},
    }};
};

template <>
struct Variants<commons::descriptors::block::ScheduleSubtype> {
    using E = commons::descriptors::block::ScheduleSubtype;
    static constexpr std::array<std::pair<E, std::string_view>, 2> list{
        {{E::Climate, "CLIMATE"}, {E::OnOff, "ON_OFF"}}};
};

template <>
struct Variants<commons::descriptors::block::LogicBlockDescriptorVariableValidationType> {
    using E = commons::descriptors::block::LogicBlockDescriptorVariableValidationType;
    // These spellings must also match the rule types that the definition schema accepts; a rule
    // spelled otherwise is turned away before it is read.
    static constexpr std::array<std::pair<E, std::string_view>, 7> list{{
        {E::Gte, "gte"},
        {E::Lte, "lte"},
        {E::Gt, "gt"},
        {E::Lt, "lt"},
        {E::Eq, "eq"},
        {E::Neq, "neq"},
        {E::Required, "required"},
    }};
};

// The debug renderings show the variant names ("Boolean", "OnOff", "Gte").
template <>
struct Debug<commons::descriptors::block::LogicBlockDescriptorVariableType> {
    // Appends to what the caller has built so far and must not clear it.
    static void append(std::string& out, commons::descriptors::block::LogicBlockDescriptorVariableType e) {
        out += commons::descriptors::block::debug_text(e);
    }
};

template <>
struct Debug<commons::descriptors::block::ScheduleSubtype> {
    static void append(std::string& out, commons::descriptors::block::ScheduleSubtype e) {
        out += commons::descriptors::block::debug_text(e);
    }
};

template <>
struct Debug<commons::descriptors::block::LogicBlockDescriptorVariableValidationType> {
    static void append(std::string& out,
                       commons::descriptors::block::LogicBlockDescriptorVariableValidationType e) {
        out += commons::descriptors::block::debug_text(e);
    }
};

}  // namespace commons::json
