#include "commons/descriptors/block/locales.hpp"

#include "commons/json/write.hpp"

#include "commons/descriptors/block/debug_text.hpp"

namespace commons::descriptors::block::locales {

using commons::json::field;
using commons::json::Record;
using Json = nlohmann::ordered_json;

const Record<LocaleEntry>& LocaleEntry::json_record() {
    static const Record<LocaleEntry> record("LocaleEntry",
                                            {
                                                field("id", &LocaleEntry::id),
                                                field("name", &LocaleEntry::name),
                                                field("description", &LocaleEntry::description),
                                            });
    return record;
}

const Record<LogicBlockLocales>& LogicBlockLocales::json_record() {
    using L = LogicBlockLocales;
    static const Record<L> record("LogicBlockLocales", {
                                                           field("description", &L::description),
                                                           field("inputs", &L::inputs).or_default(),
                                                           field("outputs", &L::outputs).or_default(),
                                                           field("config", &L::config).or_default(),
                                                           field("state", &L::state).or_default(),
                                                       });
    return record;
}

namespace {

Json entries_json(const std::vector<LocaleEntry>& entries) {
    Json a = Json::array();
    for (const auto& e : entries) {
        Json o = Json::object();
        o["id"] = e.id;
        o["name"] = e.name;
        o["description"] = e.description;
        a.push_back(std::move(o));
    }
    return a;
}

std::string entries_debug(const std::vector<LocaleEntry>& entries) {
    return debug::list(entries, [](const LocaleEntry& e) { return debug_text(e); });
}

}  // namespace

Json to_json(const LogicBlockLocales& l) {
    Json o = Json::object();
    o["description"] = l.description;
    o["inputs"] = entries_json(l.inputs);
    o["outputs"] = entries_json(l.outputs);
    o["config"] = entries_json(l.config);
    o["state"] = entries_json(l.state);
    return o;
}

std::string to_json_text(const LogicBlockLocales& l) { return commons::json::to_compact(to_json(l)); }

std::string debug_text(const LocaleEntry& e) {
    return debug::record("LocaleEntry", {{"id", debug::quoted(e.id)},
                                         {"name", debug::quoted(e.name)},
                                         {"description", debug::quoted(e.description)}});
}

std::string debug_text(const LogicBlockLocales& l) {
    return debug::record("LogicBlockLocales", {{"description", debug::quoted(l.description)},
                                               {"inputs", entries_debug(l.inputs)},
                                               {"outputs", entries_debug(l.outputs)},
                                               {"config", entries_debug(l.config)},
                                               {"state", entries_debug(l.state)}});
}

}  // namespace commons::descriptors::block::locales
