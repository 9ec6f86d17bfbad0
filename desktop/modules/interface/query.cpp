// Every call copies: whole modules under the registry's read lock, or a
// descriptor flattened anew; nothing is cached between calls.
#include "desktop/modules/interface/query.hpp"

#include <optional>

#include "desktop/modules/descriptors/module_descriptors.hpp"

namespace qnly::modules::interface {

namespace {

using state::ModuleRepository;

// Scans the grouped descriptors in order and flattens only the one that matches, so the result
// belongs to the caller. A kind with no entry, such as the generic extension, gives nullopt, which
// the commands below turn into kNoSuchDescriptor.
std::optional<ModuleDescriptor> flat_descriptor(ModuleType kind) {
    for (const auto& grouped : *descriptors::MODULE_DESCRIPTORS)
        if (grouped.kind == kind) return grouped.flatten();
    return std::nullopt;
}

// These lists are written by hand and must agree with the descriptors: for each described kind,
// its registers below 253 in descriptor order, then 255, 254, 253. A register added to a
// descriptor has to be added here at the same place, or the two commands disagree.
std::vector<std::int64_t> register_list(ModuleType kind) {
    switch (kind) {
        case ModuleType::QHub: return {0, 1, 2, 3, 4, 5, 6, 255, 254, 253};
        case ModuleType::RelayHp:
            return {0, 1, 2, 3, 4, 12, 13, 22, 24, 32, 34, 42, 44, 52, 54, 100, 101, 102, 103, 255, 254, 253};
        case ModuleType::RelayLp:
            return {0,  1,   2,   3,   4,   12,  13,  22,  24,  32,  33,  42, 44, 60,
                    61, 62,  63,  64,  65,  66,  67,  70,  71,  72,  73,  74, 75, 76,
                    77, 100, 101, 102, 103, 104, 105, 106, 107, 255, 254, 253};
        // The three runs give 7 + 60 + 60 entries, and the closing three make 130. The gaps
        // matter: position 7 holds 10, not 7.
        case ModuleType::OneWire: {
            std::vector<std::int64_t> out;
            for (std::int64_t i = 0; i <= 6; ++i) out.push_back(i);
            for (std::int64_t i = 10; i <= 69; ++i) out.push_back(i);
            for (std::int64_t i = 110; i <= 169; ++i) out.push_back(i);
            out.insert(out.end(), {255, 254, 253});
            return out;
        }
        case ModuleType::AnalogInput: return {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 255, 254, 253};
        case ModuleType::GenericExt: return {};
    }
    // Reached only by a value outside the enumeration, which gets the same empty list as the
    // generic extension.
    return {};
}

}  // namespace

TextResult<Module> find_module(const service::ModuleService& service, const std::string& id) {
    auto found = service.read_registry([&](const ModuleRepository& repo) { return repo.find(id); });
    if (!found) return std::unexpected(std::string(kNoSuchDevice));
    // `found` is this call's own copy, so moving out of it takes nothing from the registry.
    return std::move(*found);
}

// No match gives an empty vector, not an error. The modules come in the registry's own iteration
// order, so callers that need a fixed order must sort.
std::vector<Module> find_modules_by(const service::ModuleService& service, ModuleType node_type) {
    return service.read_registry([&](const ModuleRepository& repo) {
        std::vector<Module> out;
        repo.for_each([&](const Module& m) {
            if (m.ntype == node_type) out.push_back(m);
        });
        return out;
    });
}

std::vector<Module> all_modules(const service::ModuleService& service) {
    return service.read_registry([](const ModuleRepository& repo) {
        std::vector<Module> out;
        // Size and iteration fall under the same read lock, so the reserved room fits what is
        // copied.
        out.reserve(repo.size());
        repo.for_each([&](const Module& m) { out.push_back(m); });
        return out;
    });
}

TextResult<Module> modules_find(const std::string& id) { return find_module(*service::MODULES_SERVICE, id); }

std::vector<Module> modules_find_by(ModuleType node_type) {
    return find_modules_by(*service::MODULES_SERVICE, node_type);
}

std::vector<Module> modules_find_all() { return all_modules(*service::MODULES_SERVICE); }

std::vector<ModuleTypeInfo> modules_get_types() {
    std::vector<ModuleTypeInfo> out;
    // A kind missing from this list is not reported, even if it has a descriptor.
    for (ModuleType kind : {ModuleType::QHub, ModuleType::RelayHp, ModuleType::RelayLp, ModuleType::OneWire,
                            ModuleType::AnalogInput})
        out.push_back(ModuleTypeInfo::from(kind));
    return out;
}

TextResult<ModuleDescriptor> modules_definition(ModuleType kind) {
    auto flat = flat_descriptor(kind);
    if (!flat) return std::unexpected(std::string(kNoSuchDescriptor));
    return std::move(*flat);
}

std::vector<std::int64_t> modules_get_registers(ModuleType module) { return register_list(module); }

TextResult<ModuleVariableDescriptor> modules_register_definition(ModuleType kind, std::int64_t index) {
    auto flat = flat_descriptor(kind);
    if (flat)
        for (auto& entry : flat->registers)
            if (entry.index == index) return std::move(entry);
    return std::unexpected(std::string(kNoSuchDescriptor));
}

}  // namespace qnly::modules::interface
