// The typed form of a variable's text value. Conversion never looks at the
// process locale and never changes the text it reads.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "commons/descriptors/block/variable_type.hpp"
#include "commons/result/internal_error.hpp"
#include "qulang/number/number.hpp"

namespace commons::descriptors::varval {

inline constexpr std::string_view kNotBoolText = "provided string was not `true` or `false`";
inline constexpr std::string_view kEmptyFloatText = "cannot parse float from empty string";
inline constexpr std::string_view kInvalidFloatText = "invalid float literal";

class VariableValue {
  public:
    explicit VariableValue(qulang::number::Number n) : value_(n) {}
    explicit VariableValue(std::string text) : value_(std::move(text)) {}

    // The text read according to the variable's type.
    static commons::error::Result<VariableValue> from_text(std::string_view text,
                                                           block::LogicBlockDescriptorVariableType type);

    bool is_number() const { return value_.index() == 0; }
    bool is_text() const { return value_.index() == 1; }
    const qulang::number::Number& number() const { return std::get<0>(value_); }
    const std::string& text() const { return std::get<1>(value_); }

    friend bool operator==(const VariableValue&, const VariableValue&) = default;

  private:
    std::variant<qulang::number::Number, std::string> value_;
};

// Always a JSON string: a number's text form, or the text itself.
nlohmann::ordered_json to_json(const VariableValue& value);
std::string to_json_text(const VariableValue& value);

// A signed 64-bit decimal integer: one optional sign, then digits only.
bool parse_integer_text(std::string_view text, std::int64_t& out);
// A decimal float ("1.", ".5", "1e3", "inf", "nan"...); false when the grammar
// refuses the text. Out-of-range values become infinity or zero.
bool parse_float_text(std::string_view text, double& out);

}  // namespace commons::descriptors::varval
