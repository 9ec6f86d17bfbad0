#include "commons/descriptors/block/descriptor.hpp"

#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commons/descriptors/block/debug_text.hpp"
#include "commons/json/write.hpp"

namespace commons::descriptors::block {

using commons::json::field;
using commons::json::Record;
using Json = nlohmann::ordered_json;

std::string_view json_text(LogicBlockType group) { return commons::json::variant_name(group); }

std::string_view debug_text(LogicBlockType group) {
    static constexpr std::string_view k[] = {"Input", "Process", "Output"};
    return k[static_cast<std::size_t>(group)];
}

std::string_view json_text(LogicBlockIOType io_type) { return commons::json::variant_name(io_type); }

std::string_view debug_text(LogicBlockIOType io_type) {
    static constexpr std::string_view k[] = {"Register", "Scheduler", "OperationMode", "Constant"};
    return k[static_cast<std::size_t>(io_type)];
}

const Record<LogicBlockDescriptorDeviceFilter>& LogicBlockDescriptorDeviceFilter::json_record() {
    using F = LogicBlockDescriptorDeviceFilter;
    static const Record<F> record("LogicBlockDescriptorDeviceFilter",
                                  {field("moduleId", &F::module_id), field("registerIds", &F::register_ids)});
    return record;
}

const Record<LogicBlockDescriptor>& LogicBlockDescriptor::json_record() {
    using D = LogicBlockDescriptor;
    static const Record<D> record("LogicBlockDescriptor",
                                  {
                                      field("id", &D::id).or_default(),
                                      field("name", &D::name),
                                      field("group", &D::group),
                                      field("ioType", &D::io_type),
                                      field("ioRegisterFilters", &D::io_register_filters).or_default(),
                                      field("inputs", &D::inputs).or_default(),
                                      field("outputs", &D::outputs).or_default(),
                                      field("config", &D::config),
                                      field("state", &D::state),
                                      field("locales", &D::locales).or_default(),
                                  });
    return record;
}

commons::error::Result<LogicBlockDescriptor> read_descriptor(const commons::json::Value& document) {
    return commons::json::read<LogicBlockDescriptor>(document, commons::json::Origin::Document);
}

namespace {

Json terminals_json(const std::vector<LogicBlockDescriptorIO>& terminals) {
    Json a = Json::array();
    for (const auto& t : terminals) a.push_back(to_json(t));
    return a;
}

Json variables_json(const std::vector<LogicBlockDescriptorVariable>& variables) {
    Json a = Json::array();
    for (const auto& v : variables) a.push_back(to_json(v));
    return a;
}

Json filters_json(const std::vector<LogicBlockDescriptorDeviceFilter>& filters) {
    Json a = Json::array();
    for (const auto& f : filters) a.push_back(to_json(f));
    return a;
}

}  // namespace

Json to_json(const LogicBlockDescriptorDeviceFilter& f) {
    Json o = Json::object();
    o["moduleId"] = f.module_id;
    Json ids = Json::array();
    for (auto r : f.register_ids) ids.push_back(static_cast<unsigned>(r));
    o["registerIds"] = std::move(ids);
    return o;
}

Json to_json(const LogicBlockDescriptorIO& t) {
    Json o = Json::object();
    o["abbrev"] = t.abbrev;
    append_json(o, t.variable);
    return o;
}

Json to_json(const LogicBlockDescriptor& d) {
    Json o = Json::object();
    o["id"] = to_json(d.id);
    o["name"] = d.name;
    o["group"] = json_text(d.group);
    if (d.io_type) o["ioType"] = json_text(*d.io_type);
    o["ioRegisterFilters"] = filters_json(d.io_register_filters);
    o["inputs"] = terminals_json(d.inputs);
    o["outputs"] = terminals_json(d.outputs);
    o["config"] = variables_json(d.config);
    o["state"] = variables_json(d.state);
    Json loc = Json::object();
    for (const auto& [lang, texts] : d.locales) loc[lang] = locales::to_json(texts);
    o["locales"] = std::move(loc);
    return o;
}

std::string to_json_text(const LogicBlockDescriptor& d) { return commons::json::to_compact(to_json(d)); }

Json to_definition_json(const LogicBlockDescriptor& d) {
    // The order a full form gets when "id" and then "locales" are removed,
    // each removal moving the last key into the freed place.
    Json o = Json::object();
    o["state"] = variables_json(d.state);
    o["name"] = d.name;
    o["group"] = json_text(d.group);
    if (d.io_type) o["ioType"] = json_text(*d.io_type);
    o["ioRegisterFilters"] = filters_json(d.io_register_filters);
    o["inputs"] = terminals_json(d.inputs);
    o["outputs"] = terminals_json(d.outputs);
    o["config"] = variables_json(d.config);
    return o;
}

std::string to_definition_text(const LogicBlockDescriptor& d) {
    return commons::json::to_pretty(to_definition_json(d));
}

std::string debug_text(const LogicBlockDescriptorDeviceFilter& f) {
    return debug::record(
        "LogicBlockDescriptorDeviceFilter",
        {{"module_id", std::to_string(f.module_id)},
         {"register_ids", debug::list(f.register_ids, [](std::uint8_t r) { return std::to_string(r); })}});
}

std::string debug_text(const LogicBlockDescriptorIO& t) {
    return debug::record("LogicBlockDescriptorIO",
                         {{"abbrev", debug::quoted(t.abbrev)}, {"variable", debug_text(t.variable)}});
}

std::string debug_text(const LogicBlockDescriptor& d) {
    auto terminals = [](const std::vector<LogicBlockDescriptorIO>& l) {
        return debug::list(l, [](const LogicBlockDescriptorIO& t) { return debug_text(t); });
    };
    auto variables = [](const std::vector<LogicBlockDescriptorVariable>& l) {
        return debug::list(l, [](const LogicBlockDescriptorVariable& v) { return debug_text(v); });
    };
    std::string locs = "{";
    bool first = true;
    for (const auto& [lang, texts] : d.locales) {
        if (!first) locs += ", ";
        first = false;
        locs += debug::quoted(lang) + ": " + locales::debug_text(texts);
    }
    locs += "}";
    return debug::record(
        "LogicBlockDescriptor",
        {{"id", d.id.debug_text()},
         {"name", debug::quoted(d.name)},
         {"group", std::string(debug_text(d.group))},
         {"io_type",
          debug::optional(d.io_type, [](LogicBlockIOType t) { return std::string(debug_text(t)); })},
         {"io_register_filters",
          debug::list(d.io_register_filters,
                      [](const LogicBlockDescriptorDeviceFilter& f) { return debug_text(f); })},
         {"inputs", terminals(d.inputs)},
         {"outputs", terminals(d.outputs)},
         {"config", variables(d.config)},
         {"state", variables(d.state)},
         {"locales", locs}});
}

std::string block_directory_name(std::string_view name) {
    // Root-locale lower case; invalid UTF-8 becomes U+FFFD on the way in.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

}  // namespace commons::descriptors::block

namespace commons::json {

namespace {

struct Abbrev {
    std::string abbrev;
    static const Record<Abbrev>& json_record() {
        static const Record<Abbrev> record("LogicBlockDescriptorIO", {field("abbrev", &Abbrev::abbrev)});
        return record;
    }
};

}  // namespace

Result<commons::descriptors::block::LogicBlockDescriptorIO>
Reader<commons::descriptors::block::LogicBlockDescriptorIO>::read(const Value& v, const Context& c) {
    using commons::descriptors::block::LogicBlockDescriptorVariable;
    if (v.kind() != Kind::Object) return std::unexpected(invalid_type(v, c, "struct LogicBlockDescriptorIO"));
    auto abbrev = Abbrev::json_record().read(v, c);
    if (!abbrev) return std::unexpected(std::move(abbrev).error());
    auto variable = LogicBlockDescriptorVariable::json_record().read(v, c);
    if (!variable) return std::unexpected(std::move(variable).error());
    return commons::descriptors::block::LogicBlockDescriptorIO{std::move(abbrev->abbrev),
                                                               std::move(*variable)};
}

}  // namespace commons::json
