// The shared front of every library-file check: parse the text, then
// validate it against a schema, reporting every violation in one text.
#pragma once

#include <string_view>

#include "commons/descriptors/jsonschema/validator.hpp"
#include "commons/json/value.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::jsonschema {

// A schema text of the program, parsed at most once; a text that does not
// parse ends the process, as nothing could be checked without it.
commons::json::Value load_builtin_schema(std::string_view name, std::string_view text);

// The parsed document when the text is JSON and passes the schema; else the
// parser's message, or every violation framed as " at {pointer}: {text}\n".
commons::error::Result<commons::json::Value> parse_and_validate(
    std::string_view text, const commons::error::Result<Validator>& validator);

}  // namespace commons::descriptors::jsonschema
