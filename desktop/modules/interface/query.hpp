// The module query commands: what the desktop knows about modules, answered
// from the registry of the module service and from the built-in descriptors.
// None of them talks to the hub, needs the session or logs; their errors are
// plain texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commons/modules/model/module.hpp"
#include "commons/modules/model/module_type_info.hpp"
#include "commons/result/result.hpp"
#include "desktop/modules/descriptors/descriptor.hpp"
#include "desktop/modules/service/module_service.hpp"

namespace qnly::modules::interface {

using commons::error::TextResult;

using commons::modules::model::Module;
using commons::modules::model::ModuleType;
using commons::modules::model::ModuleTypeInfo;
using descriptors::ModuleDescriptor;
using descriptors::ModuleVariableDescriptor;

inline constexpr std::string_view kNoSuchDevice = "no such device";
inline constexpr std::string_view kNoSuchDescriptor = "No such module descriptor";

// The registry reads over a given service; the commands below read MODULES_SERVICE.
TextResult<Module> find_module(const service::ModuleService& service, const std::string& id);
std::vector<Module> find_modules_by(const service::ModuleService& service, ModuleType node_type);
std::vector<Module> all_modules(const service::ModuleService& service);

TextResult<Module> modules_find(const std::string& id);
std::vector<Module> modules_find_by(ModuleType node_type);
std::vector<Module> modules_find_all();

// Kinds 1 to 5 in order; the generic extension is not listed.
std::vector<ModuleTypeInfo> modules_get_types();
// The flat descriptor of the kind; kind 20 has none.
TextResult<ModuleDescriptor> modules_definition(ModuleType kind);
// The kind's register indices: its own ascending, then 255, 254, 253; none for kind 20.
std::vector<std::int64_t> modules_get_registers(ModuleType module);
// One register (never a configuration entry) of the kind's descriptor.
TextResult<ModuleVariableDescriptor> modules_register_definition(ModuleType kind, std::int64_t index);

}  // namespace qnly::modules::interface
