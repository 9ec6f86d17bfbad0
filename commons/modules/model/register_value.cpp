// The text and JSON rules of register and configuration values.
#include "commons/modules/model/register_value.hpp"

#include "commons/text/parse_int.hpp"

namespace commons::modules::model {

namespace {

// The one parser behind both value types, so they accept exactly the same texts. It turns the
// integer parser's error into the module's error type, keeping only its text.
commons::error::Result<std::int64_t> parse_value(std::string_view text) {
    auto number = commons::text::parse_int<std::int64_t>(text);
    if (!number) return commons::error::fail(std::string(number.error().text()));
    return *number;
}

}  // namespace

commons::error::Result<RegisterValue> RegisterValue::try_from(std::string_view text) {
    auto number = parse_value(text);
    if (!number) return std::unexpected(std::move(number).error());
    return RegisterValue{*number};
}

// Reading and writing back may change the text but not the number: "+5" is accepted and comes out
// as "5".
std::string RegisterValue::to_string() const { return std::to_string(value); }

// A separate type with the same rules, so that the compiler refuses a configuration value where a
// register value is wanted.
commons::error::Result<ConfigValue> ConfigValue::try_from(std::string_view text) {
    auto number = parse_value(text);
    if (!number) return std::unexpected(std::move(number).error());
    return ConfigValue{*number};
}

std::string ConfigValue::to_string() const { return std::to_string(value); }

}  // namespace commons::modules::model

namespace commons::json {

namespace model = commons::modules::model;

// The input passes two checks: it must be a JSON string, then its text must be a number. So 5
// fails at the first, "abc" at the second, and "5" gives RegisterValue{5}.
Result<model::RegisterValue> Reader<model::RegisterValue>::read(const Value& v, const Context& c) {
    auto text = Reader<std::string>::read(v, c);
    if (!text) return std::unexpected(std::move(text).error());
    auto parsed = model::RegisterValue::try_from(*text);
    // The parse error is not a JSON error, so its message is wrapped in one made from this value
    // and context.
    if (!parsed) return std::unexpected(custom(v, c, parsed.error().message()));
    return *parsed;
}

void Debug<model::RegisterValue>::append(std::string& out, const model::RegisterValue& r) {
    out += "RegisterValue(";
    out += r.to_string();
    out += ")";
}

void Debug<model::ConfigValue>::append(std::string& out, const model::ConfigValue& c) {
    out += "ConfigValue(";
    out += c.to_string();
    out += ")";
}

}  // namespace commons::json
