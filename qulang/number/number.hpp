// A scalar script value as the application holds it: integer, float or bool.
// Its text form is what scripts and the UI see; it must never depend on the
// process locale.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace qulang::number {

class Number {
  public:
    enum class Kind : std::uint8_t { Int = 0, Float = 1, Bool = 2 };

    static Number Int(std::int64_t v) { return Number(Value(std::in_place_index<0>, v)); }
    static Number Float(double v) { return Number(Value(std::in_place_index<1>, v)); }
    static Number Bool(bool v) { return Number(Value(std::in_place_index<2>, v)); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_int() const { return value_.index() == 0; }
    bool is_float() const { return value_.index() == 1; }
    bool is_bool() const { return value_.index() == 2; }

    // Only valid for the matching kind.
    std::int64_t as_int() const { return std::get<0>(value_); }
    double as_float() const { return std::get<1>(value_); }
    bool as_bool() const { return std::get<2>(value_); }

    // Same kind and same value; floats compare as doubles (NaN != NaN).
    friend bool operator==(const Number& a, const Number& b) = default;

  private:
    using Value = std::variant<std::int64_t, double, bool>;
    explicit Number(Value v) : value_(v) {}
    Value value_;
};

// Decimal integer; shortest round-trip fixed-notation float ("1", "0.1", "-0",
// "NaN", "inf", "-inf"); bool as "1" or "0".
std::string to_string(const Number& n);

// The shortest fixed-notation text of a double, as used by to_string.
std::string float_text(double v);

// The JSON form: a JSON string holding the text form (5 -> "\"5\"").
std::string to_json_text(const Number& n);

}  // namespace qulang::number
