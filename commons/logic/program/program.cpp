/*
 * Reduces a block descriptor to the few facts a hub needs to run it and writes them as compact
 * JSON. LogicProgram::from takes the UUID text and passes each config, state, input and output
 * entry through LogicBlockDescriptorVar::from, keeping their order; to_json_text then writes the
 * result. The json_record tables tie the short JSON keys to the members, so renaming a key there
 * changes what the hub receives.
 */
#include "commons/logic/program/program.hpp"

namespace commons::logic::program {

namespace cj = commons::json;
namespace db = commons::descriptors::block;

LogicBlockDescriptorVar LogicBlockDescriptorVar::from(const db::LogicBlockDescriptorVariable& variable) {
    // The hub's runtime keeps an enumeration as its index.
    const auto kind = variable.kind == db::LogicBlockDescriptorVariableType::Enum
                          ? db::LogicBlockDescriptorVariableType::Number
                          : variable.kind;
    // The default text is copied unchanged and the list of enum values is dropped: an Enum "mode"
    // with default "1" leaves as id "mode", t "NUMBER", d "1".
    return {variable.id, std::string(db::json_text(kind)), variable.default_value};
}

const cj::Record<LogicBlockDescriptorVar>& LogicBlockDescriptorVar::json_record() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The order of the fields is the order of the keys in the text.
    static const cj::Record<LogicBlockDescriptorVar> record("LogicBlockDescriptorVar",
                                                            {
                                                                cj::field("id", &LogicBlockDescriptorVar::id),
                                                                cj::field("t", &LogicBlockDescriptorVar::t),
                                                                cj::field("d", &LogicBlockDescriptorVar::d),
                                                            });
    return record;
}

LogicProgram LogicProgram::from(const db::LogicBlockDescriptor& descriptor) {
    LogicProgram program;
    program.id = db::uuid_text(descriptor.id.uuid());
    for (const auto& v : descriptor.config) program.c.push_back(LogicBlockDescriptorVar::from(v));
    for (const auto& v : descriptor.state) program.s.push_back(LogicBlockDescriptorVar::from(v));
    // Terminals carry more than a variable; the rest is left behind here.
    for (const auto& t : descriptor.inputs) program.i.push_back(LogicBlockDescriptorVar::from(t.variable));
    for (const auto& t : descriptor.outputs) program.o.push_back(LogicBlockDescriptorVar::from(t.variable));
    return program;
}

const cj::Record<LogicProgram>& LogicProgram::json_record() {
    static const cj::Record<LogicProgram> record("LogicProgram", {
                                                                     cj::field("id", &LogicProgram::id),
                                                                     cj::field("c", &LogicProgram::c),
                                                                     cj::field("s", &LogicProgram::s),
                                                                     cj::field("i", &LogicProgram::i),
                                                                     cj::field("o", &LogicProgram::o),
                                                                 });
    return record;
}

std::string to_json_text(const LogicProgram& program) { return cj::write_text(program); }

}  // namespace commons::logic::program
