/*
 * Turns a ValueFormat into its name and reads one from JSON, where just the integers 0 to 9 are
 * accepted and other values give an error that says what was expected.
 */
#include "desktop/modules/descriptors/value_format.hpp"

#include <fmt/format.h>

namespace qnly::modules::descriptors {

std::string_view value_format_name(ValueFormat format) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when one is added.
    switch (format) {
        case ValueFormat::Bool: return "Bool";
        case ValueFormat::Integer: return "Integer";
        case ValueFormat::UnsignedInteger: return "UnsignedInteger";
        case ValueFormat::Hex: return "Hex";
        case ValueFormat::UnsignedHex: return "UnsignedHex";
        case ValueFormat::Decimal: return "Decimal";
        case ValueFormat::IPv4: return "IPv4";
        case ValueFormat::TimeZone: return "TimeZone";
        case ValueFormat::Date: return "Date";
        case ValueFormat::Enum: return "Enum";
    }
    // Reached when the value was cast from a number that has no enumerator.
    return "";
}

}  // namespace qnly::modules::descriptors

namespace commons::json {

using qnly::modules::descriptors::ValueFormat;

Result<ValueFormat> Reader<ValueFormat>::read(const Value& v, const Context& c) {
    if (v.kind() == Kind::Unsigned) {
        // The range is checked on the full 64-bit number before the cast. Narrowed first, 256
        // would become 0 and pass as Bool.
        if (v.as_u64() <= 9) return static_cast<ValueFormat>(v.as_u64());
        return std::unexpected(custom(v, c,
                                      fmt::format("invalid value: {}, {}", v.as_u64(),
                                                  qnly::modules::descriptors::kValueFormatExpected)));
    }
    if (v.kind() == Kind::Signed)
        return std::unexpected(custom(v, c,
                                      fmt::format("invalid value: {}, {}", v.as_i64(),
                                                  qnly::modules::descriptors::kValueFormatExpected)));
    return std::unexpected(invalid_type(v, c, "an integer"));
}

}  // namespace commons::json
