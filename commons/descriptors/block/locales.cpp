/*
 * Ties the locale structs to their JSON keys through field tables, which the JSON library uses for
 * the texts built here. Each table is made on first use and lives until the process ends, so the
 * references handed out stay valid.
 */
#include "commons/descriptors/block/locales.hpp"

namespace commons::descriptors::block::locales {

using commons::json::field;
using commons::json::Record;

const Record<LocaleEntry>& LocaleEntry::json_record() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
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
    // A block without terminals or variables may leave the four lists out and gets empty ones; the
    // description has no such fallback, in line with the schema, which requires it alone.
    static const Record<L> record("LogicBlockLocales", {
                                                           field("description", &L::description),
                                                           field("inputs", &L::inputs).or_default(),
                                                           field("outputs", &L::outputs).or_default(),
                                                           field("config", &L::config).or_default(),
                                                           field("state", &L::state).or_default(),
                                                       });
    return record;
}

std::string to_json_text(const LogicBlockLocales& l) { return commons::json::write_text(l); }

std::string debug_text(const LocaleEntry& e) { return commons::json::debug(e); }
std::string debug_text(const LogicBlockLocales& l) { return commons::json::debug(l); }

}  // namespace commons::descriptors::block::locales
