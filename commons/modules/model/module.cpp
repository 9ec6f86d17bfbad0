// Module's field table and the conversions from the hub's records.
#include "commons/modules/model/module.hpp"

#include <fmt/format.h>

namespace commons::modules::model {

namespace json = commons::json;
namespace mbed = commons::qhub::mbed::module;

namespace {

// The 64-bit type has to come before the shift: a plain int is too narrow to be shifted by 37. The
// mask is 0xE000000000.
constexpr std::uint64_t kNotVersionBits = std::uint64_t{0b111} << 37;
// One less than bit 24 gives 24 ones, 0xFFFFFF.
constexpr std::uint64_t kHashBits = (std::uint64_t{1} << 24) - 1;

// {"12": "text", ...}: the index as the key, the value as its text.
template <class Map, class Text>
json::Value write_index_map(const Map& map, Text text) {
    std::vector<json::Member> members;
    members.reserve(map.size());
    // The maps passed in are std::map, so keys come out in numeric order, 2 before 10, although
    // they are written as text.
    for (const auto& [index, value] : map)
        members.push_back(json::Member{std::to_string(index), json::Value::from_string(text(value)), {}});
    return json::Value::object(std::move(members));
}

// {12: RegisterValue(5), ...}
template <class Map>
std::string debug_index_map(const Map& map) {
    // Unlike the JSON form, the index is not quoted and the value's own Debug decides its look,
    // such as RegisterValue(9) or "Lamp". An empty map gives "{}".
    std::string out = "{";
    bool first = true;
    for (const auto& [index, value] : map) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(index);
        out += ": ";
        json::Debug<typename Map::mapped_type>::append(out, value);
    }
    out += "}";
    return out;
}

// Collects the entries that carry a value, keyed by what the index function returns. Value must be
// named by the caller, since it can't be deduced. insert_or_assign lets a later repeat replace the
// earlier one, where insert would keep the first. A later entry without a value does not undo an
// earlier one: 3=1, 3=2, 3=null gives {3: 2}.
template <class Value, class Entries>
std::map<std::uint32_t, Value> values_of(const Entries& entries,
                                         std::uint32_t (*index)(const typename Entries::value_type&)) {
    std::map<std::uint32_t, Value> out;
    for (const auto& e : entries)
        if (e.v) out.insert_or_assign(index(e), Value{*e.v});
    return out;
}

// The counterpart of values_of with the opposite test, so an entry goes to exactly one of the two.
// An index that repeats can still be in both results: 3=2 followed by 3=null is set there and
// listed here. Keep the two conditions in step.
template <class Entries>
std::vector<std::uint32_t> removals_of(const Entries& entries,
                                       std::uint32_t (*index)(const typename Entries::value_type&)) {
    std::vector<std::uint32_t> out;
    for (const auto& e : entries)
        if (!e.v) out.push_back(index(e));
    return out;
}

// Registers are numbered by "i" and configuration entries by "k"; these two functions let the
// templates above serve both.
std::uint32_t register_index(const mbed::MbedModuleRegister& r) { return r.i; }
std::uint32_t config_index(const mbed::MbedModuleConfig& c) { return c.k; }

}  // namespace

std::string packed_version_text(std::uint64_t packed) {
    // Each part is one byte, 0 to 255, so no part can spill into the next: 0x0102030000ABCDEF
    // gives "1.2.3".
    return fmt::format("{}.{}.{}", (packed >> 56) & 0xFF, (packed >> 48) & 0xFF, (packed >> 40) & 0xFF);
}

std::string packed_hash_text(std::uint64_t packed) { return fmt::format("{:x}", packed & kHashBits); }

// Only three bits go; the hash and bits 24-36 stay, so two builds with the same "a.b.c" text can
// still have different values.
std::uint64_t packed_version_value(std::uint64_t packed) { return packed & ~kNotVersionBits; }

// The record is taken by value so that its strings can be moved into the module, each of them
// once. A failure returns no module at all, even though the maps are already filled by then.
commons::error::Result<Module> Module::try_from(mbed::MbedModule record) {
    Module m;
    m.registers = values_of<RegisterValue>(record.r, &register_index);
    m.configs = values_of<ConfigValue>(record.c, &config_index);
    // A null or absent list leaves the map empty. For a repeated index the last name wins, and an
    // empty name is kept as a name.
    if (record.ra)
        for (auto& alias : *record.ra) m.register_aliases.insert_or_assign(alias.i, std::move(alias.n));

    // This check must stay ahead of the dereference below, which looks the same number up again
    // and relies on finding it.
    if (!module_type_from(record.t))
        return commons::error::fail(fmt::format("incorrect module type: {}", record.t));
    m.ntype = *module_type_from(record.t);
    m.id = ModuleId(std::move(record.i));
    m.label = std::move(record.n);
    m.uptime = record.up;
    m.last_seen = record.ls;
    m.firmware_load_time = record.fwt;
    m.production_date = record.pd;
    m.firmware_str = packed_version_text(record.fw);
    // Only the firmware gets a separate hash; the hardware's low 24 bits remain visible in
    // hardware_val alone.
    m.firmware_hash = packed_hash_text(record.fw);
    m.firmware_val = packed_version_value(record.fw);
    m.hardware_str = packed_version_text(record.hw);
    m.hardware_val = packed_version_value(record.hw);
    return m;
}

commons::error::Result<PartialUpdate> try_from(mbed::MbedRegistryUpdate record) {
    PartialUpdate out;
    // The list is walked twice, for the values and for the indices without one. Neither pass
    // changes it, and the configs on both sides stay empty.
    out.first.registers = values_of<RegisterValue>(record.r, &register_index);
    out.second.registers = removals_of(record.r, &register_index);
    out.first.id = std::move(record.i);
    out.first.uptime = record.up;
    out.first.last_seen = record.ls;
    return out;
}

commons::error::Result<PartialUpdate> try_from(mbed::MbedConfigUpdate record) {
    PartialUpdate out;
    // Entries 20=1 and 21=null set {20: 1} here and put 21 in the removals below; the registers on
    // both sides stay empty.
    out.first.configs = values_of<ConfigValue>(record.c, &config_index);
    out.second.configs = removals_of(record.c, &config_index);
    out.first.id = std::move(record.i);
    out.first.uptime = record.up;
    out.first.last_seen = record.ls;
    return out;
}

const json::Record<Module>& Module::json_record() {
    using Registers = std::map<std::uint32_t, RegisterValue>;
    using Aliases = std::map<std::uint32_t, std::string>;
    using Configs = std::map<std::uint32_t, ConfigValue>;
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The order of this list is the order of the keys in the output, so moving a line
    // changes the JSON.
    static const json::Record<Module> record(
        "Module", {
                      json::field("id", &Module::id),
                      json::field("label", &Module::label).null_when_absent(),
                      json::field("uptime", &Module::uptime),
                      json::field("last_seen", &Module::last_seen),
                      json::field("ntype", &Module::ntype),
                      json::field("firmware_val", &Module::firmware_val),
                      json::field("firmware_str", &Module::firmware_str),
                      json::field("firmware_hash", &Module::firmware_hash),
                      json::field("firmware_load_time", &Module::firmware_load_time),
                      json::field("hardware_val", &Module::hardware_val),
                      json::field("hardware_str", &Module::hardware_str),
                      json::field("production_date", &Module::production_date),
                      json::field("registers", &Module::registers)
                          .write_with([](const Registers& m) {
                              // The JSON holds the bare number as text, "9", while the debug form
                              // beside it names the type, RegisterValue(9).
                              return write_index_map(m, [](const RegisterValue& v) { return v.to_string(); });
                          })
                          .debug_with([](const Registers& m) { return debug_index_map(m); }),
                      json::field("register_aliases", &Module::register_aliases)
                          .write_with([](const Aliases& m) {
                              return write_index_map(m, [](const std::string& s) { return s; });
                          })
                          .debug_with([](const Aliases& m) { return debug_index_map(m); }),
                      json::field("configs", &Module::configs)
                          .write_with([](const Configs& m) {
                              return write_index_map(m, [](const ConfigValue& v) { return v.to_string(); });
                          })
                          .debug_with([](const Configs& m) { return debug_index_map(m); }),
                  });
    return record;
}

}  // namespace commons::modules::model
