// Every block type that can be placed in logic: its descriptor with its script
// compiled once at load time. Not locked itself: the one instance lives in a
// `SharedLogicBlockDescriptorsRepository`, whose lock callers take (registry
// first, configuration second).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::repo::descriptors {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorId;

inline constexpr std::string_view kLogTarget = "commons::logic::repo::descriptors";

struct Script {
    std::string source;
    std::vector<std::uint8_t> image;

    friend bool operator==(const Script&, const Script&) = default;
};

struct Entry {
    LogicBlockDescriptor descriptor;
    Script script;
    bool local = false;
};

struct IdHash {
    std::size_t operator()(const LogicBlockDescriptorId& id) const noexcept;
};

class LogicBlockDescriptorsRepository {
  public:
    using Map = std::unordered_map<LogicBlockDescriptorId, Entry, IdHash>;

    explicit LogicBlockDescriptorsRepository(std::shared_ptr<commons::config::SharedConfig> config);

    // Empties the registry, local entries included, and loads the library.
    void init();
    // Adds the blocks of a local blocks root as local entries.
    void update(const std::filesystem::path& root);
    // Stores a local entry; "Error compiling script [id]" when it does not compile.
    commons::error::Result<void> add(LogicBlockDescriptor descriptor, std::string source);

    // Deep copies, valid after the lock is released.
    std::optional<std::pair<LogicBlockDescriptor, Script>> get(const LogicBlockDescriptorId& id) const;
    // The stored entry; valid while the caller holds the lock.
    const Entry* find(const LogicBlockDescriptorId& id) const;

    Map::const_iterator begin() const { return entries_.begin(); }
    Map::const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }

  private:
    // Loads, counts and compiles one root; the entries that compiled, in load order.
    std::vector<Entry> load(const std::filesystem::path& root, bool local) const;

    std::shared_ptr<commons::config::SharedConfig> config_;
    Map entries_;
};

// The registry as the process shares it.
struct SharedLogicBlockDescriptorsRepository {
    explicit SharedLogicBlockDescriptorsRepository(std::shared_ptr<commons::config::SharedConfig> config)
        : repository(std::move(config)) {}

    mutable std::shared_mutex lock;  // guards repository
    LogicBlockDescriptorsRepository repository;
};

}  // namespace commons::logic::repo::descriptors
