// Reading and writing the descriptor records: exact reader texts, both JSON
// forms, key orders, id texts and UUIDs.
#include "commons/descriptors/block/descriptor.hpp"

#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace {

using namespace commons::descriptors::block;

// Chains the JSON parser and the descriptor reader, so that a test gets the error of whichever
// fails first through the same Result. The refusal table relies on its texts being well-formed
// JSON, so that the message it compares is the reader's.
commons::error::Result<LogicBlockDescriptor> read_text(const std::string& text) {
    auto doc = commons::json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    return read_descriptor(*doc);
}

// A descriptor whose config list holds the given variable text.
std::string with_config(const std::string& variable) {
    // The variable is pasted in as raw JSON, so a case may pass an object or an array. The rest of
    // the descriptor is valid, which leaves the variable as the only possible cause of a refusal.
    return R"({"name":"n","group":"process","config":[)" + variable + R"(],"state":[]})";
}

// The same for one terminal in the outputs list, with config and state kept empty because the
// reader demands both.
std::string with_outputs(const std::string& terminal) {
    return R"({"name":"n","group":"process","outputs":[)" + terminal + R"(],"config":[],"state":[]})";
}

// One refused input: a label for the test output, the JSON text, and the complete message
// expected.
struct Refused {
    std::string what;
    std::string text;
    std::string error;
};

// Google Test finds this overload by argument-dependent lookup and prints the label for a failing
// case, where it would otherwise fall back on the raw bytes of the struct.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.what; }

class DescriptorsReaderRefuses : public ::testing::TestWithParam<Refused> {};

// The message is compared whole, so any change of wording, quoting or order in the reader shows up
// here. The ASSERT must come first: calling error() on a Result that holds a value is undefined.
TEST_P(DescriptorsReaderRefuses, WithTheReadersText) {
    const auto& c = GetParam();
    auto d = read_text(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().message(), c.error);
}

// These lists end the "unknown variant" messages. They follow the reader's fixed order, so a new
// enumerator changes the expected text of each case that uses them.
const std::string kGroups = "expected one of `input`, `process`, `output`";
const std::string kTypes =
    "expected one of `BOOLEAN`, `NUMBER`, `STRING`, `ENUM`, `SCHEDULE`, `OPERATION_MODE`";

// With several keys missing, the first in record order is named: a text without name and config
// reports `name`. 4294967296 is 2^32, one past u32, and 256 is one past u8. 2.0 and 1e3 are
// refused for a u32 although they are whole. Array forms are counted: a descriptor of 8 elements
// is too short and one of 11 too long, while a terminal takes no array at all. In the last case
// the second variable is broken too, but reading stops at the first.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorsReaderRefuses,
    ::testing::Values(
        Refused{"no config", R"({"name":"n","group":"input","state":[]})", "missing field `config`"},
        Refused{"no state", R"({"name":"n","group":"input","config":[]})", "missing field `state`"},
        Refused{"no name nor config", R"({"group":"input","state":[]})", "missing field `name`"},
        Refused{"empty object", "{}", "missing field `name`"},
        Refused{"no group", R"({"name":"n","state":[],"config":[]})", "missing field `group`"},
        Refused{"group case", R"({"name":"n","group":"Input","config":[],"state":[]})",
                "unknown variant `Input`, " + kGroups},
        Refused{"group number", R"({"name":"n","group":5,"config":[],"state":[]})",
                "invalid type: integer `5`, expected string or map"},
        Refused{
            "io type", R"({"name":"n","group":"input","ioType":"bus","config":[],"state":[]})",
            "unknown variant `bus`, expected one of `register`, `scheduler`, `operation_mode`, `constant`"},
        Refused{"empty id", R"({"id":{},"name":"n","group":"input","config":[],"state":[]})",
                "missing field `provider`"},
        Refused{"id without version",
                R"({"id":{"provider":"p","name":"x"},"name":"n","group":"input","config":[],"state":[]})",
                "missing field `version`"},
        Refused{
            "version too big",
            R"({"id":{"provider":"p","name":"x","version":4294967296},"name":"n","group":"input","config":[],"state":[]})",
            "invalid value: integer `4294967296`, expected u32"},
        Refused{
            "version negative",
            R"({"id":{"provider":"p","name":"x","version":-1},"name":"n","group":"input","config":[],"state":[]})",
            "invalid value: integer `-1`, expected u32"},
        Refused{
            "version float",
            R"({"id":{"provider":"p","name":"x","version":2.0},"name":"n","group":"input","config":[],"state":[]})",
            "invalid type: floating point `2.0`, expected u32"},
        Refused{
            "version exponent",
            R"({"id":{"provider":"p","name":"x","version":1e3},"name":"n","group":"input","config":[],"state":[]})",
            "invalid type: floating point `1000.0`, expected u32"},
        Refused{
            "version text",
            R"({"id":{"provider":"p","name":"x","version":"2"},"name":"n","group":"input","config":[],"state":[]})",
            "invalid type: string \"2\", expected u32"},
        Refused{"id short array", R"({"id":["p","x"],"name":"n","group":"input","config":[],"state":[]})",
                "invalid length 2, expected struct LogicBlockDescriptorId with 3 elements"},
        Refused{"id long array", R"({"id":["p","x",1,2],"name":"n","group":"input","config":[],"state":[]})",
                "invalid length 4, expected fewer elements in array"},
        Refused{
            "register id 256",
            R"({"name":"n","group":"input","ioRegisterFilters":[{"moduleId":1,"registerIds":[256]}],"config":[],"state":[]})",
            "invalid value: integer `256`, expected u8"},
        Refused{
            "module id too big",
            R"({"name":"n","group":"input","ioRegisterFilters":[{"moduleId":4294967296,"registerIds":[]}],"config":[],"state":[]})",
            "invalid value: integer `4294967296`, expected u32"},
        Refused{"filter without ids",
                R"({"name":"n","group":"input","ioRegisterFilters":[{"moduleId":1}],"config":[],"state":[]})",
                "missing field `registerIds`"},
        Refused{"filter short array",
                R"({"name":"n","group":"input","ioRegisterFilters":[[1]],"config":[],"state":[]})",
                "invalid length 1, expected struct LogicBlockDescriptorDeviceFilter with 2 elements"},
        Refused{"filters null",
                R"({"name":"n","group":"input","ioRegisterFilters":null,"config":[],"state":[]})",
                "invalid type: null, expected a sequence"},
        Refused{"inputs null", R"({"name":"n","group":"input","inputs":null,"config":[],"state":[]})",
                "invalid type: null, expected a sequence"},
        Refused{"name null", R"({"name":null,"group":"input","config":[],"state":[]})",
                "invalid type: null, expected a string"},
        Refused{"config map", R"({"name":"n","group":"input","config":{},"state":[]})",
                "invalid type: map, expected a sequence"},
        Refused{"root text", R"("x")", "invalid type: string \"x\", expected struct LogicBlockDescriptor"},
        Refused{"root bool", "true", "invalid type: boolean `true`, expected struct LogicBlockDescriptor"},
        Refused{"array of 8", R"([["p","x",1],"n","input",null,[],[],[],[]])",
                "invalid length 8, expected struct LogicBlockDescriptor with 10 elements"},
        Refused{"array with null id", R"([null,"n","input",null,[],[],[],[],[]])",
                "invalid type: null, expected struct LogicBlockDescriptorId"},
        Refused{"array of 11",
                R"([{"provider":"p","name":"x","version":1},"n","input",null,[],[],[],[],[],{},1])",
                "invalid length 11, expected fewer elements in array"},
        Refused{"locales entry not a record",
                R"({"name":"n","group":"input","config":[],"state":[],"locales":{"en":5}})",
                "invalid type: integer `5`, expected struct LogicBlockLocales"},
        Refused{"output without default", with_outputs(R"({"abbrev":"o","id":"o","type":"NUMBER"})"),
                "missing field `default`"},
        Refused{"terminal without abbrev", with_outputs(R"({"id":"o","type":"NUMBER","default":"0"})"),
                "missing field `abbrev`"},
        Refused{"terminal abbrev number",
                with_outputs(R"({"abbrev":1,"id":"o","type":"NUMBER","default":"0"})"),
                "invalid type: integer `1`, expected a string"},
        Refused{"terminal as array", with_outputs(R"(["o","o","NUMBER"])"),
                "invalid type: sequence, expected struct LogicBlockDescriptorIO"},
        Refused{"variable without id", with_config(R"({"type":"NUMBER","default":"0"})"),
                "missing field `id`"},
        Refused{"variable without type nor id", with_config(R"({"default":"0"})"), "missing field `id`"},
        Refused{"variable without default", with_config(R"({"id":"a","type":"NUMBER"})"),
                "missing field `default`"},
        Refused{"type lower case", with_config(R"({"id":"a","type":"number","default":"0"})"),
                "unknown variant `number`, " + kTypes},
        Refused{"subtype lower case",
                with_config(R"({"id":"a","type":"SCHEDULE","subtype":"on_off","default":"0"})"),
                "unknown variant `on_off`, expected `CLIMATE` or `ON_OFF`"},
        Refused{"id null", with_config(R"({"id":null,"type":"NUMBER","default":"0"})"),
                "invalid type: null, expected a string"},
        Refused{"values null", with_config(R"({"id":"a","type":"ENUM","default":"0","values":null})"),
                "invalid type: null, expected a sequence"},
        Refused{"values of numbers", with_config(R"({"id":"a","type":"ENUM","default":"0","values":[1]})"),
                "invalid type: integer `1`, expected a string"},
        Refused{"visible when id number",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","visibleWhen":{"configId":5}})"),
                "invalid type: integer `5`, expected a string"},
        Refused{"visible when without values",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","visibleWhen":{"configId":"b"}})"),
                "missing field `values`"},
        Refused{"visible when short array",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","visibleWhen":["b"]})"),
                "invalid length 1, expected struct LogicBlockDescriptorVariableVisibleWhen with 2 elements"},
        Refused{"visible when text",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","visibleWhen":"b"})"),
                "invalid type: string \"b\", expected struct LogicBlockDescriptorVariableVisibleWhen"},
        Refused{"validation without rules",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","validation":{}})"),
                "missing field `rules`"},
        Refused{"validation empty array",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","validation":[]})"),
                "invalid length 0, expected struct LogicBlockDescriptorVariableValidation with 1 element"},
        Refused{"rule without type",
                with_config(R"({"id":"a","type":"NUMBER","default":"0","validation":{"rules":[{}]}})"),
                "missing field `type`"},
        Refused{
            "rule type",
            with_config(R"({"id":"a","type":"NUMBER","default":"0","validation":{"rules":[{"type":"ge"}]}})"),
            "unknown variant `ge`, expected one of `gte`, `lte`, `gt`, `lt`, `eq`, `neq`, `required`"},
        Refused{
            "rule value text",
            with_config(
                R"({"id":"a","type":"NUMBER","default":"0","validation":{"rules":[{"type":"gt","value":"5"}]}})"),
            "invalid type: string \"5\", expected f64"},
        Refused{
            "rule short array",
            with_config(R"({"id":"a","type":"NUMBER","default":"0","validation":{"rules":[["gt",1]]}})"),
            "invalid length 2, expected struct LogicBlockDescriptorVariableValidationRule with 3 elements"},
        Refused{"variable array of 9", with_config(R"(["a","NUMBER",null,"0",[],null,null,null,null])"),
                "invalid length 9, expected struct LogicBlockDescriptorVariable with 10 elements"},
        Refused{"variable array of 11",
                with_config(R"(["a","NUMBER",null,"0",[],null,null,null,null,null,1])"),
                "invalid length 11, expected fewer elements in array"},
        Refused{
            "first broken element ends the list",
            R"({"name":"n","group":"input","config":[{"id":"a","type":"X","default":"0"},{"id":"b"}],"state":[]})",
            "unknown variant `X`, " + kTypes}));

// Gives only name, group, config and state, the four keys the reader insists on. Everything else
// takes its default, and the written form then spells those defaults out.
TEST(DescriptorsReader, MinimalDefinitionReadsWithDefaultsAndWritesFullForm) {
    auto d = read_text(R"({"name":"Counter","group":"process","config":[],"state":[]})");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->id, LogicBlockDescriptorId{});
    EXPECT_FALSE(d->io_type.has_value());
    EXPECT_TRUE(d->io_register_filters.empty() && d->inputs.empty() && d->outputs.empty() &&
                d->locales.empty());
    // The default id and the empty lists are written even though the input had none of them, while
    // the unset ioType leaves no key at all.
    EXPECT_EQ(to_json_text(*d),
              R"({"id":{"provider":"","name":"","version":0},"name":"Counter","group":"process",)"
              R"("ioRegisterFilters":[],"inputs":[],"outputs":[],"config":[],"state":[],"locales":{}})");
}

// For ioType null means the same as a missing key. The lists are stricter: the refusal table has
// null for inputs and for ioRegisterFilters as errors.
TEST(DescriptorsReader, NullBindingReadsAsNoneAndIsOmitted) {
    auto d = read_text(R"({"name":"n","group":"input","ioType":null,"config":[],"state":[]})");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_FALSE(d->io_type.has_value());
    // Searching for the bare name also rules out an "ioType":null in the output.
    EXPECT_EQ(to_json_text(*d).find("ioType"), std::string::npos);
}

// An enumerator may be a plain string or an object whose one key is the name and whose value is
// null, so {"output":null} reads like "output". This is why a number for the group is refused with
// "expected string or map".
TEST(DescriptorsReader, EnumeratorsReadFromOneKeyMaps) {
    auto d = read_text(
        R"({"name":"n","group":{"output":null},"ioType":{"operation_mode":null},"config":[],"state":[]})");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->group, LogicBlockType::Output);
    EXPECT_EQ(d->io_type, LogicBlockIOType::OperationMode);
}

// The accepted side of the limits in the refusal table: 4294967295 is 2^32 - 1 and 255 is 2^8 - 1,
// each one below a refused value. 0 covers the lower end.
TEST(DescriptorsReader, RangesAtTheirLimitsAreAccepted) {
    auto d = read_text(
        R"({"id":{"provider":"p","name":"x","version":4294967295},"name":"n","group":"input",)"
        R"("ioRegisterFilters":[{"moduleId":4294967295,"registerIds":[0,255]}],"config":[],"state":[]})");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->id.version, 4294967295u);
    EXPECT_EQ(d->io_register_filters.at(0).module_id, 4294967295u);
    EXPECT_EQ(d->io_register_filters.at(0).register_ids, (std::vector<std::uint8_t>{0, 255}));
}

// Unknown keys are skipped at both levels: "description" and "local" in the descriptor, "required"
// in the terminal. "name" occurs twice with different values, so the result shows which one won.
TEST(DescriptorsReader, UnknownKeysAreSkippedAndRepeatedKeysTakeTheLaterValue) {
    auto d = read_text(R"({"description":"d","local":true,"name":"first","name":"second","group":"process",)"
                       R"("inputs":[{"abbrev":"i","id":"in","type":"NUMBER","default":"0","required":true}],)"
                       R"("config":[],"state":[]})");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->name, "second");
    ASSERT_EQ(d->inputs.size(), 1u);
    // The skipped "required" does not come back when the terminal is written, and the missing
    // values list comes out as [].
    EXPECT_EQ(commons::json::write_text(d->inputs[0]),
              R"({"abbrev":"i","id":"in","type":"NUMBER","default":"0","values":[]})");
}

// A descriptor may also be an array in record order. The tenth element, locales, may be left off,
// which is why nine elements are accepted here while the table refuses eight.
TEST(DescriptorsReader, ArrayFormsOfNineAndTenElements) {
    // Nested records use the array form as well: ["p","x",3] is the id, the null is the unset
    // ioType, and [2,[1]] is a filter with module 2 and register 1.
    auto nine = read_text(R"([["p","x",3],"n","input",null,[[2,[1]]],[],[],[],[]])");
    ASSERT_TRUE(nine.has_value()) << nine.error().message();
    EXPECT_EQ(nine->id, (LogicBlockDescriptorId{"p", "x", 3}));
    EXPECT_FALSE(nine->io_type.has_value());
    EXPECT_EQ(nine->io_register_filters, (std::vector<LogicBlockDescriptorDeviceFilter>{{2, {1}}}));
    // The locale entry is an array too, with only its first element, the description; the lists
    // that would follow it are left off without an error.
    auto ten = read_text(R"([["p","x",3],"n","input","register",[],[],[],[],[],{"en":["hello"]}])");
    ASSERT_TRUE(ten.has_value()) << ten.error().message();
    EXPECT_EQ(ten->io_type, LogicBlockIOType::Register);
    ASSERT_EQ(ten->locales.count("en"), 1u);
    EXPECT_EQ(ten->locales.at("en").description, "hello");
}

// The keys arrive shuffled, in the variable, in its condition and in the second rule, so the text
// written at the end shows that output order comes from the records and not from the input.
TEST(DescriptorsVariableReader, OptionalFieldsAndKeyOrder) {
    auto d = read_text(with_config(
        R"({"max":"10","validation":{"rules":[{"type":"gte"},{"configId":"b","value":5,"type":"lt"}]},)"
        R"("min":"","default":"1","type":"NUMBER","id":"a","unit":null,"subtype":null,)"
        R"("visibleWhen":{"values":["x"],"configId":"m"}})"));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    const auto& v = d->config.at(0);
    EXPECT_TRUE(v.values.empty());
    EXPECT_EQ(v.min, "");  // an empty text stays a text
    EXPECT_FALSE(v.unit.has_value());
    EXPECT_FALSE(v.subtype.has_value());
    ASSERT_TRUE(v.validation.has_value());
    // A rule without a value holds none, which is not the same as a value of 0.
    EXPECT_FALSE(v.validation->rules.at(0).value.has_value());
    EXPECT_EQ(v.validation->rules.at(1).value, 5.0);
    // Null unit and subtype are dropped, the empty min is kept, and the integer 5 comes back as
    // 5.0 because rule values are stored as doubles.
    EXPECT_EQ(to_json_text(v),
              R"({"id":"a","type":"NUMBER","default":"1","values":[],"min":"","max":"10",)"
              R"("visibleWhen":{"configId":"m","values":["x"]},)"
              R"("validation":{"rules":[{"type":"gte"},{"type":"lt","value":5.0,"configId":"b"}]}})");
}

TEST(DescriptorsVariableReader, ArrayFormOfTenElements) {
    // The ten positions are id, type, subtype, default, values, unit, min, max, visibleWhen and
    // validation. The brackets at the end nest three deep: the validation record with its single
    // element, the list of rules, and one rule of type, value and config id.
    auto d = read_text(
        with_config(R"(["a","SCHEDULE","ON_OFF","0",["x"],"u",null,null,["c",["1"]],[[["eq",2,null]]]])"));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    const auto& v = d->config.at(0);
    EXPECT_EQ(v.kind, LogicBlockDescriptorVariableType::Schedule);
    EXPECT_EQ(v.subtype, ScheduleSubtype::OnOff);
    EXPECT_EQ(v.values, std::vector<std::string>{"x"});
    EXPECT_EQ(v.unit, "u");
    ASSERT_TRUE(v.visible_when.has_value());
    EXPECT_EQ(v.visible_when->config_id, "c");
    ASSERT_EQ(v.validation->rules.size(), 1u);
    EXPECT_EQ(v.validation->rules[0].rule_type, LogicBlockDescriptorVariableValidationType::Eq);
    EXPECT_EQ(v.validation->rules[0].value, 2.0);
}

// JSON has no NaN, so a value that is present but not finite is written as null, while a value
// that is absent drops its key. The "neq" and "required" rules put these two cases side by side.
TEST(DescriptorsVariableWriter, RuleValuesAreWholeWithPointZeroAndNonFiniteAsNull) {
    // Members that are not named keep their defaults, so the expected text holds only the four
    // basic keys and the validation added below.
    LogicBlockDescriptorVariable v{
        .id = "a", .kind = LogicBlockDescriptorVariableType::Number, .default_value = "0"};
    v.validation = LogicBlockDescriptorVariableValidation{
        {{LogicBlockDescriptorVariableValidationType::Gt, 0.1, std::nullopt},
         {LogicBlockDescriptorVariableValidationType::Neq, std::nan(""), std::nullopt},
         {LogicBlockDescriptorVariableValidationType::Required, std::nullopt, std::nullopt}}};
    EXPECT_EQ(to_json_text(v),
              R"({"id":"a","type":"NUMBER","default":"0","values":[],"validation":{"rules":[)"
              R"({"type":"gt","value":0.1},{"type":"neq","value":null},{"type":"required"}]}})");
}

// The descriptor behind the golden texts of the writer and debug tests. Changing a value here
// means changing those texts as well. with_binding decides only whether io_type and the register
// filters are set.
LogicBlockDescriptor sample(bool with_binding) {
    LogicBlockDescriptor d;
    d.id = {"demo", "counter", 2};
    d.name = "Counter";
    d.group = LogicBlockType::Input;
    if (with_binding) {
        d.io_type = LogicBlockIOType::Register;
        d.io_register_filters = {{7, {1, 2}}};
    }
    // A terminal is an abbreviation plus a whole variable, so the variable is made first and then
    // wrapped.
    LogicBlockDescriptorVariable out{
        .id = "o", .kind = LogicBlockDescriptorVariableType::Boolean, .default_value = "false"};
    d.outputs = {{"O", out}};
    d.config = {
        {.id = "c", .kind = LogicBlockDescriptorVariableType::Enum, .default_value = "0", .values = {"a"}}};
    d.state = {
        {.id = "s", .kind = LogicBlockDescriptorVariableType::Number, .default_value = "1", .unit = "°C"}};
    // The positions are description, inputs, outputs, config and state; only the output "o" gets a
    // translated name and description.
    d.locales["en"] = locales::LogicBlockLocales{"Counts", {}, {{"o", "Out", "The output"}}, {}, {}};
    return d;
}

// Fixes the key order of the full form, with id first and locales last. The terminal's variable is
// flattened, so its keys stand beside "abbrev" and not in an object of their own. Empty lists are
// written, unset optional fields are not.
TEST(DescriptorsWriter, FullFormKeyOrderGolden) {
    EXPECT_EQ(to_json_text(sample(true)),
              R"({"id":{"provider":"demo","name":"counter","version":2},"name":"Counter","group":"input",)"
              R"("ioType":"register","ioRegisterFilters":[{"moduleId":7,"registerIds":[1,2]}],"inputs":[],)"
              R"("outputs":[{"abbrev":"O","id":"o","type":"BOOLEAN","default":"false","values":[]}],)"
              R"("config":[{"id":"c","type":"ENUM","default":"0","values":["a"]}],)"
              R"("state":[{"id":"s","type":"NUMBER","default":"1","values":[],"unit":"°C"}],)"
              R"("locales":{"en":{"description":"Counts","inputs":[],"outputs":[{"id":"o","name":"Out",)"
              R"("description":"The output"}],"config":[],"state":[]}}})");
}

// The definition file differs from the full form in three ways: state comes first, id and locales
// are left out, and the text is indented by two spaces with each array element on its own line.
TEST(DescriptorsWriter, DefinitionFileGoldenWithBinding) {
    // The white space inside this raw string is part of the expected text, so the block must not
    // be re-indented with the code around it.
    const std::string expected = R"({
  "state": [
    {
      "id": "s",
      "type": "NUMBER",
      "default": "1",
      "values": [],
      "unit": "°C"
    }
  ],
  "name": "Counter",
  "group": "input",
  "ioType": "register",
  "ioRegisterFilters": [
    {
      "moduleId": 7,
      "registerIds": [
        1,
        2
      ]
    }
  ],
  "inputs": [],
  "outputs": [
    {
      "abbrev": "O",
      "id": "o",
      "type": "BOOLEAN",
      "default": "false",
      "values": []
    }
  ],
  "config": [
    {
      "id": "c",
      "type": "ENUM",
      "default": "0",
      "values": [
        "a"
      ]
    }
  ]
})";
    EXPECT_EQ(to_definition_text(sample(true)), expected);
}

// Without a binding the ioType key vanishes, but ioRegisterFilters stays as an empty list. The
// keys are gathered into a vector so that their order is compared as well as their presence.
TEST(DescriptorsWriter, DefinitionFileKeyOrderWithoutBinding) {
    const auto written = to_definition_json(sample(false));
    std::vector<std::string> keys;
    for (const auto& member : written.members()) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"state", "name", "group", "ioRegisterFilters", "inputs",
                                              "outputs", "config"}));
    // The file text ends with its closing brace and gets no final newline.
    EXPECT_NE(to_definition_text(sample(false)).back(), '\n');
}

// The definition form drops the id and the locales, so a round trip can only restore the rest.
// Each of the remaining fields must survive, including the binding that sample(true) sets.
TEST(DescriptorsWriter, DefinitionFileReadsBackToTheSameDescriptor) {
    auto original = sample(true);
    auto back = read_text(to_definition_text(original));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Cleared only after the text was written. An absent id reads as the default one and absent
    // locales as an empty map, so these resets give what the reader returns.
    original.id = {};
    original.locales.clear();
    EXPECT_EQ(*back, original);
}

// An id with its two expected texts: the display form, and the UUID in lower-case hexadecimal.
struct IdCase {
    LogicBlockDescriptorId id;
    std::string display;
    std::string uuid;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.display; }

class DescriptorsIdTexts : public ::testing::TestWithParam<IdCase> {};

// The display text joins provider, name and version with colons and leaves nothing out when a part
// is empty, so the default id reads "::0".
TEST_P(DescriptorsIdTexts, DisplayAndUuid) {
    EXPECT_EQ(GetParam().id.display_text(), GetParam().display);
    EXPECT_EQ(uuid_text(GetParam().id.uuid()), GetParam().uuid);
}

// Fixed UUIDs guard the bytes that go into the hash: another order, a separator or a different
// number format would change them. The second vector covers the default id, with two empty names
// and version 0.
INSTANTIATE_TEST_SUITE_P(Vectors, DescriptorsIdTexts,
                         ::testing::Values(IdCase{{"demo", "counter", 2},
                                                  "demo:counter:2",
                                                  "8290c5e6-ec96-3af1-b204-7acf40abb1c7"},
                                           IdCase{{}, "::0", "4385125b-dd1e-3025-880f-3311517cc8d5"}));

// Checks the layout of the UUID and the text it is made from. Two different ids can share a UUID,
// so equal UUIDs do not prove equal ids.
TEST(DescriptorsId, UuidIsVersionThreeAndSharedByCoincidingNameTexts) {
    const auto u = LogicBlockDescriptorId{"ab", "c", 1}.uuid();
    // The high half of byte 6 holds the version, 3 for a name-based MD5 UUID, and the top two bits
    // of byte 8 must be 10. In the first vector above these bytes are 3a and b2: 3a >> 4 is 3, and
    // b2 & C0 is 80.
    EXPECT_EQ(u[6] >> 4, 3);
    EXPECT_EQ(u[8] & 0xC0, 0x80);
    // The parts are joined without a separator: "ab" + "c" and "a" + "bc" give the same text, as
    // do "t1" + "2" and "t" + "12" on the next line.
    EXPECT_EQ(u, (LogicBlockDescriptorId{"a", "bc", 1}.uuid()));
    EXPECT_EQ((LogicBlockDescriptorId{"p", "t1", 2}.uuid()), (LogicBlockDescriptorId{"p", "t", 12}.uuid()));
    // The counterpart: with the same names, another version must give another UUID.
    EXPECT_NE(u, (LogicBlockDescriptorId{"ab", "c", 2}.uuid()));
}

// A quote, a backslash, a newline and a tab each come out as a two-character escape. The expected
// text is a raw string, so the backslashes in it are literal ones.
TEST(DescriptorsId, DebugTextsEscapeTexts) {
    EXPECT_EQ((LogicBlockDescriptorId{"demo", "counter", 2}.debug_text()),
              R"(LogicBlockDescriptorId { provider: "demo", name: "counter", version: 2 })");
    EXPECT_EQ((LogicBlockDescriptorId{"a\"b", "c\\d\n\t", 0}.debug_text()),
              R"(LogicBlockDescriptorId { provider: "a\"b", name: "c\\d\n\t", version: 0 })");
}

// The debug text follows the structs and not the JSON keys: a terminal shows its variable nested,
// enumerators appear by variant name, and optional fields read Some(...) or None, so nothing is
// left out when it is unset.
TEST(DescriptorsDebug, DescriptorDebugTextGolden) {
    auto d = sample(true);
    // The unit and the locales are removed before printing, so the golden text shows None for the
    // unit and an empty map for the locales.
    d.state[0].unit.reset();
    d.locales.clear();
    EXPECT_EQ(
        debug_text(d),
        "LogicBlockDescriptor { id: LogicBlockDescriptorId { provider: \"demo\", name: \"counter\", version: "
        "2 }, "
        "name: \"Counter\", group: Input, io_type: Some(Register), "
        "io_register_filters: [LogicBlockDescriptorDeviceFilter { module_id: 7, register_ids: [1, 2] }], "
        "inputs: [], outputs: [LogicBlockDescriptorIO { abbrev: \"O\", variable: "
        "LogicBlockDescriptorVariable "
        "{ id: \"o\", kind: Boolean, subtype: None, default: \"false\", values: [], unit: None, min: None, "
        "max: None, visible_when: None, validation: None } }], config: [LogicBlockDescriptorVariable { id: "
        "\"c\", kind: Enum, subtype: None, default: \"0\", values: [\"a\"], unit: None, min: None, max: "
        "None, "
        "visible_when: None, validation: None }], state: [LogicBlockDescriptorVariable { id: \"s\", kind: "
        "Number, subtype: None, default: \"1\", values: [], unit: None, min: None, max: None, visible_when: "
        "None, validation: None }], locales: {} }");
}

// Copying must reach every level. The original is then changed in three places, a text inside a
// map entry, the map itself and a list inside a terminal's variable, and the copy must show none
// of it.
TEST(DescriptorsCopy, CopyIsIndependentOfTheOriginal) {
    auto original = sample(true);
    const auto copy = original;
    original.locales["en"].description = "changed";
    original.locales["de"] = {};
    original.outputs[0].variable.values.push_back("x");
    EXPECT_EQ(copy.locales.size(), 1u);
    EXPECT_EQ(copy.locales.at("en").description, "Counts");
    EXPECT_TRUE(copy.outputs[0].variable.values.empty());
}

// A block name and the directory name expected for it.
struct NameCase {
    std::string name;
    std::string dir;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DescriptorsDirectoryName : public ::testing::TestWithParam<NameCase> {};

// Compares the whole result, so characters that must stay untouched are checked along with those
// that change.
TEST_P(DescriptorsDirectoryName, LowerCasesAndReplacesBlanks) {
    EXPECT_EQ(block_directory_name(GetParam().name), GetParam().dir);
}

// Lower-casing covers more than ASCII and looks at context: in "ΣΑΣ" the first sigma becomes σ and
// the last one ς, the form used at the end of a word. Only the space turns into an underscore, one
// for one, so two leading spaces give "__x", while a tab is kept. An empty name gives an empty
// result.
INSTANTIATE_TEST_SUITE_P(Cases, DescriptorsDirectoryName,
                         ::testing::Values(NameCase{"My Counter", "my_counter"},
                                           NameCase{"ŻÓŁW Ćma", "żółw_ćma"}, NameCase{"ΣΑΣ", "σας"},
                                           NameCase{"a\tb", "a\tb"}, NameCase{"  x", "__x"},
                                           NameCase{"", ""}));

}  // namespace
