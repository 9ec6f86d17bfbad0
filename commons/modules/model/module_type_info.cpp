/*
 * Turns a module kind into its fixed display name and product id, and writes such a row as JSON.
 * The switch supplies the texts and the field table the key order, so a new kind needs a new case
 * while the table stays as it is.
 */
#include "commons/modules/model/module_type_info.hpp"

namespace commons::modules::model {

namespace json = commons::json;

ModuleTypeInfo ModuleTypeInfo::from(ModuleType type) {
    switch (type) {
        case ModuleType::QHub: return {type, "Hub", "HUB-A-D-1"};
        case ModuleType::RelayHp: return {type, "Relay", "REL-A-D-1"};
        // The display name may differ from the enumerator: the debug text of this kind is
        // "RelayLp".
        case ModuleType::RelayLp: return {type, "I/O", "IO-A-D-1"};
        case ModuleType::OneWire: return {type, "1-Wire", "1W-A-D-1"};
        case ModuleType::AnalogInput: return {type, "Analog In", "AIN-A-D-1"};
        case ModuleType::GenericExt: return {type, "GenericExt", "GEN-A-D-1"};
    }
    // A kind cast from some other number ends here and keeps that number, with both texts empty.
    return {type, "", ""};
}

const json::Record<ModuleTypeInfo>& ModuleTypeInfo::json_record() {
    static const json::Record<ModuleTypeInfo> record("ModuleTypeInfo",
                                                     {
                                                         json::field("t", &ModuleTypeInfo::t),
                                                         json::field("name", &ModuleTypeInfo::name),
                                                         json::field("id", &ModuleTypeInfo::id),
                                                     });
    return record;
}

}  // namespace commons::modules::model
