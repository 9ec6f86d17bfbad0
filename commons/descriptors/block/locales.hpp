// A block's texts in one language: its description and the name and
// description of each terminal and variable, matched by id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::block::locales {

struct LocaleEntry {
    std::string id;
    std::string name;
    std::string description;

    static const commons::json::Record<LocaleEntry>& json_record();
    friend bool operator==(const LocaleEntry&, const LocaleEntry&) = default;
};

struct LogicBlockLocales {
    std::string description;
    std::vector<LocaleEntry> inputs;
    std::vector<LocaleEntry> outputs;
    std::vector<LocaleEntry> config;
    std::vector<LocaleEntry> state;

    // The locale-file check: parse, schema, read.
    static commons::error::Result<LogicBlockLocales> try_from(std::string_view text);

    static const commons::json::Record<LogicBlockLocales>& json_record();
    friend bool operator==(const LogicBlockLocales&, const LogicBlockLocales&) = default;
};

// The locale file's schema, parsed once per process.
const commons::json::Value& JSON_SCHEMA_LOCALES();

// Written through the field table: "description", "inputs", "outputs", "config",
// "state", all five always.
std::string to_json_text(const LogicBlockLocales& locales);

std::string debug_text(const LocaleEntry& entry);
std::string debug_text(const LogicBlockLocales& locales);

}  // namespace commons::descriptors::block::locales
