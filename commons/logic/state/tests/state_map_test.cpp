// Building a block's map from its descriptor, and the map's reads and writes.
#include "commons/logic/state/state_map.hpp"

#include <gtest/gtest.h>

namespace {

using namespace commons::logic::state;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using qulang::number::Number;
using T = LogicBlockDescriptorVariableType;

// Builds a variable from just the three fields that StateMap::from reads: the id makes the key,
// and the default text is read by the kind.
LogicBlockDescriptorVariable var(std::string id, T kind, std::string def) {
    LogicBlockDescriptorVariable v;
    v.id = std::move(id);
    v.kind = kind;
    v.default_value = std::move(def);
    return v;
}

// A descriptor with no variables, so a map built from it holds at most a register marker until a
// test fills in the lists.
LogicBlockDescriptor descriptor(LogicBlockType group, std::optional<LogicBlockIOType> io) {
    LogicBlockDescriptor d;
    d.group = group;
    d.io_type = io;
    return d;
}

VariableValue num(std::int64_t n) { return VariableValue(Number::Int(n)); }

// The input's default "abc" is no number, while the other three defaults read by their type. The
// key must still exist, which is why both get and contains are checked for it.
TEST(StateMapFrom, DefaultsByTypeAndUnparsableDefaultsKeptWithoutValue) {
    auto d = descriptor(LogicBlockType::Process, std::nullopt);
    d.state = {var("count", T::Number, "7"), var("label", T::String, "hi")};
    d.inputs = {LogicBlockDescriptorIO{"A", var("a", T::Number, "abc")}};
    d.outputs = {LogicBlockDescriptorIO{"Q", var("q", T::Boolean, "true")}};
    auto map = StateMap::from(d);

    EXPECT_EQ(map->get(StateKey::State("count")), num(7));
    EXPECT_EQ(map->get(StateKey::State("label")), VariableValue(std::string("hi")));
    EXPECT_EQ(map->get(StateKey::Input("a")), std::nullopt);
    EXPECT_TRUE(map->contains(StateKey::Input("a")));
    EXPECT_EQ(map->get(StateKey::Output("q")), VariableValue(Number::Bool(true)));

    const auto snap = map->snapshot();
    // Four entries exist, but the input has no value, so the snapshot holds three.
    EXPECT_EQ(snap.size(), 3u);
    EXPECT_FALSE(snap.contains(StateKey::Input("a")));
}

// A marker needs both the Register io type and a matching group. The table breaks one condition at
// a time: Process with Register, Input with other io types, and Output with no io type at all.
TEST(StateMapFrom, MarkersOnlyForRegisterBoundInputsAndOutputs) {
    struct Case {
        LogicBlockType group;
        std::optional<LogicBlockIOType> io;
        bool input_marker;
        bool output_marker;
    };
    const Case cases[] = {
        {LogicBlockType::Input, LogicBlockIOType::Register, true, false},
        {LogicBlockType::Output, LogicBlockIOType::Register, false, true},
        {LogicBlockType::Process, LogicBlockIOType::Register, false, false},
        {LogicBlockType::Input, LogicBlockIOType::Scheduler, false, false},
        {LogicBlockType::Input, LogicBlockIOType::Constant, false, false},
        {LogicBlockType::Input, LogicBlockIOType::OperationMode, false, false},
        {LogicBlockType::Output, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        auto map = StateMap::from(descriptor(c.group, c.io));
        // The trace shows only the group number, so a failure in one of the Input rows does not
        // tell by itself which io type was used.
        SCOPED_TRACE(static_cast<int>(c.group));
        EXPECT_EQ(map->contains(StateKey::InputBlockValue()), c.input_marker);
        EXPECT_EQ(map->contains(StateKey::OutputRegister()), c.output_marker);
        // The markers carry no value until a stage writes one.
        EXPECT_TRUE(map->snapshot().empty());
    }
}

// Terminals A and B both use variable id "a". Keys are made from the variable id and not from the
// terminal name, so both write the same entry and B's default of 2 remains.
TEST(StateMapFrom, LaterEntryUnderTheSameKeyWins) {
    auto d = descriptor(LogicBlockType::Process, std::nullopt);
    d.inputs = {LogicBlockDescriptorIO{"A", var("a", T::Number, "1")},
                LogicBlockDescriptorIO{"B", var("a", T::Number, "2")}};
    EXPECT_EQ(StateMap::from(d)->get(StateKey::Input("a")), num(2));
}

// One id is stored under three kinds. The kind is part of the key, so no put replaces another and
// the snapshot counts three entries.
TEST(StateMap, KeysOfDifferentVariantsAreIndependent) {
    StateMap map;
    map.put(StateKey::Input("a"), std::int64_t{1});
    map.put(StateKey::Output("a"), std::int64_t{2});
    map.put(StateKey::State("a"), VariableValue(std::string("three")));
    EXPECT_EQ(map.get(StateKey::Input("a")), num(1));
    EXPECT_EQ(map.get(StateKey::Output("a")), num(2));
    EXPECT_EQ(map.get(StateKey::State("a")), VariableValue(std::string("three")));
    EXPECT_EQ(map.snapshot().size(), 3u);
    EXPECT_NE(StateKey::Input("a"), StateKey::Output("a"));
    // Equal ids give the same string hash, so only the kind can separate the two results. Input
    // adds 1 and Output adds 3 to otherwise equal sums, and the XOR with the same hash keeps them
    // different.
    EXPECT_NE(StateKeyHash{}(StateKey::Input("a")), StateKeyHash{}(StateKey::Output("a")));
}

TEST(StateMap, PutInsertsOrReplacesAndRemoveAnswersTheOldValue) {
    StateMap map;
    map.put(StateKey::State("x"), Number::Float(1.5));
    EXPECT_EQ(map.get(StateKey::State("x")), VariableValue(Number::Float(1.5)));
    // Replaces a float with an integer under the same key: an entry is not tied to the type it
    // first held.
    map.put(StateKey::State("x"), std::int64_t{4});
    EXPECT_EQ(map.get(StateKey::State("x")), num(4));

    // Removing an absent key answers nothing and leaves the other entry in place, as the count of
    // one shows.
    EXPECT_EQ(map.remove(StateKey::PendingCallback()), std::nullopt);
    EXPECT_EQ(map.snapshot().size(), 1u);
    map.put(StateKey::PendingCallback(), std::int64_t{9});
    EXPECT_EQ(map.remove(StateKey::PendingCallback()), num(9));
    EXPECT_FALSE(map.contains(StateKey::PendingCallback()));
}

// The empty answer alone could also mean that the key was never there, so the contains check is
// what proves that the marker entry was erased.
TEST(StateMap, RemovingAnEntryWithoutValueAnswersNothingAndDropsIt) {
    auto d = descriptor(LogicBlockType::Input, LogicBlockIOType::Register);
    auto map = StateMap::from(d);
    EXPECT_EQ(map->remove(StateKey::InputBlockValue()), std::nullopt);
    EXPECT_FALSE(map->contains(StateKey::InputBlockValue()));
}

TEST(BlockStates, InsertKeepsTheFirstMap) {
    BlockStates states;
    const commons::logic::block::BlockId id{"b"};
    EXPECT_EQ(states.find(id), nullptr);
    auto first = std::make_shared<StateMap>();
    EXPECT_EQ(states.insert_if_absent(id, first), first);
    // The second map is a different object, yet the answer is the first pointer and the size stays
    // at one. Shared pointers compare by address, so this checks identity and not equal contents.
    EXPECT_EQ(states.insert_if_absent(id, std::make_shared<StateMap>()), first);
    EXPECT_EQ(states.find(id), first);
    EXPECT_EQ(states.size(), 1u);
}

}  // namespace
