// The three text checks: parse, schema (every violation, framed), read, and
// for definitions the semantic validator.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "commons/descriptors/block/descriptor.hpp"
#include "commons/descriptors/block/locales.hpp"
#include "commons/descriptors/events/events.hpp"

namespace {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockType;
using commons::descriptors::block::locales::LogicBlockLocales;
using commons::descriptors::events::EventsDictionary;

// Counts copies, not bytes: repeat("ż", 32) is 64 bytes but 32 characters, which is what the
// length limits measure. A count of zero gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A valid process block; `extra` goes in front of the other keys.
std::string process(
    const std::string& extra = "",
    const std::string& inputs = R"([{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}])",
    const std::string& outputs = R"([{"abbrev":"o","id":"out","type":"NUMBER","default":"0"}])",
    const std::string& config = "[]") {
    // The arguments are pasted in as raw JSON. A non-empty `extra` must therefore end with a
    // comma, and a key it shares with the block comes first, so the block's own value is the later
    // one.
    return "{" + extra + R"("name":"n","group":"process","inputs":)" + inputs + R"(,"outputs":)" + outputs +
           R"(,"config":)" + config + R"(,"state":[]})";
}

// The valid process block under another name.
std::string named(const std::string& name) {
    std::string text = process();
    // 10 is the length of the replaced text "name":"n" with its quotes: six characters for the
    // key, one for the colon, three for the value. The new name is not escaped, so it must not
    // contain quotes or backslashes.
    text.replace(text.find(R"("name":"n")"), 10, R"("name":")" + name + "\"");
    return text;
}

// Shared by the definition, locale and events tables, which differ only in the type that reads the
// text.
struct TextCase {
    std::string what;
    std::string text;
    std::string error;  // empty: accepted
};

// Shows the case's description in GoogleTest's output instead of the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class DescriptorsDefinitionCheck : public ::testing::TestWithParam<TextCase> {};

TEST_P(DescriptorsDefinitionCheck, GivesRecordOrExactError) {
    const auto& c = GetParam();
    auto d = LogicBlockDescriptor::try_from(c.text);
    if (c.error.empty()) {
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a successful result.
        EXPECT_TRUE(d.has_value()) << d.error().message();
    } else {
        // Has to be an ASSERT: the next line reads the error, which exists only if the text was
        // refused.
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().message(), c.error);
    }
}

// An unfinished object that ends in a comma. Each use appends the register filters, config, state
// and the closing brace.
const std::string kOutputRegister =
    R"({"name":"n","group":"output","ioType":"register","inputs":[{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}],)";

// The form of the error tells which stage refused the text. Schema violations are framed with " at
// " and listed together; the reader and the semantic validator give one unframed message, and only
// once the schema has passed. So 7.0 as a module id satisfies the schema's integer but not the
// reader's u32, and a missing config is the reader's "missing field". In the last row, substr(1)
// drops the opening brace and replace swaps the first ten characters, "name":"n", for "name":5,
// giving {"name":"n","name":5, and so on: the later, bad value decides.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorsDefinitionCheck,
    ::testing::Values(
        TextCase{"valid process block", process(), ""},
        TextCase{"root array", "[]", " at : array is not of type object\n"},
        TextCase{"root string", R"("definition")", " at : string is not of type object\n"},
        TextCase{
            "no name nor group", R"({"config":[],"state":[]})",
            " at : required property \"name\" is missing\n at : required property \"group\" is missing\n"},
        TextCase{"several places at once",
                 R"({"name":5,"group":"x","inputs":[{"abbrev":"i","id":"in","type":"BOOLEAN"}]})",
                 " at /name: integer is not of type string\n"
                 " at /group: value is not one of \"input\", \"process\", \"output\"\n"
                 " at /inputs/0: required property \"default\" is missing\n"},
        TextCase{"name of 33 characters", named(repeat("a", 33)),
                 " at /name: string of 33 characters is longer than 32\n"},
        TextCase{"name of 32 two-byte characters", named(repeat("ż", 32)), ""},
        TextCase{"input abbrev of five",
                 process("", R"([{"abbrev":"abcde","id":"in","type":"NUMBER","default":"0"}])"),
                 " at /inputs/0/abbrev: string of 5 characters is longer than 4\n"},
        TextCase{"output abbrev of five",
                 process("", R"([{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}])",
                         R"([{"abbrev":"abcde","id":"out","type":"NUMBER","default":"0"}])"),
                 ""},
        TextCase{"input of an enum type",
                 process("", R"([{"abbrev":"i","id":"in","type":"ENUM","default":"0"}])"),
                 " at /inputs/0/type: value is not one of \"NUMBER\", \"BOOLEAN\", \"STRING\"\n"},
        TextCase{"module id 0",
                 kOutputRegister +
                     R"("ioRegisterFilters":[{"moduleId":0,"registerIds":[1]}],"config":[],"state":[]})",
                 " at /ioRegisterFilters/0/moduleId: 0 is not greater than 0\n"},
        TextCase{"module id 1",
                 kOutputRegister +
                     R"("ioRegisterFilters":[{"moduleId":1,"registerIds":[1]}],"config":[],"state":[]})",
                 ""},
        TextCase{"module id 7.0 passes the schema, not the reader",
                 kOutputRegister +
                     R"("ioRegisterFilters":[{"moduleId":7.0,"registerIds":[1]}],"config":[],"state":[]})",
                 "invalid type: floating point `7.0`, expected u32"},
        TextCase{
            "identical inputs",
            process(
                "",
                R"([{"abbrev":"i","id":"in","type":"NUMBER","default":"0"},{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}])"),
            " at /inputs: items 0 and 1 are equal\n"},
        TextCase{
            "identical config passes the schema",
            process("", R"([{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}])",
                    R"([{"abbrev":"o","id":"out","type":"NUMBER","default":"0"}])",
                    R"([{"id":"c","type":"NUMBER","default":"0"},{"id":"c","type":"NUMBER","default":"0"}])"),
            "non-unique identifiers in the inputs"},
        TextCase{"visibleWhen with a number",
                 process("", R"([{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}])",
                         R"([{"abbrev":"o","id":"out","type":"NUMBER","default":"0"}])",
                         R"([{"id":"c","type":"NUMBER","default":"0","visibleWhen":{"configId":5}}])"),
                 "invalid type: integer `5`, expected a string"},
        TextCase{"no config", R"({"name":"n","group":"process","state":[]})", "missing field `config`"},
        TextCase{"output without default",
                 process("", R"([{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}])",
                         R"([{"abbrev":"o","id":"out","type":"NUMBER"}])"),
                 "missing field `default`"},
        TextCase{"process block bound to a register",
                 process(R"("ioType":"register","ioRegisterFilters":[{"moduleId":1,"registerIds":[1]}],)"),
                 "process blocks can only have ioType of 'scheduler' or none"},
        TextCase{"id and locales at the root are not the schema's",
                 process(R"("id":{"provider":"p","name":"x","version":1},"locales":{},)"), ""},
        TextCase{"a repeated name counts with its later value", process(R"("name":5,)"), ""},
        TextCase{"a repeated bad later name",
                 R"({"name":"n",)" + process().substr(1).replace(0, 10, R"("name":5)"),
                 " at /name: integer is not of type string\n"}));

// Text that is not JSON fails before the schema is applied, so there is no pointer to report and
// the message must not look like a violation.
TEST(DescriptorsDefinitionCheckParse, ParseErrorsHaveNoViolationFramingAndNoInputEcho) {
    const std::string secret = "not json SECRET-TEXT";
    auto d = LogicBlockDescriptor::try_from(secret);
    ASSERT_FALSE(d.has_value());
    const std::string& message = d.error().message();
    EXPECT_FALSE(message.empty());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix; " at " further on in the message is allowed.
    EXPECT_NE(message.rfind(" at ", 0), 0u) << message;
    // The message must not repeat any of the input that holds this word.
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    // Empty text is an error too, not an empty definition.
    EXPECT_FALSE(LogicBlockDescriptor::try_from("").has_value());
}

TEST(DescriptorsDefinitionCheckRecord, GivesTheWholeRecord) {
    // "scheduler" is an ioType that a process block may have; the table above shows "register"
    // being refused for the same group.
    auto d = LogicBlockDescriptor::try_from(process(R"("ioType":"scheduler",)"));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->group, LogicBlockType::Process);
    // Stops the test before inputs[0] is read from a list that might be empty.
    ASSERT_EQ(d->inputs.size(), 1u);
    EXPECT_EQ(d->inputs[0].abbrev, "i");
    // An output keeps its id in a nested `variable`, whereas the abbrev of an input is read from
    // the input directly.
    EXPECT_EQ(d->outputs[0].variable.id, "out");
}

TEST(DescriptorsSchemas, DeclareDraft7AndTheirTitles) {
    using commons::descriptors::block::JSON_SCHEMA;
    using commons::descriptors::block::locales::JSON_SCHEMA_LOCALES;
    namespace events = commons::descriptors::events;
    // Taking the address works because the three functions return references, so the loop looks at
    // the schemas themselves and not at copies. Two of them share the name JSON_SCHEMA: the
    // unqualified one belongs to blocks, the other is reached through the `events` alias.
    for (const auto* schema : {&JSON_SCHEMA(), &JSON_SCHEMA_LOCALES(), &events::JSON_SCHEMA()}) {
        // Guards the next line, which dereferences the result of the same lookup.
        ASSERT_NE(schema->find("$schema"), nullptr);
        EXPECT_EQ(schema->find("$schema")->as_string(), "http://json-schema.org/draft-07/schema#");
    }
    EXPECT_EQ(JSON_SCHEMA().find("title")->as_string(), "");
    EXPECT_EQ(JSON_SCHEMA_LOCALES().find("title")->as_string(), "Locales descriptor");
    EXPECT_EQ(events::JSON_SCHEMA().find("title")->as_string(), "");
}

// ---- locale files ------------------------------------------------------------

class DescriptorsLocalesCheck : public ::testing::TestWithParam<TextCase> {};

// Follows the definition check, with the locale type as the reader. Here too an empty error means
// the text must be accepted, and otherwise the message must match to the last character.
TEST_P(DescriptorsLocalesCheck, GivesRecordOrExactError) {
    const auto& c = GetParam();
    auto l = LogicBlockLocales::try_from(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(l.has_value()) << l.error().message();
    } else {
        ASSERT_FALSE(l.has_value());
        EXPECT_EQ(l.error().message(), c.error);
    }
}

// Pasted twice into one list, it gives two equal items, which shows which lists demand unique
// entries.
const std::string kEntry = R"({"id":"a","name":"A","description":"d"})";

// Only the description is required at the root; the four lists may be absent. Equal entries are
// refused in inputs and state but accepted in config. The length limits are tested just past their
// edge: 257 against 256 for the description, 65 against 64 for an entry's name, 33 against 32 for
// its id. The row with 256 times "é" is 512 bytes long and still accepted, because characters are
// counted.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorsLocalesCheck,
    ::testing::Values(
        TextCase{"description only", R"({"description":"d"})", ""},
        TextCase{"no description", R"({"inputs":[],"outputs":[],"config":[],"state":[]})",
                 " at : required property \"description\" is missing\n"},
        TextCase{"entry without name", R"({"description":"d","inputs":[{"id":"a","description":"d"}]})",
                 " at /inputs/0: required property \"name\" is missing\n"},
        TextCase{"config may repeat", R"({"description":"d","config":[)" + kEntry + "," + kEntry + "]}", ""},
        TextCase{"inputs may not repeat", R"({"description":"d","inputs":[)" + kEntry + "," + kEntry + "]}",
                 " at /inputs: items 0 and 1 are equal\n"},
        TextCase{"state may not repeat", R"({"description":"d","state":[)" + kEntry + "," + kEntry + "]}",
                 " at /state: items 0 and 1 are equal\n"},
        TextCase{"description of 257", R"({"description":")" + repeat("x", 257) + R"("})",
                 " at /description: string of 257 characters is longer than 256\n"},
        TextCase{"description of 256", R"({"description":")" + repeat("é", 256) + R"("})", ""},
        TextCase{"entry name of 65",
                 R"({"description":"d","outputs":[{"id":"a","name":")" + repeat("n", 65) +
                     R"(","description":""}]})",
                 " at /outputs/0/name: string of 65 characters is longer than 64\n"},
        TextCase{
            "entry id of 33",
            R"({"description":"d","state":[{"id":")" + repeat("i", 33) + R"(","name":"","description":""}]})",
            " at /state/0/id: string of 33 characters is longer than 32\n"}));

// Reading and writing are not mirror images here: a list may be missing from the input, but the
// writer puts out every list, as [] when it is empty.
TEST(DescriptorsLocales, DescriptionOnlyReadsWithEmptyListsAndWritesAllFiveKeys) {
    auto l = LogicBlockLocales::try_from(R"({"description":"d"})");
    ASSERT_TRUE(l.has_value()) << l.error().message();
    EXPECT_TRUE(l->inputs.empty() && l->outputs.empty() && l->config.empty() && l->state.empty());
    // to_json_text is found through the namespace of its argument, so it needs no
    // using-declaration.
    EXPECT_EQ(to_json_text(LogicBlockLocales{}),
              R"({"description":"","inputs":[],"outputs":[],"config":[],"state":[]})");
}

TEST(DescriptorsLocales, WritesEntriesInOrderAndReadsThemBack) {
    // The initialisers follow the field order: description, inputs, outputs, config, state. The
    // third text of the config entry is x"y, chosen to make the writer escape a quote.
    LogicBlockLocales l{"Block", {{"in", "In", "The input"}}, {}, {{"c", "C", "x\"y"}}, {}};
    const std::string text = to_json_text(l);
    // Fixes the order of the keys and the absence of spaces as well as the content, so a change in
    // layout fails here even if the text would still read back.
    EXPECT_EQ(text, R"({"description":"Block","inputs":[{"id":"in","name":"In","description":"The input"}],)"
                    R"("outputs":[],"config":[{"id":"c","name":"C","description":"x\"y"}],"state":[]})");
    auto back = LogicBlockLocales::try_from(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Equality of the whole record shows that the escaped quote and the empty lists survive the
    // round trip.
    EXPECT_EQ(*back, l);
}

TEST(DescriptorsLocales, ArrayFormMayStopAfterTheDescription) {
    // Calls the JSON reader directly instead of try_from, so no schema is applied and the record
    // may be given as an array, with its fields by position.
    auto one = commons::json::read<LogicBlockLocales>(*commons::json::parse(R"(["d"])"));
    ASSERT_TRUE(one.has_value()) << one.error().message();
    EXPECT_EQ(one->description, "d");
    // Six elements for a record of five fields: description and four lists.
    auto surplus = commons::json::read<LogicBlockLocales>(*commons::json::parse(R"(["d",[],[],[],[],[]])"));
    ASSERT_FALSE(surplus.has_value());
    EXPECT_EQ(surplus.error().message(), "invalid length 6, expected fewer elements in array");
    // The same fault reported by another stage: through try_from a missing description is a framed
    // schema violation, here it is the reader's own message.
    auto bare = commons::json::read<LogicBlockLocales>(*commons::json::parse(R"({"inputs":[]})"));
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().message(), "missing field `description`");
    // An entry has no field that may be left out, so two of its three elements are too few, unlike
    // the outer record, which may stop after the description.
    auto entry = commons::json::read<LogicBlockLocales>(*commons::json::parse(R"(["d",[["a","b"]]])"));
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message(), "invalid length 2, expected struct LocaleEntry with 3 elements");
}

// ---- events dictionaries -------------------------------------------------------

std::string dictionary(const std::string& event, const std::string& lang = "en") {
    // The event text goes between the brackets unchanged, so it may hold several events separated
    // by commas. With a single group, the pointers of event violations start with
    // /groups/0/events.
    return R"({"lang":")" + lang + R"(","groups":[{"group":1,"events":[)" + event + "]}]}";
}

class DescriptorsEventsCheck : public ::testing::TestWithParam<TextCase> {};

// The same contract as the other two checks, applied to events dictionaries.
TEST_P(DescriptorsEventsCheck, GivesRecordOrExactError) {
    const auto& c = GetParam();
    auto e = EventsDictionary::try_from(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(e.has_value()) << e.error().message();
    } else {
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().message(), c.error);
    }
}

// Numbers show the split between the stages. The text "7" is no integer and fails the schema; 7.0,
// -1 and 4294967296 pass it and are refused by the reader, the last because it is one more than
// the largest u32. The data rows are similar: null is a schema violation, while an item without
// desc gets past the schema and is stopped by the reader. An event without desc, by contrast, is
// already refused by the schema.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorsEventsCheck,
    ::testing::Values(
        TextCase{"polish", dictionary(R"({"code":1,"desc":"d"})", "pl"), ""},
        TextCase{"german", dictionary(R"({"code":1,"desc":"d"})", "de"),
                 " at /lang: value is not one of \"en\", \"pl\"\n"},
        TextCase{
            "no lang nor groups", "{}",
            " at : required property \"lang\" is missing\n at : required property \"groups\" is missing\n"},
        TextCase{"data item without desc",
                 dictionary(R"({"code":1,"desc":"d","data":[{"id":1,"title":"t"}]})"),
                 "missing field `desc`"},
        TextCase{"data null", dictionary(R"({"code":1,"desc":"d","data":null})"),
                 " at /groups/0/events/0/data: null is not of type array\n"},
        TextCase{"code 7.0", dictionary(R"({"code":7.0,"desc":"d"})"),
                 "invalid type: floating point `7.0`, expected u32"},
        TextCase{"code as text", dictionary(R"({"code":"7","desc":"d"})"),
                 " at /groups/0/events/0/code: string is not of type integer\n"},
        TextCase{"code out of range", dictionary(R"({"code":4294967296,"desc":"d"})"),
                 "invalid value: integer `4294967296`, expected u32"},
        TextCase{"code negative", dictionary(R"({"code":-1,"desc":"d"})"),
                 "invalid value: integer `-1`, expected u32"},
        TextCase{"title of 33",
                 dictionary(R"({"code":1,"desc":"d","data":[{"id":1,"title":")" + repeat("t", 33) +
                            R"(","desc":""}]})"),
                 " at /groups/0/events/0/data/0/title: string of 33 characters is longer than 32\n"},
        TextCase{"repeated events", dictionary(R"({"code":1,"desc":"d"},{"code":1,"desc":"d"})"),
                 " at /groups/0/events: items 0 and 1 are equal\n"},
        TextCase{"event without desc", dictionary(R"({"code":1})"),
                 " at /groups/0/events/0: required property \"desc\" is missing\n"}));

// The two events differ in whether "data" is present, and the record must keep that difference: an
// absent key leaves the optional empty, while [] gives an optional that holds an empty list.
TEST(DescriptorsEvents, DataAbsentIsNoneAndEmptyIsEmpty) {
    auto e =
        EventsDictionary::try_from(dictionary(R"({"code":1,"desc":"a"},{"code":2,"desc":"b","data":[]})"));
    ASSERT_TRUE(e.has_value()) << e.error().message();
    const auto& events = e->groups.at(0).events;
    // Both events are indexed below, so the count has to be certain first.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].data.has_value());
    // The list inside the optional may be looked at only once it is known to exist.
    ASSERT_TRUE(events[1].data.has_value());
    EXPECT_TRUE(events[1].data->empty());
}

TEST(DescriptorsEvents, ReadsEveryField) {
    // 4294967295 is the largest u32, so this group number is the accepted neighbour of the
    // 4294967296 refused as a code in the table.
    auto e = EventsDictionary::try_from(
        R"({"lang":"pl","groups":[{"group":4294967295,"events":[{"code":3,"desc":"Zdarzenie",)"
        R"("data":[{"id":2,"title":"Tytuł","desc":"Opis"}]}]}]})");
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->lang, "pl");
    EXPECT_EQ(e->groups.at(0).group, 4294967295u);
    const auto& item = e->groups.at(0).events.at(0).data->at(0);
    EXPECT_EQ(item.id, 2u);
    EXPECT_EQ(item.title, "Tytuł");
    EXPECT_EQ(item.desc, "Opis");
    // In the debug text a present list is wrapped in Some(...), and letters outside ASCII, such as
    // the "ł" in the title, appear as they are and not as escapes.
    EXPECT_EQ(
        debug_text(e->groups.at(0).events.at(0)),
        R"(EventDescriptor { code: 3, desc: "Zdarzenie", data: Some([EventDataDescriptor { id: 2, title: "Tytuł", desc: "Opis" }]) })");
}

}  // namespace
