// The display name and product id of each module kind, for the UI's list of
// kinds. Built from the kind alone; never fails.
#pragma once

#include <string>

#include "commons/json/record.hpp"
#include "commons/modules/model/module_id.hpp"

namespace commons::modules::model {

struct ModuleTypeInfo {
    ModuleType t = ModuleType::QHub;
    std::string name;  // "Hub", "Relay", ...
    std::string id;    // product id: "HUB-A-D-1", ...

    static ModuleTypeInfo from(ModuleType type);
    // {"t", "name", "id"} in this order.
    static const commons::json::Record<ModuleTypeInfo>& json_record();
    friend bool operator==(const ModuleTypeInfo&, const ModuleTypeInfo&) = default;
};

}  // namespace commons::modules::model
