// The text id of a module and the module kinds: the value types that hub
// records, the events and the saved environments share. No I/O here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commons/json/record.hpp"

namespace commons::modules::model {

// A module's id as the hub gives it; the hub's own id is one too.
struct ModuleId {
    std::string value;

    ModuleId() = default;
    // Implicit, so that a text stands where an id is wanted.
    ModuleId(std::string v) : value(std::move(v)) {}
    ModuleId(const char* v) : value(v) {}

    // The display form: the text unchanged.
    const std::string& as_str() const { return value; }
    // Unchanged too: whoever puts it into a path encodes it as one segment.
    const std::string& to_url() const { return value; }

    friend bool operator==(const ModuleId&, const ModuleId&) = default;
    friend auto operator<=>(const ModuleId&, const ModuleId&) = default;
};

// A module kind; only these six numbers exist.
enum class ModuleType : std::uint32_t {
    QHub = 1,
    RelayHp = 2,
    RelayLp = 3,
    OneWire = 4,
    AnalogInput = 5,
    GenericExt = 20,
};

// "invalid value: 6, expected one of: 1, 2, 3, 4, 5, 20"
inline constexpr std::string_view kModuleTypeExpected = "expected one of: 1, 2, 3, 4, 5, 20";

// The kind of a number, or none for any other number.
std::optional<ModuleType> module_type_from(std::uint64_t number);
// "QHub", "RelayHp", ...
std::string_view module_type_variant(ModuleType type);

}  // namespace commons::modules::model

namespace commons::json {

template <>
struct Reader<commons::modules::model::ModuleId> {
    static Result<commons::modules::model::ModuleId> read(const Value& v, const Context& c);
};
template <>
struct Writer<commons::modules::model::ModuleId> {
    static Value write(const commons::modules::model::ModuleId& id) { return Value::from_string(id.value); }
};
// ModuleId("M1")
template <>
struct Debug<commons::modules::model::ModuleId> {
    static void append(std::string& out, const commons::modules::model::ModuleId& id);
};

// A number: a u32 that must be one of the six kinds.
template <>
struct Reader<commons::modules::model::ModuleType> {
    static Result<commons::modules::model::ModuleType> read(const Value& v, const Context& c);
};
template <>
struct Writer<commons::modules::model::ModuleType> {
    static Value write(const commons::modules::model::ModuleType& t) {
        return Value::from_u64(static_cast<std::uint64_t>(t));
    }
};
template <>
struct Debug<commons::modules::model::ModuleType> {
    static void append(std::string& out, const commons::modules::model::ModuleType& t) {
        out += commons::modules::model::module_type_variant(t);
    }
};

}  // namespace commons::json
