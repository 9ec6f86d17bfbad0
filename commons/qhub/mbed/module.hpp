// The hub's module records as its WebSocket pushes them: read only, each from
// an object or from the array of its fields in declared order. Nothing here
// converts them into the module model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/record.hpp"

namespace commons::qhub::mbed::module {

// One register value; no value removes the register in an update.
struct MbedModuleRegister {
    std::uint32_t i = 0;
    std::optional<std::int64_t> v;
    static const commons::json::Record<MbedModuleRegister>& json_record();
    friend bool operator==(const MbedModuleRegister&, const MbedModuleRegister&) = default;
};

// One configuration value, keyed by "k".
struct MbedModuleConfig {
    std::uint32_t k = 0;
    std::optional<std::int64_t> v;
    static const commons::json::Record<MbedModuleConfig>& json_record();
    friend bool operator==(const MbedModuleConfig&, const MbedModuleConfig&) = default;
};

// A register's user-given name; positional as [name, index].
struct MbedRegistryAlias {
    std::string n;
    std::uint32_t i = 0;
    static const commons::json::Record<MbedRegistryAlias>& json_record();
    friend bool operator==(const MbedRegistryAlias&, const MbedRegistryAlias&) = default;
};

// The full state of one module (tag "h").
struct MbedModule {
    std::string i;
    std::optional<std::string> n;
    std::optional<std::vector<MbedRegistryAlias>> ra;
    std::uint64_t up = 0;   // microseconds
    std::uint64_t ls = 0;   // Unix seconds
    std::uint32_t t = 0;    // module type number, checked by the conversion
    std::uint64_t fw = 0;   // packed commons::version::Version
    std::uint64_t fwt = 0;  // Unix seconds
    std::uint64_t hw = 0;   // packed commons::version::Version
    std::uint64_t pd = 0;   // Unix seconds
    std::vector<MbedModuleRegister> r;
    std::vector<MbedModuleConfig> c;
    static const commons::json::Record<MbedModule>& json_record();
    friend bool operator==(const MbedModule&, const MbedModule&) = default;
};

// Some register values of one module changed (tag "r").
struct MbedRegistryUpdate {
    std::string i;
    std::uint64_t up = 0;
    std::uint64_t ls = 0;
    std::uint32_t t = 0;  // must be well-formed; not used further
    std::vector<MbedModuleRegister> r;
    static const commons::json::Record<MbedRegistryUpdate>& json_record();
    friend bool operator==(const MbedRegistryUpdate&, const MbedRegistryUpdate&) = default;
};

// Some configuration values of one module changed (tag "c").
struct MbedConfigUpdate {
    std::string i;
    std::uint64_t up = 0;
    std::uint64_t ls = 0;
    std::uint32_t t = 0;
    std::vector<MbedModuleConfig> c;
    static const commons::json::Record<MbedConfigUpdate>& json_record();
    friend bool operator==(const MbedConfigUpdate&, const MbedConfigUpdate&) = default;
};

// One register of module "m" got the name "n" (tag "a").
struct MbedRegisterNameUpdate {
    std::string m;
    std::uint32_t i = 0;
    std::string n;
    static const commons::json::Record<MbedRegisterNameUpdate>& json_record();
    friend bool operator==(const MbedRegisterNameUpdate&, const MbedRegisterNameUpdate&) = default;
};

}  // namespace commons::qhub::mbed::module
