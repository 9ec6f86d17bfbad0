/*
 * Builds a block's runtime state from its descriptor and keeps the index that maps block ids to
 * those states. Building seeds one entry per declared variable, with or without a value, and later
 * reads and writes work on the same table. Reads take the lock shared and changes take it
 * exclusively, in both classes. The index has its own lock, so work on one block's state does not
 * hold up lookups of another.
 */
#include "commons/logic/state/state_map.hpp"

#include <mutex>

namespace commons::logic::state {

namespace {

// Text that does not convert to the variable's kind becomes an empty optional instead of an error,
// so one bad default does not stop the block's map from being built.
std::optional<VariableValue> default_of(
    const commons::descriptors::block::LogicBlockDescriptorVariable& variable) {
    auto value = VariableValue::from_text(variable.default_value, variable.kind);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

std::unique_ptr<StateMap> StateMap::from(
    const commons::descriptors::block::LogicBlockDescriptor& descriptor) {
    using commons::descriptors::block::LogicBlockIOType;
    using commons::descriptors::block::LogicBlockType;
    auto map = std::make_unique<StateMap>();
    auto& entries = map->entries_;
    // A later entry under the same key wins.
    for (const auto& v : descriptor.state) entries.insert_or_assign(StateKey::State(v.id), default_of(v));
    for (const auto& t : descriptor.inputs)
        entries.insert_or_assign(StateKey::Input(t.variable.id), default_of(t.variable));
    for (const auto& t : descriptor.outputs)
        entries.insert_or_assign(StateKey::Output(t.variable.id), default_of(t.variable));
    // A marker starts without a value, so contains() answers true while get() answers nothing. An
    // unset io_type never equals Register and adds no marker.
    if (descriptor.io_type == LogicBlockIOType::Register) {
        if (descriptor.group == LogicBlockType::Input)
            entries.insert_or_assign(StateKey::InputBlockValue(), std::nullopt);
        else if (descriptor.group == LogicBlockType::Output)
            entries.insert_or_assign(StateKey::OutputRegister(), std::nullopt);
    }
    return map;
}

std::optional<VariableValue> StateMap::get(const StateKey& key) const {
    std::shared_lock guard(lock_);
    const auto it = entries_.find(key);
    // A missing key and an entry without value give the same answer here; contains() tells them
    // apart.
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void StateMap::put(StateKey key, VariableValue value) {
    std::unique_lock guard(lock_);
    entries_.insert_or_assign(std::move(key), std::optional<VariableValue>(std::move(value)));
}

std::optional<VariableValue> StateMap::remove(const StateKey& key) {
    std::unique_lock guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<VariableValue> out = std::move(it->second);
    entries_.erase(it);
    return out;
}

Snapshot StateMap::snapshot() const {
    std::shared_lock guard(lock_);
    Snapshot out;
    for (const auto& [key, value] : entries_)
        if (value) out.emplace(key, *value);
    return out;
}

bool StateMap::contains(const StateKey& key) const {
    std::shared_lock guard(lock_);
    return entries_.contains(key);
}

std::shared_ptr<StateMap> BlockStates::find(const commons::logic::block::BlockId& id) const {
    std::shared_lock guard(lock_);
    const auto it = maps_.find(id);
    return it == maps_.end() ? nullptr : it->second;
}

std::shared_ptr<StateMap> BlockStates::insert_if_absent(const commons::logic::block::BlockId& id,
                                                        std::shared_ptr<StateMap> map) {
    std::unique_lock guard(lock_);
    // try_emplace leaves an existing entry alone, so callers racing on one id all get the pointer
    // that went in first.
    return maps_.try_emplace(id, std::move(map)).first->second;
}

std::size_t BlockStates::size() const {
    std::shared_lock guard(lock_);
    return maps_.size();
}

}  // namespace commons::logic::state
