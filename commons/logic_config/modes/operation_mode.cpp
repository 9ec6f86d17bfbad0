/*
 * Ties an operation mode's fields to the short JSON keys "i" and "n", and reads a response body
 * into a list of modes.
 */
#include "commons/logic_config/modes/operation_mode.hpp"

namespace commons::logic_config::modes {

namespace json = commons::json;

// Built on the first call and then shared; the returned reference stays valid until static objects
// are destroyed.
const json::Record<OperationMode>& OperationMode::json_record() {
    static const json::Record<OperationMode> record(
        "OperationMode", {
                             json::field("i", &OperationMode::id).debug_as("id"),
                             json::field("n", &OperationMode::name).debug_as("name"),
                         });
    return record;
}

commons::error::Result<std::vector<OperationMode>> read_operation_modes(std::string_view body) {
    return json::read_text<std::vector<OperationMode>>(body);
}

}  // namespace commons::logic_config::modes
