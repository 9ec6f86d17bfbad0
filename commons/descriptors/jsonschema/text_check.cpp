/*
 * Parses JSON at two levels of severity: a schema built into the program must parse or the process
 * aborts, while a document's failure comes back as an error. A document goes through a fixed order
 * of steps, validator, parse, validate, and the first one that fails decides the message.
 */
#include "commons/descriptors/jsonschema/text_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace commons::descriptors::jsonschema {

commons::json::Value load_builtin_schema(std::string_view name, std::string_view text) {
    auto doc = commons::json::parse(text);
    if (!doc) {
        // A string_view need not end in a null byte, so %.*s is given the length, which it expects
        // as an int.
        std::fprintf(stderr, "built-in JSON schema %.*s does not parse: %s\n", static_cast<int>(name.size()),
                     name.data(), doc.error().message().c_str());
        std::abort();
    }
    return std::move(*doc);
}

commons::error::Result<commons::json::Value> parse_and_validate(
    std::string_view text, const commons::error::Result<Validator>& validator) {
    if (!validator) return std::unexpected(validator.error());
    auto doc = commons::json::parse(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    const auto violations = validator->validate(*doc);
    if (!violations.empty()) return commons::error::fail(format_violations(violations));
    return doc;
}

}  // namespace commons::descriptors::jsonschema
