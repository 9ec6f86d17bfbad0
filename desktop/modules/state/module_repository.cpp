/*
 * Keeps the modules in an ordered map keyed by id and changes them in place. Only add_module
 * creates entries; the other writers look the id up first, so an update that comes before its
 * module is dropped. Returned references and pointers lead into the map: changes to other entries
 * leave them valid, clear() does not.
 */
#include "desktop/modules/state/module_repository.hpp"

#include "commons/logger/log.hpp"

namespace qnly::modules::state {

const Module& ModuleRepository::add_module(Module module) {
    // Copied, not moved, so that the map key and the stored module each have the id.
    ModuleId id = module.id;
    return modules_.insert_or_assign(std::move(id), std::move(module)).first->second;
}

const Module* ModuleRepository::update(MbedModuleUpdate update, const ModuleDeleteDelta& delta) {
    auto it = modules_.find(ModuleId(update.id));
    if (it == modules_.end()) {
        QLOG_ERROR(kLogTarget, "Module does not exist in the repository: {}", update.id);
        return nullptr;
    }
    Module& module = it->second;
    // Indices the update does not name keep their values: {1: 1, 2: 2} updated with 1 = 10 becomes
    // {1: 10, 2: 2}.
    for (const auto& [index, value] : update.registers) module.registers.insert_or_assign(index, value);
    for (const auto& [index, value] : update.configs) module.configs.insert_or_assign(index, value);
    module.uptime = update.uptime;
    module.last_seen = update.last_seen;
    // Erasing an index that is not there does nothing, so a delta may name unknown ones.
    for (const std::uint32_t index : delta.registers) module.registers.erase(index);
    for (const std::uint32_t index : delta.configs) module.configs.erase(index);
    return &module;
}

const Module* ModuleRepository::update_registry_name(const ModuleId& id, std::uint32_t register_index,
                                                     std::string name) {
    auto it = modules_.find(id);
    if (it == modules_.end()) return nullptr;
    it->second.register_aliases.insert_or_assign(register_index, std::move(name));
    return &it->second;
}

void ModuleRepository::set_label(const ModuleId& id, std::string label) {
    if (auto it = modules_.find(id); it != modules_.end()) it->second.label = std::move(label);
}

void ModuleRepository::clear() { modules_.clear(); }

std::optional<Module> ModuleRepository::find(const ModuleId& id) const {
    if (auto it = modules_.find(id); it != modules_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> ModuleRepository::get_module_label(const ModuleId& id) const {
    // The label is itself optional, so an unknown id and a module without a label give the same
    // empty result.
    if (auto it = modules_.find(id); it != modules_.end()) return it->second.label;
    return std::nullopt;
}

}  // namespace qnly::modules::state
