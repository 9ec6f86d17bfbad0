/*
 * Checks the built-in descriptor table in its grouped form, its flattened form and its JSON text,
 * and then the reading, writing and naming of ValueFormat. Most table tests go through flat(),
 * which looks up a kind and flattens it, and then pick entries by index with entry(). The expected
 * numbers and texts are written out here, so a change to the table has to be matched by hand. The
 * table is shared by all tests in the process and is only read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/modules/descriptors/module_descriptors.hpp"

namespace {

namespace json = commons::json;
namespace d = qnly::modules::descriptors;
using commons::modules::model::ModuleType;

// Returns a reference into the shared table. An absent kind is recorded as a failure and the first
// kind is returned in its place, so the caller still has a valid object to go on with.
const d::ModuleDescriptorGrouped& grouped(ModuleType kind) {
    for (const auto& g : *d::MODULE_DESCRIPTORS)
        if (g.kind == kind) return g;
    ADD_FAILURE() << "no descriptor";
    return d::MODULE_DESCRIPTORS->front();
}

d::ModuleDescriptor flat(ModuleType kind) { return grouped(kind).flatten(); }

// Searches by index, not by position, and returns a reference into the given list, which must
// outlive it and hold at least one entry. A missing index fails the test and yields the first
// entry.
const d::ModuleVariableDescriptor& entry(const std::vector<d::ModuleVariableDescriptor>& list,
                                         std::int64_t index) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.index == index; });
    EXPECT_NE(it, list.end()) << index;
    return it == list.end() ? list.front() : *it;
}

std::vector<std::int64_t> indices(const std::vector<d::ModuleVariableDescriptor>& list) {
    std::vector<std::int64_t> out;
    for (const auto& e : list) out.push_back(e.index);
    return out;
}

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

TEST(ModuleDescriptors, KindsOneToFiveInOrderWithTheirGroupAndEntryCounts) {
    struct Counts {
        ModuleType kind;
        std::size_t register_groups, config_groups, registers, configs;
    };
    // Groups are counted before flattening, entries after it. For QHub the head gives 4 groups
    // with 6 entries and its own registers add 4 groups of one, hence 8 and 10; its six
    // configuration groups hold 1 + 3 + 1 + 1 + 2 + 1 = 9 entries.
    const Counts expected[] = {
        {ModuleType::QHub, 8, 6, 10, 9},        {ModuleType::RelayHp, 11, 1, 22, 1},
        {ModuleType::RelayLp, 13, 2, 40, 10},   {ModuleType::OneWire, 8, 2, 130, 42},
        {ModuleType::AnalogInput, 7, 0, 15, 0},
    };
    const auto& table = *d::MODULE_DESCRIPTORS;
    // Has to stop the test on a mismatch, because the loop uses the table's positions to index the
    // expected array.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& c = expected[i];
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(table[i].kind, c.kind);
        EXPECT_EQ(table[i].registers.size(), c.register_groups);
        EXPECT_EQ(table[i].configs.size(), c.config_groups);
        const auto f = table[i].flatten();
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.registers.size(), c.registers);
        EXPECT_EQ(f.configs.size(), c.configs);
        // Ascending, no index twice, and every entry may at least be read.
        for (const auto* list : {&f.registers, &f.configs}) {
            auto idx = indices(*list);
            EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
            // is_sorted accepts equal neighbours, so a repeated index shows up only as a set
            // smaller than the list.
            EXPECT_EQ(std::set<std::int64_t>(idx.begin(), idx.end()).size(), idx.size());
            for (const auto& e : *list) {
                // Ends the test here if the list is empty, since front() on an empty vector is
                // undefined.
                ASSERT_FALSE(e.metadata.access_mode.empty()) << e.index;
                EXPECT_EQ(e.metadata.access_mode.front(), d::AccessMode::Read) << e.index;
            }
        }
        // The common head of every kind.
        const std::vector<std::int64_t> head[] = {{255}, {254}, {253}, {0, 1, 2}};
        // Compares the grouped table and not f, where sorting has already moved 0, 1 and 2 to the
        // front.
        for (std::size_t g = 0; g < std::size(head); ++g) EXPECT_EQ(table[i].registers[g].indices, head[g]);
    }
}

TEST(ModuleDescriptors, FlatteningSortsBySignedIndexAndLeavesTheTableAlone) {
    EXPECT_EQ(indices(flat(ModuleType::QHub).registers),
              (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 253, 254, 255}));
    // The line above has just flattened this kind; the grouped list must still begin with 255.
    EXPECT_EQ(grouped(ModuleType::QHub).registers.front().indices, std::vector<std::int64_t>{255});

    // A hand-made descriptor with negative indices and two groups whose ranges overlap, neither of
    // which the built-in table has in its registers for this check. Compared as unsigned numbers,
    // -7 and -1 would sort last instead of first.
    d::ModuleDescriptorGrouped g;
    g.kind = ModuleType::GenericExt;
    d::ModuleVariableDescriptorMetadata a;
    a.format = d::ValueFormat::Hex;
    d::ModuleVariableDescriptorMetadata b;
    b.format = d::ValueFormat::Date;
    b.enum_values = std::vector<std::string>{"x"};
    g.registers = {{{5, -1, 3}, a}, {{-7, 4}, b}};
    const auto f = g.flatten();
    EXPECT_EQ(indices(f.registers), (std::vector<std::int64_t>{-7, -1, 3, 4, 5}));
    // Metadata has to move along with its index: -7 comes from the second group and carries b,
    // while -1 comes from the first and carries a.
    EXPECT_EQ(f.registers[0].metadata, b);
    EXPECT_EQ(f.registers[1].metadata, a);
    EXPECT_TRUE(f.configs.empty());
    // Each entry owns its copy of the metadata.
    EXPECT_EQ(g.registers[1].indices, (std::vector<std::int64_t>{-7, 4}));
    EXPECT_EQ(g.registers[0].indices, (std::vector<std::int64_t>{5, -1, 3}));
}

TEST(ModuleDescriptors, OneWireHasBothBusesOfSensorsAndItsSensorEntries) {
    const auto f = flat(ModuleType::OneWire);
    // Indices 0 to 6 are the three status lights followed by the four voltages. The three
    // interleaved sensor groups must then close up to 10 to 69 and 110 to 169 with no gap.
    std::vector<std::int64_t> regs = range(0, 6);
    for (auto i : range(10, 69)) regs.push_back(i);
    for (auto i : range(110, 169)) regs.push_back(i);
    for (std::int64_t i : {253, 254, 255}) regs.push_back(i);
    EXPECT_EQ(indices(f.registers), regs);
    // These subscripts are positions. Indices 0 to 6 fill the first seven places, so positions 7,
    // 8 and 9 hold 10, 11 and 12: id, family code and reading of the first sensor on bus A.
    EXPECT_EQ(f.registers[7].metadata.format, d::ValueFormat::UnsignedHex);
    EXPECT_EQ(f.registers[8].metadata.format, d::ValueFormat::UnsignedHex);
    EXPECT_EQ(f.registers[9].metadata.format, d::ValueFormat::Decimal);
    EXPECT_EQ(f.registers[9].metadata.unit, d::ValueUnit::Celsius);
    EXPECT_TRUE(f.registers[9].metadata.has_graph);
    // 169 is 112 + 3 * 19, the last reading of bus B. It comes from the same group as 12, so the
    // metadata must be equal.
    EXPECT_EQ(entry(f.registers, 169).metadata, entry(f.registers, 12).metadata);

    std::vector<std::int64_t> configs = {18, 19};
    for (auto i : range(20, 59)) configs.push_back(i);
    EXPECT_EQ(indices(f.configs), configs);
    EXPECT_EQ(entry(f.configs, 59).metadata.access_mode,
              (std::vector{d::AccessMode::Read, d::AccessMode::Delete}));
}

TEST(ModuleDescriptors, WrittenByteForByte) {
    const auto io = flat(ModuleType::RelayLp);
    // The whole text is compared, so the order of the keys counts as well. Unset bounds appear as
    // null, while an unset visible_when or enum_values is left out altogether.
    EXPECT_EQ(json::write_text(entry(io.registers, 60)),
              R"({"index":60,"metadata":{"unit":0,"access_mode":[0],"format":0,"min_value":0,"max_value":1,)"
              R"("has_graph":false,"visible_when":{"config_index_offset":-40,"values":[0]}}})");
    EXPECT_EQ(
        json::write_text(entry(io.registers, 77)),
        R"({"index":77,"metadata":{"unit":13,"access_mode":[0],"format":2,"min_value":0,"max_value":null,)"
        R"("has_graph":true,"visible_when":{"config_index_offset":-50,"values":[1]}}})");
    EXPECT_EQ(
        json::write_text(entry(io.configs, 20)),
        R"({"index":20,"metadata":{"unit":0,"access_mode":[0,1],"format":9,"min_value":0,"max_value":1,)"
        R"("has_graph":false,"enum_values":["hardware.input_mode.digital_input",)"
        R"("hardware.input_mode.frequency_counter"]}})");
    const std::string heap =
        R"({"index":254,"metadata":{"unit":17,"access_mode":[0],"format":2,"min_value":null,"max_value":null,)"
        R"("has_graph":true}})";
    // The heap size belongs to the common head, so one text has to fit all kinds. The flattened
    // temporary lives until the end of the full expression, which keeps the reference from entry()
    // valid while it is written.
    for (const auto& g : *d::MODULE_DESCRIPTORS)
        EXPECT_EQ(json::write_text(entry(g.flatten().registers, 254)), heap);

    const auto hub = flat(ModuleType::QHub);
    // Bool configuration entries without bounds, set against the Bool status registers below,
    // which have 0 and 1.
    for (std::int64_t i : {0, 5}) {
        EXPECT_EQ(entry(hub.configs, i).metadata.min_value, std::nullopt) << i;
        EXPECT_EQ(entry(hub.configs, i).metadata.max_value, std::nullopt) << i;
    }
    for (std::int64_t i : {0, 1, 2}) {
        EXPECT_EQ(entry(hub.registers, i).metadata.min_value, 0) << i;
        EXPECT_EQ(entry(hub.registers, i).metadata.max_value, 1) << i;
    }
    EXPECT_EQ(json::write_text(entry(hub.configs, 1)),
              R"({"index":1,"metadata":{"unit":0,"access_mode":[0,1,2],"format":6,"min_value":null,)"
              R"("max_value":null,"has_graph":false}})");
}

TEST(ModuleDescriptors, AnalogInputIsWrittenWithAnEmptyConfigurationList) {
    const std::string text = json::write_text(flat(ModuleType::AnalogInput));
    EXPECT_TRUE(
        text.starts_with(R"({"kind":5,"registers":[{"index":0,"metadata":{"unit":0,"access_mode":[0],)"
                         R"("format":0,"min_value":0,"max_value":1,"has_graph":false}},)"))
        << text;
    // After sorting, 255 is the last register. It is the processor load, which has a graph, and
    // the empty configuration list must follow it directly.
    EXPECT_TRUE(text.ends_with(R"("has_graph":true}}],"configs":[]})")) << text;
}

TEST(ModuleDescriptors, ConcurrentFirstUseSeesOneTable) {
    // Holds the threads back until all have been created, so that their accesses fall close
    // together.
    std::atomic<bool> go{false};
    std::vector<const void*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                // A thread writes just its own element and the vector is never resized meanwhile,
                // so no lock is needed.
                seen[i] = &*d::MODULE_DESCRIPTORS;
            });
        // Must come before the scope closes: the jthread destructors join there, and the threads
        // would otherwise spin forever. The same join makes the addresses complete before they are
        // compared.
        go.store(true);
    }
    for (const void* p : seen) EXPECT_EQ(p, &*d::MODULE_DESCRIPTORS);
}

TEST(ValueFormat, ReadsTheTenNumbersWritesThemAndNamesThem) {
    for (int n = 0; n <= 9; ++n) {
        auto f = json::read_text<d::ValueFormat>(std::to_string(n));
        ASSERT_TRUE(f) << n;
        EXPECT_EQ(json::write_text(*f), std::to_string(n));
    }
    // Covers the reader's three ways of refusing: an unsigned number above 9, a negative number,
    // and a value that is no integer, which includes 5.0 although it is whole. The column is that
    // of the text's last character, such as 20 for the twenty-digit number.
    const std::pair<std::string, std::string> refused[] = {
        {"10", "invalid value: 10, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 at line 1 column 2"},
        {"-1", "invalid value: -1, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 at line 1 column 2"},
        {"18446744073709551615",
         "invalid value: 18446744073709551615, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 at "
         "line 1 column 20"},
        {"5.0", "invalid type: floating point `5.0`, expected an integer at line 1 column 3"},
        {R"("5")", "invalid type: string \"5\", expected an integer at line 1 column 3"},
    };
    for (const auto& [text, error] : refused) {
        auto f = json::read_text<d::ValueFormat>(text);
        // error() may be read only when there is no value, so an accepted text ends the test here.
        ASSERT_FALSE(f) << text;
        EXPECT_EQ(f.error().message(), error);
    }
    const std::pair<d::ValueFormat, std::string> names[] = {
        {d::ValueFormat::Bool, "Bool"},
        {d::ValueFormat::Integer, "Integer"},
        {d::ValueFormat::UnsignedInteger, "UnsignedInteger"},
        {d::ValueFormat::Hex, "Hex"},
        {d::ValueFormat::UnsignedHex, "UnsignedHex"},
        {d::ValueFormat::Decimal, "Decimal"},
        {d::ValueFormat::IPv4, "IPv4"},
        {d::ValueFormat::TimeZone, "TimeZone"},
        {d::ValueFormat::Date, "Date"},
        {d::ValueFormat::Enum, "Enum"},
    };
    for (const auto& [f, name] : names) EXPECT_EQ(json::debug(f), name);
    // Ties a name to its wire number, which the pairs above do not do as they use the enumerators.
    EXPECT_EQ(json::debug(static_cast<d::ValueFormat>(6)), "IPv4");
}

}  // namespace
