// A module as the desktop knows it, and the three conversions from the hub's
// module records: a full record into a Module, a register or configuration
// update into the values to set plus the indices to remove. The desktop only
// writes a Module to JSON; it never reads one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/modules/model/module_id.hpp"
#include "commons/modules/model/register_value.hpp"
#include "commons/qhub/mbed/module.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::modules::model {

// Packed versions ("fw", "hw"): a = bits 56-63, b = 48-55, c = 40-47; bits 37-39
// are not part of the version; bits 0-23 are the build hash.
// "a.b.c" in decimal.
std::string packed_version_text(std::uint64_t packed);
// The low 24 bits in lower-case hexadecimal, no prefix, no leading zeros ("0" for zero).
std::string packed_hash_text(std::uint64_t packed);
// The packed value with bits 37, 38 and 39 cleared.
std::uint64_t packed_version_value(std::uint64_t packed);

// Invariant: "registers" and "configs" hold only entries with a value; a value
// the hub reports as null is removed instead.
struct Module {
    ModuleId id;
    std::optional<std::string> label;
    std::uint64_t uptime = 0;     // microseconds
    std::uint64_t last_seen = 0;  // Unix seconds
    ModuleType ntype = ModuleType::QHub;
    std::uint64_t firmware_val = 0;
    std::string firmware_str;
    std::string firmware_hash;
    std::uint64_t firmware_load_time = 0;  // Unix seconds
    std::uint64_t hardware_val = 0;
    std::string hardware_str;
    std::uint64_t production_date = 0;  // Unix seconds
    std::map<std::uint32_t, RegisterValue> registers;
    std::map<std::uint32_t, std::string> register_aliases;
    std::map<std::uint32_t, ConfigValue> configs;

    // Fails with "incorrect module type: {t}" for a kind other than 1-5 and 20.
    static commons::error::Result<Module> try_from(commons::qhub::mbed::module::MbedModule record);

    // Fifteen keys in field order; maps as {"index": "text"}, "label" null when none.
    static const commons::json::Record<Module>& json_record();
    friend bool operator==(const Module&, const Module&) = default;
};

// What a register or configuration update removes, in the update's order.
struct ModuleDeleteDelta {
    std::vector<std::uint32_t> registers;
    std::vector<std::uint32_t> configs;
    friend bool operator==(const ModuleDeleteDelta&, const ModuleDeleteDelta&) = default;
};

}  // namespace commons::modules::model

// The values a partial update sets. It lives with the conversions that alone
// produce it, since it holds the model's value types.
namespace commons::qhub::mbed::module {

struct MbedModuleUpdate {
    std::string id;
    std::map<std::uint32_t, commons::modules::model::RegisterValue> registers;
    std::map<std::uint32_t, commons::modules::model::ConfigValue> configs;
    std::uint64_t uptime = 0;
    std::uint64_t last_seen = 0;
    friend bool operator==(const MbedModuleUpdate&, const MbedModuleUpdate&) = default;
};

}  // namespace commons::qhub::mbed::module

namespace commons::modules::model {

using PartialUpdate = std::pair<commons::qhub::mbed::module::MbedModuleUpdate, ModuleDeleteDelta>;

// Entries with a value are set (a later repeat wins); the others are removed,
// in list order, repeats kept. The record's kind is not used. Never fails.
commons::error::Result<PartialUpdate> try_from(commons::qhub::mbed::module::MbedRegistryUpdate record);
commons::error::Result<PartialUpdate> try_from(commons::qhub::mbed::module::MbedConfigUpdate record);

}  // namespace commons::modules::model
