// The definition and locale-file schemas and their checks. The schema texts
// are parsed once, when the process loads.
#include <string_view>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/descriptors/block/locales.hpp"
#include "commons/descriptors/jsonschema/text_check.hpp"
#include "commons/descriptors/validator/validator.hpp"

namespace commons::descriptors::block {

namespace {

// Only "name" and "group" are required, so a block may omit its terminals, config and state. Keys
// not listed here still pass, because nothing forbids additional properties; "visibleWhen", for
// one, gets no shape check from this schema. Numbers such as "default", "min" and "max" travel as
// strings, while a rule's "value" is a real JSON number. An input must give a "default" and an
// abbreviation of at most 4 characters; an output needs neither the default nor that limit.
// "uniqueItems" compares whole objects, so two inputs that share an id but differ elsewhere are
// not duplicates to it.
constexpr std::string_view kDefinitionSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "",
  "type": "object",
  "required": ["name", "group"],
  "properties": {
    "name": { "type": "string", "maxLength": 32 },
    "group": { "enum": ["input", "process", "output"] },
    "ioType": { "enum": ["register", "scheduler", "operation_mode", "constant"] },
    "ioRegisterFilters": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "moduleId": { "type": "integer", "exclusiveMinimum": 0 },
          "registerIds": { "type": "array", "items": { "type": "integer" } }
        }
      }
    },
    "inputs": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["id", "abbrev", "type", "default"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "abbrev": { "type": "string", "maxLength": 4 },
          "type": { "enum": ["NUMBER", "BOOLEAN", "STRING"] },
          "default": { "type": "string" },
          "required": { "type": "boolean", "default": false },
          "unit": { "type": "string" },
          "min": { "type": "string" },
          "max": { "type": "string" }
        }
      }
    },
    "outputs": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["id", "abbrev", "type"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "abbrev": { "type": "string" },
          "type": { "enum": ["NUMBER", "BOOLEAN", "STRING"] },
          "default": { "type": "string" },
          "unit": { "type": "string" },
          "min": { "type": "string" },
          "max": { "type": "string" }
        }
      }
    },
    "config": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["id", "type", "default"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "type": { "enum": ["NUMBER", "BOOLEAN", "STRING", "ENUM", "SCHEDULE", "OPERATION_MODE"] },
          "subtype": { "enum": ["CLIMATE", "ON_OFF"] },
          "values": { "type": "array", "items": { "type": "string" } },
          "default": { "type": "string" },
          "unit": { "type": "string" },
          "min": { "type": "string" },
          "max": { "type": "string" },
          "validation": {
            "type": "object",
            "required": ["rules"],
            "properties": {
              "rules": {
                "type": "array",
                "items": {
                  "type": "object",
                  "required": ["type"],
                  "properties": {
                    "type": { "enum": ["gte", "lte", "gt", "lt", "eq", "neq", "required"] },
                    "value": { "type": "number" },
                    "configId": { "type": "string" }
                  }
                }
              }
            }
          }
        }
      }
    },
    "state": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["id", "type", "default"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "type": { "enum": ["NUMBER", "BOOLEAN", "STRING"] },
          "default": { "type": "string" }
        }
      }
    }
  }
})json";

// A locale file needs only its "description", but an entry that is present must carry id, name and
// description together. Ids have the same 32-character limit as in the definition schema. The
// schema sees one file alone, so it cannot tell whether an entry's id exists in the block's
// definition.
constexpr std::string_view kLocalesSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "Locales descriptor",
  "type": "object",
  "required": ["description"],
  "properties": {
    "description": { "type": "string", "maxLength": 256 },
    "inputs": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["id", "description", "name"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "description": { "type": "string", "maxLength": 256 },
          "name": { "type": "string", "maxLength": 64 }
        }
      }
    },
    "outputs": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["id", "description", "name"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "description": { "type": "string", "maxLength": 256 },
          "name": { "type": "string", "maxLength": 64 }
        }
      }
    },
    "config": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["id", "description", "name"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "description": { "type": "string", "maxLength": 256 },
          "name": { "type": "string", "maxLength": 64 }
        }
      }
    },
    "state": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["id", "description", "name"],
        "properties": {
          "id": { "type": "string", "maxLength": 32 },
          "description": { "type": "string", "maxLength": 256 },
          "name": { "type": "string", "maxLength": 64 }
        }
      }
    }
  }
})json";

// Compiled on the first call and then shared, so later checks pay only for validation. The static
// keeps the whole Result: a failed compile would be remembered too and passed on to
// parse_and_validate, not retried.
const commons::error::Result<jsonschema::Validator>& definition_validator() {
    static const auto v = jsonschema::Validator::compile(JSON_SCHEMA());
    return v;
}

// Same arrangement for the locale files; the two validators are separate, so the outcome of one
// compile does not touch the other.
const commons::error::Result<jsonschema::Validator>& locales_validator() {
    static const auto v = jsonschema::Validator::compile(locales::JSON_SCHEMA_LOCALES());
    return v;
}

}  // namespace

// The value sits inside the function instead of at namespace scope, so a caller in another source
// file's static initialisation still gets a parsed schema, whatever order the files are
// initialised in.
const commons::json::Value& JSON_SCHEMA() {
    static const commons::json::Value schema =
        jsonschema::load_builtin_schema("definition", kDefinitionSchema);
    return schema;
}

// Runs the stages from cheapest assumption to strongest, and the first failure ends the call with
// that stage's error. Each stage leans on the one before: reading expects a document of the right
// shape, and the semantic validators expect a filled descriptor. A "name" of 33 characters, for
// example, is stopped by the schema and never reaches them.
commons::error::Result<LogicBlockDescriptor> LogicBlockDescriptor::try_from(std::string_view text) {
    auto doc = jsonschema::parse_and_validate(text, definition_validator());
    // The error has to be wrapped again because this Result carries a different value type; moving
    // it avoids a copy.
    if (!doc) return std::unexpected(std::move(doc).error());
    auto descriptor = read_descriptor(*doc);
    if (!descriptor) return std::unexpected(std::move(descriptor).error());
    commons::error::Result<void> valid;
    // The group picks exactly one validator, so a block with group "process" goes to
    // validate_process alone. There is no default case: a new LogicBlockType needs its own line
    // here, or its descriptors would leave the switch without a semantic check.
    switch (descriptor->group) {
        case LogicBlockType::Input: valid = validator::validate_input(*descriptor); break;
        case LogicBlockType::Process: valid = validator::validate_process(*descriptor); break;
        case LogicBlockType::Output: valid = validator::validate_output(*descriptor); break;
    }
    if (!valid) return std::unexpected(std::move(valid).error());
    // Reached only when all stages succeeded, so a caller holding a value has a fully checked
    // descriptor.
    return descriptor;
}

namespace locales {

// Kept apart from JSON_SCHEMA because the two files have different shapes; the returned reference
// stays valid for the rest of the process.
const commons::json::Value& JSON_SCHEMA_LOCALES() {
    static const commons::json::Value schema = jsonschema::load_builtin_schema("locales", kLocalesSchema);
    return schema;
}

// Stops after the read, with no semantic stage as in the descriptor's try_from. The read already
// yields the right Result type, so its error needs no wrapping and is returned as it is.
commons::error::Result<LogicBlockLocales> LogicBlockLocales::try_from(std::string_view text) {
    auto doc = jsonschema::parse_and_validate(text, locales_validator());
    if (!doc) return std::unexpected(std::move(doc).error());
    return commons::json::read<LogicBlockLocales>(*doc, commons::json::Origin::Document);
}

}  // namespace locales

namespace {
// Parsed before main runs, as the start-up order asks.
[[maybe_unused]] const bool kSchemasLoaded = (JSON_SCHEMA(), locales::JSON_SCHEMA_LOCALES(), true);
}  // namespace

}  // namespace commons::descriptors::block
