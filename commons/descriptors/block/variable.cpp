/*
 * Supplies the spellings of the variable enums and the field tables of the variable structs. Each
 * enum has two spellings, one for JSON and one for debug output, and each struct has one table
 * that links JSON keys to members. The text functions at struct level hand the value to the JSON
 * library, so a change to the output belongs in the tables.
 */
#include "commons/descriptors/block/variable.hpp"

namespace commons::descriptors::block {

// The enum's number is the index, so the array must follow the enum's numeric order. There is no
// range check: a value cast from an unlisted number would read past the array.
std::string_view json_text(LogicBlockDescriptorVariableType type) {
    static constexpr std::string_view k[] = {"BOOLEAN", "NUMBER",   "STRING",
                                             "ENUM",    "SCHEDULE", "OPERATION_MODE"};
    return k[static_cast<std::size_t>(type)];
}

// Needs the same order as the JSON table above; a new variable type needs an entry in both.
std::string_view debug_text(LogicBlockDescriptorVariableType type) {
    static constexpr std::string_view k[] = {"Boolean", "Number",   "String",
                                             "Enum",    "Schedule", "OperationMode"};
    return k[static_cast<std::size_t>(type)];
}

// Everything except Climate comes out as "ON_OFF", so a third subtype would need a real table here
// and in debug_text.
std::string_view json_text(ScheduleSubtype subtype) {
    return subtype == ScheduleSubtype::Climate ? "CLIMATE" : "ON_OFF";
}

std::string_view debug_text(ScheduleSubtype subtype) {
    return subtype == ScheduleSubtype::Climate ? "Climate" : "OnOff";
}

// Indexed by the values fixed in the header: Eq is 4 and picks the fifth entry, "eq".
std::string_view json_text(LogicBlockDescriptorVariableValidationType type) {
    static constexpr std::string_view k[] = {"gte", "lte", "gt", "lt", "eq", "neq", "required"};
    return k[static_cast<std::size_t>(type)];
}

std::string_view debug_text(LogicBlockDescriptorVariableValidationType type) {
    static constexpr std::string_view k[] = {"Gte", "Lte", "Gt", "Lt", "Eq", "Neq", "Required"};
    return k[static_cast<std::size_t>(type)];
}

std::string to_json_text(const LogicBlockDescriptorVariable& v) { return commons::json::write_text(v); }

std::string debug_text(const LogicBlockDescriptorVariableVisibleWhen& v) { return commons::json::debug(v); }
std::string debug_text(const LogicBlockDescriptorVariableValidationRule& r) {
    return commons::json::debug(r);
}
std::string debug_text(const LogicBlockDescriptorVariableValidation& v) { return commons::json::debug(v); }
std::string debug_text(const LogicBlockDescriptorVariable& v) { return commons::json::debug(v); }

using commons::json::field;
using commons::json::Record;

const Record<LogicBlockDescriptorVariableVisibleWhen>&
LogicBlockDescriptorVariableVisibleWhen::json_record() {
    using W = LogicBlockDescriptorVariableVisibleWhen;
    // The JSON key is "configId", while debug output shows the member's own name, "config_id".
    static const Record<W> record(
        "LogicBlockDescriptorVariableVisibleWhen",
        {field("configId", &W::config_id).debug_as("config_id"), field("values", &W::values)});
    return record;
}

const Record<LogicBlockDescriptorVariableValidationRule>&
LogicBlockDescriptorVariableValidationRule::json_record() {
    using R = LogicBlockDescriptorVariableValidationRule;
    // The member is called rule_type, but the key must stay "type", as the definition schema
    // requires it under that name.
    static const Record<R> record("LogicBlockDescriptorVariableValidationRule",
                                  {
                                      field("type", &R::rule_type).debug_as("rule_type"),
                                      field("value", &R::value),
                                      field("configId", &R::config_id).debug_as("config_id"),
                                  });
    return record;
}

const Record<LogicBlockDescriptorVariableValidation>& LogicBlockDescriptorVariableValidation::json_record() {
    using V = LogicBlockDescriptorVariableValidation;
    static const Record<V> record("LogicBlockDescriptorVariableValidation", {field("rules", &V::rules)});
    return record;
}

const Record<LogicBlockDescriptorVariable>& LogicBlockDescriptorVariable::json_record() {
    using V = LogicBlockDescriptorVariable;
    // The order of the entries is the order of the written keys, so moving a line changes the
    // output text. "values" falls back to an empty list, since most kinds have none and the schema
    // does not demand it.
    static const Record<V> record("LogicBlockDescriptorVariable",
                                  {
                                      field("id", &V::id),
                                      field("type", &V::kind).debug_as("kind"),
                                      field("subtype", &V::subtype),
                                      field("default", &V::default_value),
                                      field("values", &V::values).or_default(),
                                      field("unit", &V::unit),
                                      field("min", &V::min),
                                      field("max", &V::max),
                                      field("visibleWhen", &V::visible_when).debug_as("visible_when"),
                                      field("validation", &V::validation),
                                  });
    return record;
}

}  // namespace commons::descriptors::block
