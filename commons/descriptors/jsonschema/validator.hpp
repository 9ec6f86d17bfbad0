// A draft-07 JSON Schema validator for the keywords the library's schemas use.
// It reports every violation with its JSON Pointer; it never throws and never
// echoes more of the instance than a number. Where an object repeats a key,
// only the later value is validated, as only that one is read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/value.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::jsonschema {

struct Violation {
    std::string pointer;  // RFC 6901; "" is the document root
    std::string description;

    friend bool operator==(const Violation&, const Violation&) = default;
};

// The keywords that take part in validation; others are annotations to us
// ("$schema", "title", "description", "default", "$comment" are accepted as such).
const std::vector<std::string_view>& supported_keywords();
const std::vector<std::string_view>& annotation_keywords();

class Validator {
  public:
    // Fails with a text naming the offending schema location when a known
    // keyword holds a value draft-07 does not allow.
    static commons::error::Result<Validator> compile(const commons::json::Value& schema);

    ~Validator();
    Validator(Validator&&) noexcept;
    Validator& operator=(Validator&&) noexcept;

    std::vector<Violation> validate(const commons::json::Value& instance) const;

    struct Node;

  private:
    explicit Validator(std::unique_ptr<Node> root);
    std::unique_ptr<Node> root_;
};

// " at " + pointer + ": " + description + "\n" for each violation, in order.
std::string format_violations(const std::vector<Violation>& violations);

// Escapes one reference token (~ as ~0, / as ~1).
std::string pointer_token(std::string_view key);

// Draft-07 equality: numbers by value (1 == 1.0), objects regardless of key
// order (a repeated key counts with its later value), booleans never equal to
// numbers.
bool json_equal(const commons::json::Value& a, const commons::json::Value& b);

}  // namespace commons::descriptors::jsonschema
