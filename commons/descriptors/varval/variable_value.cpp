/*
 * Converts a variable's text to a typed value and writes such a value as a JSON string. For
 * numbers the integer parser runs first and the float parser second, so whole numbers that fit
 * int64 stay exact and the rest become doubles. Float text has to pass a local grammar before
 * strtod_l sees it, because that function accepts more forms than are wanted here. Both parsers
 * write their out parameter only on success.
 */
#include "commons/descriptors/varval/variable_value.hpp"

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "commons/json/write.hpp"
#include "commons/text/ascii.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::descriptors::varval {

namespace {

using block::LogicBlockDescriptorVariableType;
using commons::text::ascii_iequals;
using qulang::number::Number;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool float_grammar(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // The whole rest after the sign must match one of the words. "infin" or "nan(1)" falls through
    // and is refused below for having no digits.
    const std::string_view rest = s.substr(i);
    if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity") || ascii_iequals(rest, "nan"))
        return true;
    // Digits on both sides of the point share one count, so "1." and ".5" pass while "." does not.
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        // An exponent mark needs at least one digit after it, which refuses "1e" and "1e+".
        if (exp_digits == 0) return false;
    }
    // Leftover characters refuse the text: "0x10" stops at the x and "5 " at the space.
    return i == s.size();
}

// One C locale for the whole process: strtod_l then ignores LC_NUMERIC.
locale_t c_locale() {
    // Created on the first call, with initialization that is safe across threads, and kept until
    // the process ends because later parses share the handle.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

bool parse_integer_text(std::string_view text, std::int64_t& out) {
    const auto value = commons::text::parse_int<std::int64_t>(text);
    if (!value) return false;
    out = *value;
    return true;
}

bool parse_float_text(std::string_view text, double& out) {
    // The null end pointer below means strtod_l cannot report an early stop, so this check is what
    // ensures the whole text is a number.
    if (!float_grammar(text)) return false;
    const std::string copy(text);  // strtod needs a terminated text
    errno = 0;
    // Overflow gives HUGE_VAL and underflow the nearest subnormal or zero,
    // both with ERANGE, which is the wanted result.
    out = strtod_l(copy.c_str(), nullptr, c_locale());
    return true;
}

commons::error::Result<VariableValue> VariableValue::from_text(std::string_view text,
                                                               LogicBlockDescriptorVariableType type) {
    switch (type) {
        case LogicBlockDescriptorVariableType::Boolean:
            if (text == "true") return VariableValue(Number::Bool(true));
            if (text == "false") return VariableValue(Number::Bool(false));
            return commons::error::fail(std::string(kNotBoolText));
        case LogicBlockDescriptorVariableType::Number: {
            std::int64_t i = 0;
            // Must come before the float attempt, which would also accept "9223372036854775807"
            // but round it to 2^63.
            if (parse_integer_text(text, i)) return VariableValue(Number::Int(i));
            double d = 0;
            if (parse_float_text(text, d)) return VariableValue(Number::Float(d));
            // Both parsers have already refused an empty text; it is singled out only to give its
            // own message.
            if (text.empty()) return commons::error::fail(std::string(kEmptyFloatText));
            return commons::error::fail(std::string(kInvalidFloatText));
        }
        case LogicBlockDescriptorVariableType::String: return VariableValue(std::string(text));
        case LogicBlockDescriptorVariableType::Enum: {
            std::int64_t i = 0;
            // An Enum never fails to convert: text that is no int64 integer counts as index 0.
            if (!parse_integer_text(text, i)) i = 0;
            return VariableValue(Number::Int(i));
        }
        case LogicBlockDescriptorVariableType::Schedule:
        case LogicBlockDescriptorVariableType::OperationMode: return VariableValue(Number::Int(0));
    }
    // Reached only when type holds a value that no case names.
    return commons::error::fail("unknown variable type");
}

commons::json::Json to_json(const VariableValue& value) {
    // The kind is tested first because number() and text() throw when the variant holds the other
    // alternative.
    if (value.is_number()) return commons::json::Json(qulang::number::to_string(value.number()));
    return commons::json::Json(value.text());
}

std::string to_json_text(const VariableValue& value) {
    // to_compact replaces invalid UTF-8 rather than throwing on it.
    return commons::json::to_compact(to_json(value));
}

}  // namespace commons::descriptors::varval
