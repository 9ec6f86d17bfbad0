// The descriptor table, group by group in the order the UI relies on: the
// common head of every kind first, then the kind's own registers, then its
// configuration entries.
#include "desktop/modules/descriptors/module_descriptors.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

namespace qnly::modules::descriptors {

namespace {

using commons::modules::model::ModuleType;
using F = ValueFormat;
using U = ValueUnit;
using Group = ModuleVariableDescriptorGrouped;
using Bound = std::optional<std::int64_t>;

// The lists go into the metadata in this order and are written in it, so RWD reaches the wire as
// [0,1,2]. Read stays first in all four, which the tests check on the flattened entries.
constexpr std::array R = {AccessMode::Read};
constexpr std::array RW = {AccessMode::Read, AccessMode::Write};
constexpr std::array RD = {AccessMode::Read, AccessMode::Delete};
constexpr std::array RWD = {AccessMode::Read, AccessMode::Write, AccessMode::Delete};
constexpr bool kGraph = true;
constexpr bool kNoGraph = false;

// Copies the access list into the metadata, so the groups own theirs and the constexpr arrays
// above are only patterns. An empty bound means no limit and is written as null, which differs
// from a bound of 0. The last two braces leave the visibility rule and the enum texts unset;
// input_output fills them in on the finished group.
Group group(std::vector<std::int64_t> indices, F format, U unit, std::span<const AccessMode> access,
            Bound min, Bound max, bool graph) {
    return Group{std::move(indices),
                 ModuleVariableDescriptorMetadata{
                     unit, {access.begin(), access.end()}, format, min, max, graph, {}, {}}};
}

// Both ends are included: range(60, 67) gives eight indices, and a first above last gives an empty
// list.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// bus_a + 3n for n = 0..19, then bus_b + 3n.
std::vector<std::int64_t> two_buses(std::int64_t bus_a, std::int64_t bus_b) {
    std::vector<std::int64_t> out;
    // The bus is the outer loop, so two_buses(10, 110) gives 10, 13, ..., 67 and then 110, 113,
    // ..., 167. Calls whose starts lie one apart interleave without sharing an index.
    for (std::int64_t start : {bus_a, bus_b})
        for (std::int64_t n = 0; n < 20; ++n) out.push_back(start + 3 * n);
    return out;
}

// Puts the four head groups, six entries in all, before the kind's own. The own groups must stay
// clear of 0 to 2 and 253 to 255, since an index may occur once per list after flattening.
std::vector<Group> registers_after_head(std::initializer_list<Group> own) {
    std::vector<Group> out = {
        group({255}, F::Decimal, U::Percentage, R, 0, 100, kGraph),     // processor load
        group({254}, F::UnsignedInteger, U::Bytes, R, {}, {}, kGraph),  // heap size
        group({253}, F::Date, U::None, R, {}, {}, kNoGraph),            // module time
        group({0, 1, 2}, F::Bool, U::None, R, 0, 1, kNoGraph),          // status lights
    };
    out.insert(out.end(), own);
    return out;
}

// Registers and configuration entries are numbered apart: index 0 is a status light in the first
// list and static addressing in the second. The Bool configuration entries 0 and 5 carry no
// bounds, unlike the Bool registers, and the tests hold them to that.
ModuleDescriptorGrouped hub() {
    return {ModuleType::QHub,
            registers_after_head({
                group({3}, F::Decimal, U::Volt, R, {}, {}, kGraph),     // supply voltage
                group({4}, F::Decimal, U::Celsius, R, {}, {}, kGraph),  // temperature
                group({5}, F::Bool, U::None, R, 0, 1, kNoGraph),        // memory card present
                group({6}, F::IPv4, U::None, R, {}, {}, kNoGraph),      // current address
            }),
            {
                group({0}, F::Bool, U::None, RW, {}, {}, kNoGraph),         // static addressing
                group({1, 2, 3}, F::IPv4, U::None, RWD, {}, {}, kNoGraph),  // address, mask, gateway
                group({4}, F::TimeZone, U::None, RWD, {}, {}, kNoGraph),    // time zone
                group({5}, F::Bool, U::None, RW, {}, {}, kNoGraph),         // cloud connection
                group({6, 7}, F::IPv4, U::None, RWD, {}, {}, kNoGraph),     // name servers
                group({8}, F::Date, U::None, R, {}, {}, kNoGraph),          // last deployment
            }};
}

// The four relays lie ten apart, so the second one has its current at 32, its power at 34 and its
// state at 101. Decimal counts thousandths of the unit, so a line voltage of 230 V reads 230000 in
// register 12, the same number as 230 V in millivolts in configuration entry 10, whose limit of
// 400000 is 400 V.
ModuleDescriptorGrouped relay() {
    return {ModuleType::RelayHp,
            registers_after_head({
                group({3}, F::Decimal, U::Volt, R, {}, {}, kGraph),
                group({4}, F::Decimal, U::Celsius, R, {}, {}, kGraph),
                group({12}, F::Decimal, U::Volt, R, {}, {}, kGraph),                // line voltage
                group({13}, F::Integer, U::Hertz, R, {}, {}, kGraph),               // line frequency
                group({22, 32, 42, 52}, F::Decimal, U::Amper, R, {}, {}, kGraph),   // relay currents
                group({24, 34, 44, 54}, F::Integer, U::Watt, R, {}, {}, kGraph),    // relay power
                group({100, 101, 102, 103}, F::Bool, U::None, RW, 0, 1, kNoGraph),  // relay states
            }),
            {
                group({10}, F::UnsignedInteger, U::MilliVolt, RW, 0, 400000,
                      kNoGraph),  // line voltage setting
            }};
}

// Three groups are built as locals first because group() has no parameters for a visibility rule
// or enum texts. They must be complete before the return statement, which copies them into the
// lists.
ModuleDescriptorGrouped input_output() {
    auto inputs = group(range(60, 67), F::Bool, U::None, R, 0, 1, kNoGraph);  // digital input states
    // The offset leads from a register to the mode entry of the same input: 60 - 40 = 20, up to 67
    // - 40 = 27. The value 0 is the digital input mode, so moving either range means changing the
    // offset too.
    inputs.metadata.visible_when = VisibleWhen{-40, {0}};
    auto counters = group(range(70, 77), F::UnsignedInteger, U::MilliHertz, R, 0, {},
                          kGraph);  // input frequencies
    // Reaches the same mode entries from ten higher, 70 - 50 = 20 up to 77 - 50 = 27, but asks for
    // mode 1. An input's state and its frequency are therefore tied to opposite values of one
    // entry.
    counters.metadata.visible_when = VisibleWhen{-50, {1}};
    auto modes = group(range(20, 27), F::Enum, U::None, RW, 0, 1, kNoGraph);  // input operation modes
    // A text's position is the value it stands for: 0 for the digital input, 1 for the frequency
    // counter. Reordering them would break the visibility rules above, and adding one needs a
    // higher maximum than 1.
    modes.metadata.enum_values = std::vector<std::string>{"hardware.input_mode.digital_input",
                                                          "hardware.input_mode.frequency_counter"};
    return {
        ModuleType::RelayLp,
        registers_after_head({
            group({3}, F::Decimal, U::Volt, R, {}, {}, kGraph),
            group({4}, F::Decimal, U::Celsius, R, {}, {}, kGraph),
            group({12, 32}, F::Decimal, U::Volt, R, {}, {}, kGraph),   // relay group voltages
            group({13, 33}, F::Integer, U::Hertz, R, {}, {}, kGraph),  // relay group frequencies
            group({22, 42}, F::Decimal, U::Amper, R, {}, {}, kGraph),  // relay group currents
            group({24, 44}, F::Integer, U::Watt, R, {}, {}, kGraph),   // relay group power
            inputs, counters, group(range(100, 107), F::Bool, U::None, RW, 0, 1, kNoGraph),  // relay states
        }),
        {
            group({10, 11}, F::UnsignedInteger, U::MilliVolt, RW, 0, 400000,
                  kNoGraph),  // line voltage settings
            modes,
        }};
}

// A sensor takes three neighbouring registers. Sensor n of bus A has its id at 10 + 3n, its family
// code at 11 + 3n and its reading at 12 + 3n; bus B starts at 110 instead. Twenty sensors thus
// fill 10 to 69 and 110 to 169. In the configuration, 20 to 39 belong to bus A and 40 to 59 to bus
// B, and these can be read or deleted but not written.
ModuleDescriptorGrouped one_wire() {
    return {ModuleType::OneWire,
            registers_after_head({
                group({3, 4, 5, 6}, F::Decimal, U::Volt, R, {}, {}, kGraph),  // supply and bus voltages
                group(two_buses(10, 110), F::UnsignedHex, U::None, R, {}, {}, kNoGraph),  // sensor ids
                group(two_buses(11, 111), F::UnsignedHex, U::None, R, {}, {},
                      kNoGraph),                                                       // family codes
                group(two_buses(12, 112), F::Decimal, U::Celsius, R, {}, {}, kGraph),  // readings
            }),
            {
                group({18, 19}, F::Bool, U::None, RW, 0, 1, kNoGraph),  // parasite power
                group(range(20, 59), F::UnsignedHex, U::None, RD, {}, {},
                      kNoGraph),  // sensors of bus A, then B
            }};
}

// This kind has no configuration entries; its empty list is still written out as "configs":[].
ModuleDescriptorGrouped analog_input() {
    return {ModuleType::AnalogInput,
            registers_after_head({
                group({3}, F::Decimal, U::Volt, R, {}, {}, kGraph),
                group({10, 11, 12, 13}, F::Decimal, U::Volt, R, {}, {}, kGraph),  // 0-10 V inputs
                group({20, 21, 22, 23}, F::Decimal, U::MilliAmper, R, {}, {},
                      kGraph),  // 0-20 mA inputs
            }),
            {}};
}

// The order of the calls is the order of the table, which the tests compare position by position.
const std::vector<ModuleDescriptorGrouped>* build() {
    return new const std::vector<ModuleDescriptorGrouped>{hub(), relay(), input_output(), one_wire(),
                                                          analog_input()};
}

}  // namespace

// constinit makes the holder ready at compile time with just the address of build, so other static
// initialisers can use it whatever order the translation units start in.
constinit const commons::concurrency::Lazy<const std::vector<ModuleDescriptorGrouped>> MODULE_DESCRIPTORS{
    &build};

}  // namespace qnly::modules::descriptors
