/*
 * Writes the values of a run as JSON text, using field tables whose value columns are overridden
 * to produce strings. Text values pass through unchanged and numbers are formatted first;
 * `to_json_text` then runs the record through its table.
 */
#include "commons/logic/block/run_results.hpp"

#include "qulang/number/number.hpp"

namespace commons::logic::block {

namespace cj = commons::json;
using cj::field;

namespace {

// A text unchanged, a number in its script text form.
std::string value_text(const VariableValue& v) {
    return v.is_text() ? v.text() : qulang::number::to_string(v.number());
}

}  // namespace

const cj::Record<VirtualIOPointerValue>& VirtualIOPointerValue::json_record() {
    // Both overrides go through `value_text`, so JSON and debug output show the same digits for a
    // number.
    static const cj::Record<VirtualIOPointerValue> record(
        "VirtualIOPointerValue",
        {
            field("pointer", &VirtualIOPointerValue::pointer),
            field("direction", &VirtualIOPointerValue::direction),
            field("value", &VirtualIOPointerValue::value)
                .write_with([](const VariableValue& v) { return cj::Value::from_string(value_text(v)); })
                .debug_with([](const VariableValue& v) { return cj::debug_quoted(value_text(v)); }),
        });
    return record;
}

std::string VirtualIOPointerValue::to_json_text() const { return cj::write_text(*this); }

const cj::Record<LogicBlockRegisterValue>& LogicBlockRegisterValue::json_record() {
    static const cj::Record<LogicBlockRegisterValue> record(
        "LogicBlockRegisterValue",
        {
            field("block_id", &LogicBlockRegisterValue::block_id),
            field("value", &LogicBlockRegisterValue::value).write_with([](const std::int64_t& v) {
                // As a string the full 64-bit range survives: JavaScript would round the plain
                // number 9007199254740993 to 9007199254740992.
                return cj::Value::from_string(std::to_string(v));
            }),
        });
    return record;
}

std::string LogicBlockRegisterValue::to_json_text() const { return cj::write_text(*this); }

}  // namespace commons::logic::block
