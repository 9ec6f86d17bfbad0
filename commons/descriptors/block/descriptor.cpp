/*
 * Ties the logic block descriptor types to the JSON layer: field tables map keys to members, and
 * thin functions read, write and print descriptors through them. A descriptor has two written
 * forms, the full one from json_record and a definition form without id and locales, each with its
 * own key order. Terminals need hand-written hooks, because their JSON is flat while the struct
 * nests a variable inside. A block's directory name is derived here as well.
 */
#include "commons/descriptors/block/descriptor.hpp"

#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace commons::descriptors::block {

using commons::json::field;
using commons::json::Record;

std::string_view json_text(LogicBlockType group) { return commons::json::variant_name(group); }

// The enumerator's number indexes the array, so the names must stay in the enum's order, starting
// from zero; an added enumerator needs a name here too.
std::string_view debug_text(LogicBlockType group) {
    static constexpr std::string_view k[] = {"Input", "Process", "Output"};
    return k[static_cast<std::size_t>(group)];
}

std::string_view json_text(LogicBlockIOType io_type) { return commons::json::variant_name(io_type); }

// Indexed by the enumerator's number like the group names, with the same need to keep array and
// enum in step.
std::string_view debug_text(LogicBlockIOType io_type) {
    static constexpr std::string_view k[] = {"Register", "Scheduler", "OperationMode", "Constant"};
    return k[static_cast<std::size_t>(io_type)];
}

const Record<LogicBlockDescriptorDeviceFilter>& LogicBlockDescriptorDeviceFilter::json_record() {
    using F = LogicBlockDescriptorDeviceFilter;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The JSON key is camel case, while debug_as gives the debug text the member's own
    // spelling.
    static const Record<F> record("LogicBlockDescriptorDeviceFilter",
                                  {
                                      field("moduleId", &F::module_id).debug_as("module_id"),
                                      field("registerIds", &F::register_ids).debug_as("register_ids"),
                                  });
    return record;
}

// The order of this list matters beyond this function: the definition form's key order is derived
// from it, so adding or moving a field here means working out that order again.
const Record<LogicBlockDescriptor>& LogicBlockDescriptor::json_record() {
    using D = LogicBlockDescriptor;
    static const Record<D> record(
        "LogicBlockDescriptor",
        {
            field("id", &D::id).or_default(),
            field("name", &D::name),
            field("group", &D::group),
            field("ioType", &D::io_type).debug_as("io_type"),
            field("ioRegisterFilters", &D::io_register_filters).or_default().debug_as("io_register_filters"),
            field("inputs", &D::inputs).or_default(),
            field("outputs", &D::outputs).or_default(),
            field("config", &D::config),
            field("state", &D::state),
            field("locales", &D::locales).or_default(),
        });
    return record;
}

// Worked through: the full form runs id, name, group, ioType, ioRegisterFilters, inputs, outputs,
// config, state, locales. Removing id moves locales to the front; removing locales then moves
// state there, which leaves state, name, group and the rest up to config.
const Record<LogicBlockDescriptor>& LogicBlockDescriptor::definition_record() {
    using D = LogicBlockDescriptor;
    // The order a full form gets when "id" and then "locales" are removed,
    // each removal moving the last key into the freed place.
    static const Record<D> record("LogicBlockDescriptor",
                                  {
                                      field("state", &D::state),
                                      field("name", &D::name),
                                      field("group", &D::group),
                                      field("ioType", &D::io_type),
                                      field("ioRegisterFilters", &D::io_register_filters).or_default(),
                                      field("inputs", &D::inputs).or_default(),
                                      field("outputs", &D::outputs).or_default(),
                                      field("config", &D::config),
                                  });
    return record;
}

commons::error::Result<LogicBlockDescriptor> read_descriptor(const commons::json::Value& document) {
    return commons::json::read<LogicBlockDescriptor>(document, commons::json::Origin::Document);
}

std::string to_json_text(const LogicBlockDescriptor& d) { return commons::json::write_text(d); }

// Calls the definition record directly, because the type's own json_record describes the full
// form.
commons::json::Value to_definition_json(const LogicBlockDescriptor& d) {
    return LogicBlockDescriptor::definition_record().write(d);
}

std::string to_definition_text(const LogicBlockDescriptor& d) {
    return commons::json::pretty(to_definition_json(d));
}

std::string debug_text(const LogicBlockDescriptorDeviceFilter& f) { return commons::json::debug(f); }
std::string debug_text(const LogicBlockDescriptorIO& t) { return commons::json::debug(t); }
std::string debug_text(const LogicBlockDescriptor& d) { return commons::json::debug(d); }

// Lower-cases the name and turns spaces into underscores: "Motor Control" gives "motor_control".
// Names that differ only in case, or in a space against an underscore, share one directory name.
std::string block_directory_name(std::string_view name) {
    // Root-locale lower case; invalid UTF-8 becomes U+FFFD on the way in.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
    // become a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    // Working byte by byte is enough, since in UTF-8 the byte 0x20 never occurs inside a longer
    // sequence. Tabs and other white space are left alone.
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

}  // namespace commons::descriptors::block

namespace commons::json {

namespace {

// Picks the one key that belongs to the terminal itself out of the flat object. Its record bears
// the name LogicBlockDescriptorIO, not its own, to match the type really being read.
struct Abbrev {
    std::string abbrev;
    static const Record<Abbrev>& json_record() {
        static const Record<Abbrev> record("LogicBlockDescriptorIO", {field("abbrev", &Abbrev::abbrev)});
        return record;
    }
};

}  // namespace

// Reads the same object twice, first for abbrev and then for the variable's fields, and joins the
// two results. Both passes get the whole object, so each one also meets the keys meant for the
// other. If both would fail, the error about abbrev is the one returned.
Result<commons::descriptors::block::LogicBlockDescriptorIO>
Reader<commons::descriptors::block::LogicBlockDescriptorIO>::read(const Value& v, const Context& c) {
    using commons::descriptors::block::LogicBlockDescriptorVariable;
    if (v.kind() != Kind::Object) return std::unexpected(invalid_type(v, c, "struct LogicBlockDescriptorIO"));
    auto abbrev = Abbrev::json_record().read(v, c);
    if (!abbrev) return std::unexpected(std::move(abbrev).error());
    auto variable = LogicBlockDescriptorVariable::json_record().read(v, c);
    if (!variable) return std::unexpected(std::move(variable).error());
    return commons::descriptors::block::LogicBlockDescriptorIO{std::move(abbrev->abbrev),
                                                               std::move(*variable)};
}

// The reverse of the reader: abbrev comes first, and the variable's members follow at the same
// level, not under a key of their own. This relies on the variable being written as an object.
Value Writer<commons::descriptors::block::LogicBlockDescriptorIO>::write(
    const commons::descriptors::block::LogicBlockDescriptorIO& terminal) {
    std::vector<Member> members{Member{"abbrev", Value::from_string(terminal.abbrev), {}}};
    Value variable = commons::json::write(terminal.variable);
    for (const Member& m : variable.members()) members.push_back(m);
    return Value::object(std::move(members));
}

// Unlike the JSON, the debug text follows the struct and shows the variable nested under its own
// name.
void Debug<commons::descriptors::block::LogicBlockDescriptorIO>::append(
    std::string& out, const commons::descriptors::block::LogicBlockDescriptorIO& terminal) {
    out += "LogicBlockDescriptorIO { abbrev: ";
    out += debug_quoted(terminal.abbrev);
    out += ", variable: ";
    commons::json::Debug<commons::descriptors::block::LogicBlockDescriptorVariable>::append(
        out, terminal.variable);
    out += " }";
}

}  // namespace commons::json
