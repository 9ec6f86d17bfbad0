// The enumerations and names the page mirrors (desktop/web/src) against the
// C++ side they mirror: a member added, dropped, renumbered or spelled apart on
// one side only fails here. String enumerations are held against the wire
// names the record kit reads; numbered ones against the C++ names and numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/descriptors/block/variable.hpp"
#include "commons/firmware/cloud_firmware.hpp"
#include "commons/logic/block/run_results.hpp"
#include "commons/logic/editor/command.hpp"
#include "commons/modules/model/module_id.hpp"
#include "desktop/modules/descriptors/descriptor.hpp"
#include "desktop/modules/descriptors/value_format.hpp"

namespace {

namespace fs = std::filesystem;

// Member name to its value as written: a number, or a string without quotes.
using Members = std::map<std::string, std::string>;

// The whole file as text, with the path taken relative to QNLY_WEB_SRC. A file that cannot be
// opened gives an empty string, so the readers below find no declaration and the test fails at its
// ASSERT.
std::string source(const std::string& relative) {
    std::ifstream in(fs::path(QNLY_WEB_SRC) / relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The members of `export enum <name> { A = 1, B = 'b', }` in `text`; none when
// the enumeration is not there.
std::optional<Members> page_enum(const std::string& text, const std::string& name) {
    // The space and brace after the name keep a longer name with the same beginning from matching.
    // The spacing has to be exactly this in the page's source.
    const auto start = text.find("export enum " + name + " {");
    if (start == std::string::npos) return std::nullopt;
    // The body ends at the first closing brace, so a brace inside a member's value or comment
    // would cut the list short there.
    const auto end = text.find('}', start);
    const std::string body = text.substr(start, end - start);
    // Group 2 holds a quoted value and group 3 a number. A member without an explicit value
    // matches neither and is left out of the result.
    static const std::regex member(R"(([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(?:'([^']*)'|(-?[0-9]+)))");
    Members out;
    for (std::sregex_iterator it(body.begin(), body.end(), member), stop; it != stop; ++it)
        out[(*it)[1].str()] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    return out;
}

// The string literals of `export type <name> = 'a' | 'b'`, or of the
// `<key>: 'a' | 'b'` members of such a type's union of objects.
std::optional<std::vector<std::string>> page_literals(const std::string& text, const std::string& name,
                                                      const std::string& key = {}) {
    // As with the enumerations, the text after the name must match exactly, here a space and an
    // equals sign.
    const auto start = text.find("export type " + name + " =");
    if (start == std::string::npos) return std::nullopt;
    // A declaration runs to the next blank line, or to the end of the text if there is none. This
    // keeps the literals of the following type out.
    auto end = text.find("\n\n", start);
    std::string body = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> out;
    static const std::regex literal(R"('([^']*)')");
    // Without a key, the literals are read from the declaration's first line alone, so such a
    // union has to be written on one line.
    if (key.empty()) {
        body = body.substr(0, body.find('\n'));
        for (std::sregex_iterator it(body.begin(), body.end(), literal), stop; it != stop; ++it)
            out.push_back((*it)[1].str());
        return out;
    }
    // Captures the run of quoted names joined by bars after the key. In { cmd: 'CreateBlock' |
    // 'UpdateBlock'; data: LogicBlock } it stops at the semicolon, and the type of data is not
    // taken.
    const std::regex field(key + R"(\s*:\s*((?:'[^']*'\s*\|?\s*)+))");
    for (std::sregex_iterator f(body.begin(), body.end(), field), stop; f != stop; ++f) {
        // A named copy, because the inner iterator keeps pointing into this string while it runs.
        const std::string alternatives = (*f)[1].str();
        for (std::sregex_iterator it(alternatives.begin(), alternatives.end(), literal); it != stop; ++it)
            out.push_back((*it)[1].str());
    }
    // May be empty: the type was found but held no matching literal. That differs from nullopt,
    // which means the type itself is absent.
    return out;
}

// The wire names of a C++ enumeration that the record kit reads by name.
template <class E>
std::vector<std::string> wire_names() {
    std::vector<std::string> out;
    // Each entry pairs a value with its name, and just the name is kept, in table order. Callers
    // sort before comparing.
    for (const auto& [value, name] : commons::json::Variants<E>::list) out.emplace_back(name);
    return out;
}

// Takes a copy, so the caller's list keeps its order. Duplicates stay, so a name listed twice on
// one side still makes the lists differ.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Drops the member names: for string enumerations the value is what must equal the wire name, and
// the page may call the member what it likes. The result follows the order of the member names,
// hence the sorting by callers.
std::vector<std::string> values_of(const Members& members) {
    std::vector<std::string> out;
    for (const auto& [name, value] : members) out.push_back(value);
    return out;
}

// Number to name for a numbered C++ enumeration, from its own list of numbers
// ("expected one of: 1, 2, 20") or, without one, every number its name table knows.
template <class E, class Name>
Members numbered(std::string_view expected, Name name) {
    Members out;
    static const std::regex number(R"([0-9]+)");
    const std::string list(expected);
    for (std::sregex_iterator it(list.begin(), list.end(), number), stop; it != stop; ++it) {
        // Each run of digits in the list is one number: "1, 2, 20" yields 1, 2 and 20, and each is
        // then given to the name function.
        const auto n = std::stoul((*it).str());
        out[std::string(name(static_cast<E>(n)))] = std::to_string(n);
    }
    return out;
}

// Tries each number from 0 to up_to inclusive and keeps those whose debug text is a name. A member
// numbered above up_to would go unnoticed, so the bound must lie beyond the last one.
template <class E>
Members debug_named(unsigned up_to) {
    Members out;
    for (unsigned n = 0; n <= up_to; ++n) {
        // Fresh for each number, since append adds to the text it is given.
        std::string text;
        commons::json::Debug<E>::append(text, static_cast<E>(n));
        // A number without a name prints as its own digits, and that is how the gaps and the tail
        // are recognised and skipped.
        if (text != std::to_string(n)) out[text] = std::to_string(n);
    }
    return out;
}

// One line of text such as {Read = 0, Write = 1}. The map orders by name, so equal maps give equal
// text whatever the order of declaration, and a failed comparison prints both lists in full.
std::string shown(const Members& members) {
    std::string out;
    for (const auto& [name, value] : members) out += (out.empty() ? "" : ", ") + name + " = " + value;
    return "{" + out + "}";
}

// One row of the string comparisons: where the page declares the type, under which name, and the
// backend's names it must carry.
struct StringEnum {
    const char* file;
    const char* name;
    std::vector<std::string> wire;
};

TEST(PageVocabulary, StringEnumerationsCarryTheWireNames) {
    const StringEnum cases[] = {
        {"logic/model.ts", "LogicBlockType", wire_names<commons::descriptors::block::LogicBlockType>()},
        {"logic/model.ts", "LogicBlockIOType", wire_names<commons::descriptors::block::LogicBlockIOType>()},
        {"logic/model.ts", "LogicBlockDescriptorVariableType",
         wire_names<commons::descriptors::block::LogicBlockDescriptorVariableType>()},
        {"logic/model.ts", "ScheduleSubtype", wire_names<commons::descriptors::block::ScheduleSubtype>()},
        {"logic/model.ts", "LogicBlockDescriptorVariableValidationType",
         wire_names<commons::descriptors::block::LogicBlockDescriptorVariableValidationType>()},
        {"logic/model.ts", "VirtualIOPointerValueDirection",
         wire_names<commons::logic::block::VirtualIOPointerValueDirection>()},
        {"modules/model.ts", "UpdateAction", wire_names<commons::firmware::UpdateAction>()},
        {"modules/model.ts", "FirmwareGroup", wire_names<commons::cloud::firmware::FirmwareGroup>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto members = page_enum(source(c.file), c.name);
        // Must come before the dereference below. It also ends the test at the first missing
        // enumeration, so later rows are not checked in that run.
        ASSERT_TRUE(members) << "export enum " << c.name << " is not in " << c.file;
        EXPECT_EQ(sorted(values_of(*members)), sorted(c.wire));
    }
}

// The same backend lists as for the enumerations, held against the page's one-line unions of
// literals. These have no member names, so the literals are compared directly.
TEST(PageVocabulary, NameUnionsCarryTheWireNames) {
    const StringEnum cases[] = {
        {"api/records.ts", "BlockGroup", wire_names<commons::descriptors::block::LogicBlockType>()},
        {"api/records.ts", "BlockIoType", wire_names<commons::descriptors::block::LogicBlockIOType>()},
        {"api/records.ts", "VariableType",
         wire_names<commons::descriptors::block::LogicBlockDescriptorVariableType>()},
        {"api/records.ts", "FirmwareGroupName", wire_names<commons::cloud::firmware::FirmwareGroup>()},
        {"api/records.ts", "UpdateActionName", wire_names<commons::firmware::UpdateAction>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto literals = page_literals(source(c.file), c.name);
        ASSERT_TRUE(literals) << "export type " << c.name << " is not in " << c.file;
        EXPECT_EQ(sorted(*literals), sorted(c.wire));
    }
}

// The commands are spread over the objects of a union, so they are gathered through the cmd key,
// and one object may contribute several.
TEST(PageVocabulary, EditorCommandsAreTheOnesTheBackendPerforms) {
    const auto names = page_literals(source("api/records.ts"), "EditorCommand", "cmd");
    ASSERT_TRUE(names);
    EXPECT_EQ(sorted(*names), sorted(wire_names<commons::logic::editor::CommandType>()));
}

// Here the name and the number both count, so whole maps are compared as text. The backend's side
// comes from its list of accepted numbers where there is one, and otherwise from trying 0 to 64.
TEST(PageVocabulary, NumberedEnumerationsHaveTheBackendsNamesAndNumbers) {
    using commons::modules::model::ModuleType;
    using qnly::modules::descriptors::AccessMode;
    using qnly::modules::descriptors::ValueFormat;
    using qnly::modules::descriptors::ValueUnit;
    const std::string model = source("modules/model.ts");
    const std::pair<const char*, Members> cases[] = {
        {"ModuleType", numbered<ModuleType>(commons::modules::model::kModuleTypeExpected,
                                            commons::modules::model::module_type_variant)},
        {"ValueFormat", numbered<ValueFormat>(qnly::modules::descriptors::kValueFormatExpected,
                                              qnly::modules::descriptors::value_format_name)},
        // Beyond the last member the names give way to numbers.
        {"ValueUnit", debug_named<ValueUnit>(64)},
        {"AccessMode", debug_named<AccessMode>(64)},
    };
    for (const auto& [name, backend] : cases) {
        SCOPED_TRACE(name);
        const auto members = page_enum(model, name);
        ASSERT_TRUE(members) << "export enum " << name << " is not in modules/model.ts";
        EXPECT_EQ(shown(*members), shown(backend));
    }
    // The kinds the records name, as a union of numbers.
    static const std::regex kind_line(R"(export type ModuleKind = ([0-9 |]+))");
    const std::string records = source("api/records.ts");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(records, m, kind_line));
    Members kind_numbers;
    static const std::regex number(R"([0-9]+)");
    // A copy that outlives the loop, as the iterator points into it.
    const std::string list = m[1].str();
    for (std::sregex_iterator it(list.begin(), list.end(), number), stop; it != stop; ++it)
        kind_numbers[(*it).str()] = (*it).str();
    // The union has numbers but no names, so the number serves as both key and value on each side.
    // Keys sort as text, 10 before 2, but alike on both sides.
    Members backend_numbers;
    for (const auto& [n, value] : numbered<ModuleType>(commons::modules::model::kModuleTypeExpected,
                                                       commons::modules::model::module_type_variant))
        backend_numbers[value] = value;
    EXPECT_EQ(shown(kind_numbers), shown(backend_numbers));
}

// The readers themselves, on texts that differ from the backend by one member.
TEST(PageVocabulary, ADifferenceOfOneMemberIsSeen) {
    // Three ways to drift from Read = 0, Write = 1, Delete = 2: a member missing, two numbers
    // swapped, and a name changed while its number stays.
    const std::string dropped = "export enum AccessMode {\n  Read = 0,\n  Write = 1,\n}\n";
    const std::string renumbered = "export enum AccessMode {\n  Read = 0,\n  Write = 2,\n  Delete = 1,\n}\n";
    const std::string respelled = "export enum AccessMode {\n  Read = 0,\n  Write = 1,\n  Remove = 2,\n}\n";
    const auto backend = shown(debug_named<qnly::modules::descriptors::AccessMode>(64));
    for (const auto& text : {dropped, renumbered, respelled}) {
        const auto members = page_enum(text, "AccessMode");
        // The altered texts must still parse, so that the inequality below comes from the changed
        // member and not from a reader that found nothing.
        ASSERT_TRUE(members);
        EXPECT_NE(shown(*members), backend) << text;
    }
    const auto same =
        page_enum("export enum AccessMode {\n  Read = 0,\n  Write = 1,\n  Delete = 2,\n}\n", "AccessMode");
    // The counterpart of the loop above: with the matching text the same readers give equality, so
    // they do not simply report a difference for everything.
    ASSERT_TRUE(same);
    EXPECT_EQ(shown(*same), backend);

    // Two objects, the first with two commands: both of its names must be collected, and data:
    // string must add none.
    const auto commands = page_literals(
        "export type EditorCommand =\n  | { cmd: 'CreateBlock' | 'UpdateBlock'; data: LogicBlock }\n"
        "  | { cmd: 'DeleteBlock'; data: string }\n",
        "EditorCommand", "cmd");
    ASSERT_TRUE(commands);
    EXPECT_EQ(sorted(*commands), sorted({"CreateBlock", "DeleteBlock", "UpdateBlock"}));
    // Three commands do not make up the backend's list, so a page with this union would fail the
    // command test.
    EXPECT_NE(sorted(*commands), sorted(wire_names<commons::logic::editor::CommandType>()));
    // An enumeration under another name gives nullopt, not an empty map.
    EXPECT_FALSE(page_enum("export enum Other { A = 1 }", "AccessMode"));
}

}  // namespace
