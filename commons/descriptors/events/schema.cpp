// The events dictionary's schema and check; the schema text is parsed once,
// when the process loads.
#include <string_view>

#include "commons/descriptors/events/events.hpp"
#include "commons/descriptors/jsonschema/text_check.hpp"

namespace commons::descriptors::events {

namespace {

// uniqueItems compares whole items, so two groups with the same number but different events both
// pass. In a data item "desc" is optional, while "id" and "title" are required.
constexpr std::string_view kEventsSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "",
  "type": "object",
  "required": ["lang", "groups"],
  "properties": {
    "lang": { "enum": ["en", "pl"] },
    "groups": {
      "type": "array",
      "uniqueItems": true,
      "items": {
        "type": "object",
        "required": ["group", "events"],
        "properties": {
          "group": { "type": "integer" },
          "events": {
            "type": "array",
            "uniqueItems": true,
            "items": {
              "type": "object",
              "required": ["code", "desc"],
              "properties": {
                "code": { "type": "integer" },
                "desc": { "type": "string" },
                "data": {
                  "type": "array",
                  "uniqueItems": true,
                  "items": {
                    "type": "object",
                    "required": ["id", "title"],
                    "properties": {
                      "id": { "type": "integer" },
                      "title": { "type": "string", "maxLength": 32 },
                      "desc": { "type": "string" }
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
})json";

// Compiled on the first call and then kept, error included: had compile refused the schema, each
// later call would return that same error and no dictionary would be read.
const commons::error::Result<jsonschema::Validator>& events_validator() {
    static const auto v = jsonschema::Validator::compile(JSON_SCHEMA());
    return v;
}

// The comma expression calls JSON_SCHEMA() for its side effect during static initialisation, so a
// schema text that does not parse ends the process at start-up and not at the first dictionary.
// kEventsSchema is constexpr and therefore ready by then.
[[maybe_unused]] const bool kSchemaLoaded = (JSON_SCHEMA(), true);

}  // namespace

const commons::json::Value& JSON_SCHEMA() {
    static const commons::json::Value schema = jsonschema::load_builtin_schema("events", kEventsSchema);
    return schema;
}

commons::error::Result<EventsDictionary> EventsDictionary::try_from(std::string_view text) {
    auto doc = jsonschema::parse_and_validate(text, events_validator());
    if (!doc) return std::unexpected(std::move(doc).error());
    // Reading comes after the check, so a document that breaks the schema is reported with its
    // violations and not with the reader's first complaint.
    return commons::json::read<EventsDictionary>(*doc, commons::json::Origin::Document);
}

}  // namespace commons::descriptors::events
