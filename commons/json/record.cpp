// The shared error texts of the record readers and the readers of plain types.
#include "commons/json/record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace commons::json {

InternalError Context::error(std::string message, Position at) const {
    if (origin_ == Origin::Text && at.known())
        message += fmt::format(" at line {} column {}", at.line, at.column);
    return InternalError(std::move(message));
}

// Control characters are escaped so that an error or a log line stays on one line.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // The unsigned copy keeps the range test below correct where char is signed: bytes from
        // 0x80 up would otherwise compare as negative, fall under 0x20 and be escaped. This way
        // UTF-8 sequences pass through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

// Takes the scientific form apart into sign, digits and exponent, then places the decimal point
// itself. The layout thus depends only on the magnitude: plain notation from 1e-5 up to but not
// including 1e16, exponent notation outside that range.
std::string float_text(double value) {
    // NaN and the infinities must leave here, since their text has no exponent part for the code
    // below to split off.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision argument, to_chars gives the shortest digits that read back as the same
    // double, so 0.1 yields "1e-01" rather than a long expansion.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "?";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    // The sign goes straight to the output, so that digits holds digits only and its length can be
    // used in the arithmetic. Negative zero keeps its sign this way.
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    // atoi needs a terminated string, hence the copy; it accepts both "+03" and "-04".
    const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    // value = digits x 10^k; the decimal point sits kk digits from the left.
    const int len = static_cast<int>(digits.size());
    const int k = exponent - (len - 1);
    const int kk = exponent + 1;
    // Whole numbers: 1500 arrives as "1.5e+03", so digits is "15", k is 2 and kk is 4, giving "15"
    // + "00" + ".0". The ".0" keeps a float distinguishable from an integer in the error text.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        // The point falls inside the digits: 2.5 has digits "25" and kk 1, giving "2" + "." + "5".
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions: 0.00012 has digits "12" and kk -3, so three zeros go between the point
        // and the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (len == 1) {
        // A single digit takes no decimal point: 1e16 has kk 17 and prints as "1e16", while 1.5e16
        // goes to the last branch.
        out += digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        out.push_back(digits[0]);
        out.push_back('.');
        out += digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

std::string found(const Value& value) {
    switch (value.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return fmt::format("integer `{}`", value.as_u64());
        case Kind::Signed: return fmt::format("integer `{}`", value.as_i64());
        case Kind::Float: return fmt::format("floating point `{}`", float_text(value.as_f64()));
        case Kind::String: return "string " + debug_quoted(value.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only if kind() returns something outside the cases above.
    return "value";
}

std::string expected_variants(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// The position is the end of the offending value, not its start.
InternalError invalid_type(const Value& value, const Context& ctx, std::string_view expected) {
    return ctx.error(fmt::format("invalid type: {}, expected {}", found(value), expected), value.end());
}

InternalError invalid_value(const Value& value, const Context& ctx, std::string_view expected) {
    return ctx.error(fmt::format("invalid value: {}, expected {}", found(value), expected), value.end());
}

InternalError custom(const Value& value, const Context& ctx, std::string message) {
    return ctx.error(std::move(message), value.end());
}

// An absent key has no place of its own, so the end of the enclosing object is reported.
InternalError missing_field(std::string_view key, const Value& object, const Context& ctx) {
    return ctx.error(fmt::format("missing field `{}`", key), object.end());
}

// The position is passed in because the text may be a string value or an object key, which end at
// different places.
InternalError unknown_variant(std::string_view text, std::span<const std::string_view> names, Position at,
                              const Context& ctx) {
    return ctx.error(fmt::format("unknown variant `{}`, expected {}", text, expected_variants(names)), at);
}

namespace detail {

// The width is a sizeof result; anything other than 1, 2 or 4 bytes gets the 64-bit name.
std::string_view integer_name(bool is_signed, std::size_t bytes) {
    switch (bytes) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

// Returns an index into names, which the enum reader uses on its variant list, so both must be in
// the same order.
Result<std::size_t> read_variant_index(const Value& v, const Context& c,
                                       std::span<const std::string_view> names) {
    const auto lookup = [&](std::string_view text, Position at) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text) return i;
        return std::unexpected(unknown_variant(text, names, at, c));
    };
    if (v.kind() == Kind::String) return lookup(v.as_string(), v.end());
    if (v.kind() == Kind::Object) {
        // {"variant": null}: the map form of a variant without content.
        if (v.members().size() != 1) return std::unexpected(invalid_value(v, c, "map with a single key"));
        const Member& m = v.members().front();
        auto index = lookup(m.key, m.key_end);
        // The name is checked before the content, so {"nope": 5} with an unlisted name reports the
        // unknown variant, not the 5.
        if (!index) return index;
        if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, c, "unit variant"));
        return index;
    }
    return std::unexpected(invalid_type(v, c, "string or map"));
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

InternalError duplicate_field(const Member& member, const Context& ctx) {
    return ctx.error(fmt::format("duplicate field `{}`", member.key), member.key_end);
}

// Used for arrays that are too short in either origin, and for surplus elements only in a parsed
// document; text input reports those as trailing characters.
InternalError invalid_length(std::size_t length, std::string_view expected, Position at, const Context& ctx) {
    return ctx.error(fmt::format("invalid length {}, expected {}", length, expected), at);
}

InternalError trailing_characters(Position at, const Context& ctx) {
    return ctx.error("trailing characters", at);
}

}  // namespace detail

Result<bool> Reader<bool>::read(const Value& v, const Context& c) {
    if (v.kind() != Kind::Bool) return std::unexpected(invalid_type(v, c, "a boolean"));
    return v.as_bool();
}

Result<std::string> Reader<std::string>::read(const Value& v, const Context& c) {
    if (v.kind() != Kind::String) return std::unexpected(invalid_type(v, c, "a string"));
    return v.as_string();
}

Result<double> Reader<double>::read(const Value& v, const Context& c) {
    // Integers are accepted as well, so 5 reads as 5.0.
    if (!v.is_number()) return std::unexpected(invalid_type(v, c, "f64"));
    return v.as_f64();
}

Result<float> Reader<float>::read(const Value& v, const Context& c) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, c, "f32"));
    // Goes through double, so digits beyond float precision are rounded away without an error.
    return static_cast<float>(v.as_f64());
}

}  // namespace commons::json
