/*
 * Checks input, process and output block descriptors against rules that span several fields. Each
 * block check first settles which lists may be filled and which io type is allowed, then hands its
 * variable lists to validate_lbdv, with terminals going through validate_lbdio. From there each
 * variable reaches validate_variable, which converts its default and bounds with
 * VariableValue::from_text and compares them as typed values. A failure is passed up unchanged, so
 * the order of the checks decides which message a descriptor with several faults gets.
 */
#include "commons/descriptors/validator/validator.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "commons/descriptors/varval/variable_value.hpp"

namespace commons::descriptors::validator {

namespace {

using block::LogicBlockDescriptor;
using block::LogicBlockDescriptorIO;
using block::LogicBlockDescriptorVariable;
using block::LogicBlockIOType;
using commons::error::fail;
using commons::error::Result;
using qulang::number::Number;
using varval::VariableValue;
using Type = block::LogicBlockDescriptorVariableType;

constexpr const char* kFiltersOnlyForRegister =
    "ioRegisterFilters can only be present when ioType is 'register'";
constexpr const char* kFiltersNeeded = "ioRegisterFilters must be present when ioType is 'register'";
constexpr const char* kInputsEmpty = "inputs cannot be empty";
constexpr const char* kOutputsEmpty = "outputs cannot be empty";
constexpr const char* kOutOfRange = "default value is out of range";

// These are the code points with the Unicode White_Space property. The zero-width space U+200B is
// not one of them, so it does not count.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Lenient UTF-8 walk: a stray byte counts as a character of its own.
bool has_white_space(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 110 for two bytes, 1110 for three, 11110
        // for four. Anything else, such as a lone continuation byte, is taken as one byte.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the string falls back to one byte, which keeps the s[i
        // + k] reads below in range.
        if (i + len > s.size()) len = 1;
        // The mask keeps the payload bits of the lead byte. For E2 80 89 it is 0x0F and leaves 2;
        // the loop then makes 0x80 and 0x2009, a thin space. A single byte is used as its own code
        // point, so a stray 0xA0 counts as white space.
        char32_t c = len == 1 ? b : (b & (0xFF >> (len + 1)));
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (white_space(c)) return true;
        i += len;
    }
    return false;
}

bool has_bounds(const LogicBlockDescriptorVariable& v) { return v.min.has_value() || v.max.has_value(); }

// a <= b; integers exactly, anything else as doubles, where NaN never holds.
bool less_equal(const Number& a, const Number& b) {
    // As doubles, 9007199254740993 and 9007199254740992 would compare equal, because integers
    // above 2^53 are no longer all exact.
    if (a.is_int() && b.is_int()) return a.as_int() <= b.as_int();
    auto d = [](const Number& n) {
        return n.is_int()     ? static_cast<double>(n.as_int())
               : n.is_float() ? n.as_float()
                              : (n.as_bool() ? 1.0 : 0.0);
    };
    return d(a) <= d(b);
}

// Has three outcomes: an empty optional when no bound is given, a number, or an error. The bound
// is read by the rules of the variable's own type.
Result<std::optional<Number>> bound(const std::optional<std::string>& text, Type type) {
    if (!text) return std::optional<Number>{};
    auto v = VariableValue::from_text(*text, type);
    if (!v) return std::unexpected(std::move(v).error());
    // A String variable's bound always converts to text and so ends here, which is why the String
    // case in validate_variable needs no bounds check.
    if (v->is_text()) return fail("Not a number");
    return std::optional<Number>(v->number());
}

std::string enum_entries(const std::vector<std::string>& values) { return commons::json::debug(values); }

Result<void> validate_variable(const LogicBlockDescriptorVariable& v) {
    const Type type = v.kind;
    // Conversion comes before every other rule. For Schedule and OperationMode it succeeds with 0
    // whatever the text, so their defaults are not checked.
    auto def = VariableValue::from_text(v.default_value, type);
    if (!def) return std::unexpected(std::move(def).error());
    // Bounds are converted before the switch looks at whether the type allows them. A Boolean with
    // min "5" therefore gets the message about `true` or `false`, while one with min "true" gets
    // the one about min/max properties.
    auto min = bound(v.min, type);
    if (!min) return std::unexpected(std::move(min).error());
    auto max = bound(v.max, type);
    if (!max) return std::unexpected(std::move(max).error());
    const std::string type_text(block::display_text(type));

    switch (type) {
        case Type::Boolean:
        case Type::OperationMode:
            if (has_bounds(v))
                return fail(fmt::format("min/max properties are not valid in {} type", type_text));
            break;
        // Both ends are inclusive, and a missing bound is not tested. A NaN default fails as soon
        // as either bound is present and passes when there is none.
        case Type::Number:
            // Only NUMBER converts to numbers here, never to a text.
            if (*min && !less_equal(**min, def->number())) return fail(kOutOfRange);
            if (*max && !less_equal(def->number(), **max)) return fail(kOutOfRange);
            break;
        case Type::String: break;
        case Type::Enum: {
            if (has_bounds(v))
                return fail(fmt::format("min/max properties are not valid in {} type", type_text));
            // An Enum default always converts to an integer, so as_int() fits here. Text that is
            // not an integer was read as 0 and so selects the first entry.
            const std::int64_t index = def->number().as_int();
            // The sign is tested before the cast to unsigned. With three values, 0 to 2 pass and 3
            // fails; with an empty list no index passes.
            if (index < 0 || static_cast<std::uint64_t>(index) >= v.values.size())
                return fail(fmt::format(
                    "default value for {} type: ({}) must be an index of the values attribute: ({})",
                    type_text, index, enum_entries(v.values)));
            break;
        }
        case Type::Schedule:
            if (has_bounds(v))
                return fail(fmt::format("min/max properties are not valid in {} type", type_text));
            if (!v.subtype) return fail(fmt::format("subtype property is required for {} type", type_text));
            return {};  // the subtype and range steps do not apply
    }
    if (v.subtype)
        return fail(
            fmt::format("subtype property is only valid for {} type", block::display_text(Type::Schedule)));
    if (*min && *max && !less_equal(**min, **max)) return fail("invalid min/max range");
    return {};
}

Result<void> filters_for_register(const LogicBlockDescriptor& d) {
    // An unset io_type compares unequal to Register, so it is treated like any other type and must
    // come without filters.
    const bool is_register = d.io_type == LogicBlockIOType::Register;
    if (is_register && d.io_register_filters.empty()) return fail(kFiltersNeeded);
    if (!is_register && !d.io_register_filters.empty()) return fail(kFiltersOnlyForRegister);
    return {};
}

}  // namespace

// Makes three passes over the list, so white space in the last ID is reported before a bad default
// in the first variable. An empty list passes.
Result<void> validate_lbdv(const std::vector<LogicBlockDescriptorVariable>& variables) {
    for (const auto& v : variables)
        if (has_white_space(v.id)) return fail("no white space allowed in ID");
    // The set drops repeats: the IDs a, b, a leave two entries for three variables.
    std::set<std::string> ids;
    for (const auto& v : variables) ids.insert(v.id);
    // One text for every list, inputs or not.
    if (ids.size() < variables.size()) return fail("non-unique identifiers in the inputs");
    for (const auto& v : variables)
        if (auto r = validate_variable(v); !r) return r;
    return {};
}

// Copies the variables out of the terminals so that both kinds of list go through the same rules.
Result<void> validate_lbdio(const std::vector<LogicBlockDescriptorIO>& terminals) {
    std::vector<LogicBlockDescriptorVariable> variables;
    variables.reserve(terminals.size());
    for (const auto& t : terminals) variables.push_back(t.variable);
    return validate_lbdv(variables);
}

// Each list is checked by itself, so an output and a state variable may share an ID. Any ioType is
// accepted as long as one is set.
Result<void> validate_input(const LogicBlockDescriptor& d) {
    if (!d.inputs.empty()) return fail("inputs not allowed");
    if (d.outputs.empty()) return fail(kOutputsEmpty);
    if (!d.io_type) return fail("input blocks must have ioType specified");
    if (auto r = filters_for_register(d); !r) return r;
    if (auto r = validate_lbdio(d.outputs); !r) return r;
    if (auto r = validate_lbdv(d.state); !r) return r;
    return validate_lbdv(d.config);
}

Result<void> validate_process(const LogicBlockDescriptor& d) {
    if (d.inputs.empty()) return fail(kInputsEmpty);
    if (d.outputs.empty()) return fail(kOutputsEmpty);
    // An unset ioType passes; the test for presence also guards the dereference.
    if (d.io_type && *d.io_type != LogicBlockIOType::Scheduler)
        return fail("process blocks can only have ioType of 'scheduler' or none");
    // Register is already ruled out at this point, so filters are refused outright without calling
    // filters_for_register.
    if (!d.io_register_filters.empty()) return fail(kFiltersOnlyForRegister);
    if (auto r = validate_lbdio(d.inputs); !r) return r;
    if (auto r = validate_lbdio(d.outputs); !r) return r;
    if (auto r = validate_lbdv(d.state); !r) return r;
    return validate_lbdv(d.config);
}

Result<void> validate_output(const LogicBlockDescriptor& d) {
    if (d.inputs.empty()) return fail(kInputsEmpty);
    if (!d.outputs.empty()) return fail("outputs not allowed");
    if (!d.io_type) return fail("output blocks must have ioType specified");
    // Safe to dereference only because the missing ioType was refused just above.
    if (*d.io_type != LogicBlockIOType::Register && *d.io_type != LogicBlockIOType::OperationMode)
        return fail("output blocks can only have ioType of 'register' or 'operation_mode'");
    // With Register the filters must be filled, with OperationMode they must be empty.
    if (auto r = filters_for_register(d); !r) return r;
    if (auto r = validate_lbdio(d.inputs); !r) return r;
    if (auto r = validate_lbdv(d.state); !r) return r;
    return validate_lbdv(d.config);
}

}  // namespace commons::descriptors::validator
