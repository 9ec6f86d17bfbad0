// The runtime state of one block, and the map of every block's state. A
// StateMap locks itself and never hands out a reference: every read copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/descriptors/varval/variable_value.hpp"
#include "commons/logic/block/block_id.hpp"
#include "qulang/number/number.hpp"

namespace commons::logic::state {

using commons::descriptors::varval::VariableValue;

class StateKey {
  public:
    enum class Kind : std::uint8_t {
        State = 0,
        Input,
        InputBlockValue,
        Output,
        OutputRegister,
        PendingCallback
    };

    static StateKey State(std::string id) { return StateKey(Kind::State, std::move(id)); }
    static StateKey Input(std::string id) { return StateKey(Kind::Input, std::move(id)); }
    static StateKey InputBlockValue() { return StateKey(Kind::InputBlockValue, {}); }
    static StateKey Output(std::string id) { return StateKey(Kind::Output, std::move(id)); }
    static StateKey OutputRegister() { return StateKey(Kind::OutputRegister, {}); }
    static StateKey PendingCallback() { return StateKey(Kind::PendingCallback, {}); }

    Kind kind() const { return kind_; }
    // The variable or terminal id; empty for the three markers.
    const std::string& id() const { return id_; }

    friend bool operator==(const StateKey&, const StateKey&) = default;

  private:
    StateKey(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
    Kind kind_;
    std::string id_;
};

struct StateKeyHash {
    std::size_t operator()(const StateKey& key) const noexcept {
        const std::size_t h = std::hash<std::string>{}(key.id());
        return h ^ (static_cast<std::size_t>(key.kind()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

using Snapshot = std::unordered_map<StateKey, VariableValue, StateKeyHash>;

// Shared: work that outlives a run (an HTTP task) holds it weakly.
class StateMap : public std::enable_shared_from_this<StateMap> {
  public:
    StateMap() = default;
    StateMap(const StateMap&) = delete;
    StateMap& operator=(const StateMap&) = delete;

    // Defaults of the state variables, inputs and outputs in that order; a
    // default that does not read by its type gives an entry without value.
    static std::unique_ptr<StateMap> from(
        const commons::descriptors::block::LogicBlockDescriptor& descriptor);

    std::optional<VariableValue> get(const StateKey& key) const;
    void put(StateKey key, VariableValue value);
    void put(StateKey key, qulang::number::Number value) { put(std::move(key), VariableValue(value)); }
    void put(StateKey key, std::int64_t value) { put(std::move(key), qulang::number::Number::Int(value)); }
    // The value that was stored, if any.
    std::optional<VariableValue> remove(const StateKey& key);
    // Copies of the entries that hold a value.
    Snapshot snapshot() const;
    // Whether the key has an entry, with or without value.
    bool contains(const StateKey& key) const;

  private:
    mutable std::shared_mutex lock_;  // guards entries_
    std::unordered_map<StateKey, std::optional<VariableValue>, StateKeyHash> entries_;
};

// Every block's map. The lock guards only the index: callers copy the shared
// pointer out and run with it, so a long run never holds this lock.
class BlockStates {
  public:
    std::shared_ptr<StateMap> find(const commons::logic::block::BlockId& id) const;
    // Inserts the map unless the block already has one; answers the block's map.
    std::shared_ptr<StateMap> insert_if_absent(const commons::logic::block::BlockId& id,
                                               std::shared_ptr<StateMap> map);
    std::size_t size() const;

  private:
    mutable std::shared_mutex lock_;  // guards maps_
    std::unordered_map<commons::logic::block::BlockId, std::shared_ptr<StateMap>> maps_;
};

}  // namespace commons::logic::state
