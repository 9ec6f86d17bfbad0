// The modules of the connected hub, at most one per id, as the hub session
// reports them. Not locked itself: the caller holds the registry lock of the
// module service for as long as it uses a returned view.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commons/modules/model/module.hpp"

namespace qnly::modules::state {

using commons::modules::model::Module;
using commons::modules::model::ModuleDeleteDelta;
using commons::modules::model::ModuleId;
using commons::qhub::mbed::module::MbedModuleUpdate;

inline constexpr std::string_view kLogTarget = "qnly::modules::state";

class ModuleRepository {
  public:
    // Write lock. Replaces any module with the same id whole; nothing is merged.
    const Module& add_module(Module module);
    // Write lock. Sets the update's values, then its uptime and last-seen
    // time, then removes the delta's indices, so an index both set and
    // removed ends removed. An unknown id is logged ("Module does not exist
    // in the repository: {id}") and gives null.
    const Module* update(MbedModuleUpdate update, const ModuleDeleteDelta& delta);
    // Write lock. Sets (or replaces) one register's alias, empty ones too;
    // an unknown id gives null and logs nothing.
    const Module* update_registry_name(const ModuleId& id, std::uint32_t register_index, std::string name);
    // Write lock. An unknown id is ignored.
    void set_label(const ModuleId& id, std::string label);
    // Write lock.
    void clear();

    // Read lock for all below; copies leave the registry.
    std::optional<Module> find(const ModuleId& id) const;
    std::optional<std::string> get_module_label(const ModuleId& id) const;
    template <class F>
    void for_each(F&& visit) const {
        for (const auto& [id, module] : modules_) visit(module);
    }
    std::size_t size() const { return modules_.size(); }

  private:
    std::map<ModuleId, Module> modules_;
};

}  // namespace qnly::modules::state
