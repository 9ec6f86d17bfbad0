// Register and configuration values: a signed 64-bit integer each, written
// as decimal text (JSON strings, never JSON numbers). Parsing is strict: the
// whole text must be the number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::modules::model {

// The value of one module register.
struct RegisterValue {
    std::int64_t value = 0;

    // One optional sign, then digits only; the integer parser's text on failure.
    static commons::error::Result<RegisterValue> try_from(std::string_view text);
    // The decimal number, "-" when negative, never "+".
    std::string to_string() const;

    friend bool operator==(const RegisterValue&, const RegisterValue&) = default;
    friend auto operator<=>(const RegisterValue&, const RegisterValue&) = default;
};

// The value of one configuration entry: the same rules, and no JSON form of
// its own (a module writes it as its text).
struct ConfigValue {
    std::int64_t value = 0;

    static commons::error::Result<ConfigValue> try_from(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const ConfigValue&, const ConfigValue&) = default;
    friend auto operator<=>(const ConfigValue&, const ConfigValue&) = default;
};

}  // namespace commons::modules::model

namespace commons::json {

// Only from a JSON string holding the decimal text.
template <>
struct Reader<commons::modules::model::RegisterValue> {
    static Result<commons::modules::model::RegisterValue> read(const Value& v, const Context& c);
};
template <>
struct Writer<commons::modules::model::RegisterValue> {
    static Value write(const commons::modules::model::RegisterValue& r) {
        return Value::from_string(r.to_string());
    }
};
// RegisterValue(-5)
template <>
struct Debug<commons::modules::model::RegisterValue> {
    static void append(std::string& out, const commons::modules::model::RegisterValue& r);
};
// ConfigValue(-5)
template <>
struct Debug<commons::modules::model::ConfigValue> {
    static void append(std::string& out, const commons::modules::model::ConfigValue& c);
};

}  // namespace commons::json
