#include "commons/descriptors/block/variable.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "commons/json/write.hpp"

#include "commons/descriptors/block/debug_text.hpp"

namespace commons::descriptors::block {

using Json = nlohmann::ordered_json;

std::string_view json_text(LogicBlockDescriptorVariableType type) {
    static constexpr std::string_view k[] = {"BOOLEAN", "NUMBER",   "STRING",
                                             "ENUM",    "SCHEDULE", "OPERATION_MODE"};
    return k[static_cast<std::size_t>(type)];
}

std::string_view debug_text(LogicBlockDescriptorVariableType type) {
    static constexpr std::string_view k[] = {"Boolean", "Number",   "String",
                                             "Enum",    "Schedule", "OperationMode"};
    return k[static_cast<std::size_t>(type)];
}

std::string_view json_text(ScheduleSubtype subtype) {
    return subtype == ScheduleSubtype::Climate ? "CLIMATE" : "ON_OFF";
}

std::string_view debug_text(ScheduleSubtype subtype) {
    return subtype == ScheduleSubtype::Climate ? "Climate" : "OnOff";
}

std::string_view json_text(LogicBlockDescriptorVariableValidationType type) {
    static constexpr std::string_view k[] = {"gte", "lte", "gt", "lt", "eq", "neq", "required"};
    return k[static_cast<std::size_t>(type)];
}

std::string_view debug_text(LogicBlockDescriptorVariableValidationType type) {
    static constexpr std::string_view k[] = {"Gte", "Lte", "Gt", "Lt", "Eq", "Neq", "Required"};
    return k[static_cast<std::size_t>(type)];
}

namespace {

Json rule_json(const LogicBlockDescriptorVariableValidationRule& r) {
    Json o = Json::object();
    o["type"] = json_text(r.rule_type);
    if (r.value) {
        // Not finite has no JSON number: null, as the writer of a float does.
        if (std::isfinite(*r.value))
            o["value"] = *r.value;
        else
            o["value"] = nullptr;
    }
    if (r.config_id) o["configId"] = *r.config_id;
    return o;
}

std::string debug_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    std::string s(buf.data(), res.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string quoted_list(const std::vector<std::string>& l) {
    return debug::list(l, [](const std::string& s) { return debug::quoted(s); });
}

std::string opt_text(const std::optional<std::string>& s) {
    return debug::optional(s, [](const std::string& t) { return debug::quoted(t); });
}

}  // namespace

void append_json(Json& o, const LogicBlockDescriptorVariable& v) {
    o["id"] = v.id;
    o["type"] = json_text(v.kind);
    if (v.subtype) o["subtype"] = json_text(*v.subtype);
    o["default"] = v.default_value;
    o["values"] = v.values;
    if (v.unit) o["unit"] = *v.unit;
    if (v.min) o["min"] = *v.min;
    if (v.max) o["max"] = *v.max;
    if (v.visible_when) {
        Json w = Json::object();
        w["configId"] = v.visible_when->config_id;
        w["values"] = v.visible_when->values;
        o["visibleWhen"] = std::move(w);
    }
    if (v.validation) {
        Json val = Json::object();
        Json rules = Json::array();
        for (const auto& r : v.validation->rules) rules.push_back(rule_json(r));
        val["rules"] = std::move(rules);
        o["validation"] = std::move(val);
    }
}

Json to_json(const LogicBlockDescriptorVariable& v) {
    Json o = Json::object();
    append_json(o, v);
    return o;
}

std::string to_json_text(const LogicBlockDescriptorVariable& v) {
    return commons::json::to_compact(to_json(v));
}

std::string debug_text(const LogicBlockDescriptorVariableVisibleWhen& v) {
    return debug::record("LogicBlockDescriptorVariableVisibleWhen",
                         {{"config_id", debug::quoted(v.config_id)}, {"values", quoted_list(v.values)}});
}

std::string debug_text(const LogicBlockDescriptorVariableValidationRule& r) {
    return debug::record("LogicBlockDescriptorVariableValidationRule",
                         {{"rule_type", std::string(debug_text(r.rule_type))},
                          {"value", debug::optional(r.value, debug_float)},
                          {"config_id", opt_text(r.config_id)}});
}

std::string debug_text(const LogicBlockDescriptorVariableValidation& v) {
    return debug::record("LogicBlockDescriptorVariableValidation",
                         {{"rules", debug::list(v.rules, [](const auto& r) { return debug_text(r); })}});
}

std::string debug_text(const LogicBlockDescriptorVariable& v) {
    return debug::record(
        "LogicBlockDescriptorVariable",
        {{"id", debug::quoted(v.id)},
         {"kind", std::string(debug_text(v.kind))},
         {"subtype",
          debug::optional(v.subtype, [](ScheduleSubtype s) { return std::string(debug_text(s)); })},
         {"default", debug::quoted(v.default_value)},
         {"values", quoted_list(v.values)},
         {"unit", opt_text(v.unit)},
         {"min", opt_text(v.min)},
         {"max", opt_text(v.max)},
         {"visible_when", debug::optional(v.visible_when, [](const auto& w) { return debug_text(w); })},
         {"validation", debug::optional(v.validation, [](const auto& w) { return debug_text(w); })}});
}

using commons::json::field;
using commons::json::Record;

const Record<LogicBlockDescriptorVariableVisibleWhen>&
LogicBlockDescriptorVariableVisibleWhen::json_record() {
    using W = LogicBlockDescriptorVariableVisibleWhen;
    static const Record<W> record("LogicBlockDescriptorVariableVisibleWhen",
                                  {field("configId", &W::config_id), field("values", &W::values)});
    return record;
}

const Record<LogicBlockDescriptorVariableValidationRule>&
LogicBlockDescriptorVariableValidationRule::json_record() {
    using R = LogicBlockDescriptorVariableValidationRule;
    static const Record<R> record(
        "LogicBlockDescriptorVariableValidationRule",
        {field("type", &R::rule_type), field("value", &R::value), field("configId", &R::config_id)});
    return record;
}

const Record<LogicBlockDescriptorVariableValidation>& LogicBlockDescriptorVariableValidation::json_record() {
    using V = LogicBlockDescriptorVariableValidation;
    static const Record<V> record("LogicBlockDescriptorVariableValidation", {field("rules", &V::rules)});
    return record;
}

const Record<LogicBlockDescriptorVariable>& LogicBlockDescriptorVariable::json_record() {
    using V = LogicBlockDescriptorVariable;
    static const Record<V> record("LogicBlockDescriptorVariable",
                                  {
                                      field("id", &V::id),
                                      field("type", &V::kind),
                                      field("subtype", &V::subtype),
                                      field("default", &V::default_value),
                                      field("values", &V::values).or_default(),
                                      field("unit", &V::unit),
                                      field("min", &V::min),
                                      field("max", &V::max),
                                      field("visibleWhen", &V::visible_when),
                                      field("validation", &V::validation),
                                  });
    return record;
}

}  // namespace commons::descriptors::block
