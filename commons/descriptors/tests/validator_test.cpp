// The semantic rules, in the order they are tested, with exact messages.
#include "commons/descriptors/validator/validator.hpp"

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace commons::descriptors::block;
using namespace commons::descriptors::validator;
using T = LogicBlockDescriptorVariableType;
using IO = LogicBlockIOType;

// The defaults give a variable that passes on its own: Number type, "0" as default, no bounds and
// no subtype. A case therefore passes arguments just for what it wants to break. The designated
// initializers leave the members not named here at their own defaults.
LogicBlockDescriptorVariable var(std::string id, T type = T::Number, std::string def = "0") {
    return {.id = std::move(id), .kind = type, .default_value = std::move(def)};
}

// The first field is the same "a" for every terminal built here, so two terminals from this helper
// differ in their variable alone. The cases with duplicate outputs still depend on the variable
// id, as the last test in this file shows.
LogicBlockDescriptorIO term(std::string id, T type = T::Number, std::string def = "0") {
    return {"a", var(std::move(id), type, std::move(def))};
}

// A block that passes as it stands, which the "input constant" case confirms. Constant is chosen
// because it satisfies the required ioType without calling for register filters, so cases can
// break one rule at a time.
LogicBlockDescriptor input_block() {
    LogicBlockDescriptor d;
    d.group = LogicBlockType::Input;
    d.io_type = IO::Constant;
    d.outputs = {term("out")};
    return d;
}

// Leaves io_type unset, which is valid for this group, and fills both lists because a process
// block needs at least one input and one output. The "process without binding" case checks that
// this base passes unchanged.
LogicBlockDescriptor process_block() {
    LogicBlockDescriptor d;
    d.group = LogicBlockType::Process;
    d.inputs = {term("in")};
    d.outputs = {term("out")};
    return d;
}

// The mirror of input_block: one input, no outputs. OperationMode is one of the two bindings this
// group accepts and, unlike Register, it needs no filters.
LogicBlockDescriptor output_block() {
    LogicBlockDescriptor d;
    d.group = LogicBlockType::Output;
    d.io_type = IO::OperationMode;
    d.inputs = {term("in")};
    return d;
}

// A process block whose config list is the one variable given.
LogicBlockDescriptor with_config(LogicBlockDescriptorVariable v) {
    // The terminals around the variable are valid, so the verdict on the block depends on v alone.
    auto d = process_block();
    d.config = {std::move(v)};
    return d;
}

// Bounds are passed as text, like the default, so a case can supply one that does not parse, such
// as "abc". std::nullopt leaves that side unbounded, which is different from an empty string: an
// empty max is parsed and fails.
LogicBlockDescriptorVariable bounded(T type, std::string def, std::optional<std::string> min,
                                     std::optional<std::string> max) {
    auto v = var("v", type, std::move(def));
    v.min = std::move(min);
    v.max = std::move(max);
    return v;
}

// Picks the entry point from the group, so a case chooses its rule set simply by the base block it
// starts from. A block whose group is changed by hand would be judged by the other group's rules.
commons::error::Result<void> validate(const LogicBlockDescriptor& d) {
    switch (d.group) {
        case LogicBlockType::Input: return validate_input(d);
        case LogicBlockType::Process: return validate_process(d);
        case LogicBlockType::Output: return validate_output(d);
    }
    // Reached only if group holds a value outside the three enumerators; it reports success and
    // gives the function a return on every path.
    return {};
}

// One row of the tables below. The descriptor is kept as a function and built inside the test
// body, so each run gets a fresh one.
struct RuleCase {
    std::string what;
    std::function<LogicBlockDescriptor()> make;
    std::string error;  // empty: passes
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RuleCase. Failure output then shows the description. The test names themselves still end in an
// index, because the suites pass no name generator, so inserting a row renumbers those after it.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.what; }

class DescriptorsValidator : public ::testing::TestWithParam<RuleCase> {};

// Builds the descriptor, validates it and compares the whole message, not a part of it. When a row
// breaks two rules, the expected text therefore fixes which rule is tested first.
TEST_P(DescriptorsValidator, FirstBrokenRuleWins) {
    const auto& c = GetParam();
    const auto d = c.make();
    // Copied before the call so that the last check can show validation left the descriptor as it
    // was. Defaults and bounds are held as text, so even the NaN rows compare equal to their copy.
    const auto before = d;
    auto r = validate(d);
    if (c.error.empty()) {
        // The streamed part is evaluated only when the expectation fails, so error() is not asked
        // of a successful result.
        EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
        // ASSERT rather than EXPECT: if validation wrongly succeeds there is no error to read, and
        // the test has to stop before the next line.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(d, before);
}

// These texts are shared by several rows and must match the validator's wording exactly, so a
// change of wording there has to be repeated here.
const std::string kFiltersOnly = "ioRegisterFilters can only be present when ioType is 'register'";
const std::string kFiltersNeeded = "ioRegisterFilters must be present when ioType is 'register'";
const std::string kRange = "default value is out of range";
// The text says "inputs" whichever list holds the duplicate; rows below expect it for config,
// state and outputs too.
const std::string kNonUnique = "non-unique identifiers in the inputs";
const std::string kSpace = "no white space allowed in ID";

// Rows for the rules that depend on the group: which lists must be filled or empty, which ioType
// values are accepted, and when filters may be present. They start from a base block that passes
// and change just the fields named in the row.
INSTANTIATE_TEST_SUITE_P(
    GroupRules, DescriptorsValidator,
    ::testing::Values(RuleCase{"input with inputs and no outputs",
                               [] {
                                   auto d = input_block();
                                   d.inputs = {term("i")};
                                   // With inputs added and outputs removed, two rules are broken
                                   // at once. The expected text shows that forbidden inputs are
                                   // reported before missing outputs.
                                   d.outputs.clear();
                                   return d;
                               },
                               "inputs not allowed"},
                      RuleCase{"input without outputs",
                               [] {
                                   auto d = input_block();
                                   d.outputs.clear();
                                   return d;
                               },
                               "outputs cannot be empty"},
                      RuleCase{"input without binding",
                               [] {
                                   auto d = input_block();
                                   d.io_type.reset();
                                   return d;
                               },
                               "input blocks must have ioType specified"},
                      RuleCase{"input register without filters",
                               [] {
                                   auto d = input_block();
                                   // Switching the binding to Register is enough to fail, because
                                   // the base block carries no filters.
                                   d.io_type = IO::Register;
                                   return d;
                               },
                               kFiltersNeeded},
                      RuleCase{"input register with filters",
                               [] {
                                   auto d = input_block();
                                   d.io_type = IO::Register;
                                   // The same block as in the row before plus one filter entry,
                                   // which is all that is needed to pass.
                                   d.io_register_filters = {{1, {2}}};
                                   return d;
                               },
                               ""},
                      RuleCase{"input constant with filters",
                               [] {
                                   auto d = input_block();
                                   // io_type is still Constant from the base block, so the filters
                                   // are what is wrong here, not the binding.
                                   d.io_register_filters = {{1, {2}}};
                                   return d;
                               },
                               kFiltersOnly},
                      RuleCase{"input constant", [] { return input_block(); }, ""},
                      RuleCase{"input scheduler",
                               [] {
                                   auto d = input_block();
                                   d.io_type = IO::Scheduler;
                                   return d;
                               },
                               ""},
                      RuleCase{"input operation mode",
                               [] {
                                   auto d = input_block();
                                   d.io_type = IO::OperationMode;
                                   return d;
                               },
                               ""},
                      RuleCase{"process without inputs",
                               [] {
                                   auto d = process_block();
                                   d.inputs.clear();
                                   // Both lists are emptied to show that missing inputs are
                                   // reported before missing outputs.
                                   d.outputs.clear();
                                   return d;
                               },
                               "inputs cannot be empty"},
                      RuleCase{"process without outputs",
                               [] {
                                   auto d = process_block();
                                   d.outputs.clear();
                                   return d;
                               },
                               "outputs cannot be empty"},
                      RuleCase{"process constant",
                               [] {
                                   auto d = process_block();
                                   // Constant passes for an input block, so this refusal belongs
                                   // to the process group and is not a general rule.
                                   d.io_type = IO::Constant;
                                   return d;
                               },
                               "process blocks can only have ioType of 'scheduler' or none"},
                      RuleCase{"process register",
                               [] {
                                   auto d = process_block();
                                   d.io_type = IO::Register;
                                   // Filters are supplied so that the register binding is
                                   // complete. What remains to fail is the rule that a process
                                   // block cannot be bound to a register at all.
                                   d.io_register_filters = {{1, {}}};
                                   return d;
                               },
                               "process blocks can only have ioType of 'scheduler' or none"},
                      RuleCase{"process scheduler",
                               [] {
                                   auto d = process_block();
                                   d.io_type = IO::Scheduler;
                                   return d;
                               },
                               ""},
                      RuleCase{"process without binding", [] { return process_block(); }, ""},
                      RuleCase{"process with filters",
                               [] {
                                   auto d = process_block();
                                   // No ioType is set here, so the ban on filters covers an absent
                                   // binding as well as a binding other than register. The inner
                                   // list is empty, yet the entry still counts as filters being
                                   // present.
                                   d.io_register_filters = {{1, {}}};
                                   return d;
                               },
                               kFiltersOnly},
                      RuleCase{"output without inputs",
                               [] {
                                   auto d = output_block();
                                   d.inputs.clear();
                                   // Missing inputs and a forbidden output together: the missing
                                   // inputs win.
                                   d.outputs = {term("o")};
                                   return d;
                               },
                               "inputs cannot be empty"},
                      RuleCase{"output with outputs",
                               [] {
                                   auto d = output_block();
                                   // The input from the base block stays, so the extra output is
                                   // the single broken rule.
                                   d.outputs = {term("o")};
                                   return d;
                               },
                               "outputs not allowed"},
                      RuleCase{"output without binding",
                               [] {
                                   auto d = output_block();
                                   d.io_type.reset();
                                   return d;
                               },
                               "output blocks must have ioType specified"},
                      RuleCase{"output scheduler",
                               [] {
                                   auto d = output_block();
                                   // Scheduler is accepted for input and process blocks; the
                                   // output group is the one that refuses it.
                                   d.io_type = IO::Scheduler;
                                   return d;
                               },
                               "output blocks can only have ioType of 'register' or 'operation_mode'"},
                      RuleCase{"output register without filters",
                               [] {
                                   auto d = output_block();
                                   d.io_type = IO::Register;
                                   return d;
                               },
                               kFiltersNeeded},
                      RuleCase{"output operation mode with filter",
                               [] {
                                   auto d = output_block();
                                   // OperationMode from the base block is a valid binding for an
                                   // output, so the failure comes from the filters alone.
                                   d.io_register_filters = {{1, {}}};
                                   return d;
                               },
                               kFiltersOnly},
                      RuleCase{"output operation mode", [] { return output_block(); }, ""}));

// Rows for ids and for the order in which lists are walked. The white space test looks at Unicode
// characters, not just ASCII: U+00A0 and U+3000 are refused like a blank or a tab. U+001F and
// U+200B pass, as neither has the Unicode White_Space property.
INSTANTIATE_TEST_SUITE_P(
    ListOrder, DescriptorsValidator,
    ::testing::Values(RuleCase{"blank in id", [] { return with_config(var("a b")); }, kSpace},
                      RuleCase{"no-break space in id", [] { return with_config(var("a\u00A0b")); }, kSpace},
                      RuleCase{"tab in id", [] { return with_config(var("a\tb")); }, kSpace},
                      RuleCase{"ideographic space in id", [] { return with_config(var("a\u3000")); }, kSpace},
                      RuleCase{"U+001F in id passes", [] { return with_config(var("a\x1f")); }, ""},
                      RuleCase{"zero-width space passes", [] { return with_config(var("a\u200B")); }, ""},
                      RuleCase{"two config x",
                               [] {
                                   auto d = process_block();
                                   d.config = {var("x"), var("x")};
                                   return d;
                               },
                               kNonUnique},
                      RuleCase{"duplicate outputs use the inputs text",
                               [] {
                                   auto d = process_block();
                                   // Duplicates among outputs give the same text as duplicates
                                   // anywhere else, so the message does not tell which list was at
                                   // fault.
                                   d.outputs = {term("x"), term("x")};
                                   return d;
                               },
                               kNonUnique},
                      RuleCase{"ids are case-sensitive",
                               [] {
                                   auto d = process_block();
                                   // "x" and "X" count as two ids, since the comparison does not
                                   // fold case.
                                   d.config = {var("x"), var("X")};
                                   return d;
                               },
                               ""},
                      RuleCase{"input and output share an id",
                               [] {
                                   auto d = process_block();
                                   d.inputs = {term("x")};
                                   // Uniqueness is checked within one list, so an input and an
                                   // output may both be called "x".
                                   d.outputs = {term("x")};
                                   return d;
                               },
                               ""},
                      RuleCase{"white space before duplicates",
                               [] {
                                   auto d = process_block();
                                   // The duplicate pair stands first and the id with a blank
                                   // stands third, yet the blank is reported. The whole list is
                                   // scanned for white space before duplicates are looked for.
                                   d.config = {var("x"), var("x"), var("a b")};
                                   return d;
                               },
                               kSpace},
                      RuleCase{"duplicates before a bad default",
                               [] {
                                   auto d = process_block();
                                   // The first variable has an empty default, which alone would
                                   // give the empty-string parse error. The duplicate is reported
                                   // instead, so ids are compared across the list before any
                                   // default is parsed.
                                   d.config = {var("x", T::Number, ""), var("x")};
                                   return d;
                               },
                               kNonUnique},
                      RuleCase{"state reported before config",
                               [] {
                                   auto d = process_block();
                                   d.state = {var("s"), var("s")};
                                   // State breaks the later of the two id rules and config the
                                   // earlier one, and state still wins. Each list is finished
                                   // before the next is begun; the rules are not run one by one
                                   // over all lists.
                                   d.config = {var("c b")};
                                   return d;
                               },
                               kNonUnique},
                      RuleCase{"input block outputs before state",
                               [] {
                                   auto d = input_block();
                                   // The bad Boolean default is the last kind of check made on a
                                   // list, while state fails on the earlier uniqueness check. The
                                   // outputs' error comes out, so outputs are fully tested before
                                   // state.
                                   d.outputs = {term("o", T::Boolean, "yes")};
                                   d.state = {var("s"), var("s")};
                                   return d;
                               },
                               "provided string was not `true` or `false`"},
                      RuleCase{"process inputs before outputs",
                               [] {
                                   auto d = process_block();
                                   d.inputs = {term("i", T::Number, "x")};
                                   // The two terminals have different types so that the messages
                                   // differ: a float error can come only from the input, a Boolean
                                   // error only from the output.
                                   d.outputs = {term("o", T::Boolean, "x")};
                                   return d;
                               },
                               "invalid float literal"},
                      RuleCase{"empty id passes once", [] { return with_config(var("")); }, ""},
                      RuleCase{"empty id twice",
                               [] {
                                   auto d = process_block();
                                   // An empty id is treated like any other: one is accepted, two
                                   // are duplicates.
                                   d.config = {var(""), var("")};
                                   return d;
                               },
                               kNonUnique},
                      RuleCase{"later variable not tested after a failure",
                               [] {
                                   auto d = process_block();
                                   // Both defaults are bad, and the types differ so that the
                                   // message shows which was tested. The Number error means
                                   // validation stopped at the first variable.
                                   d.config = {var("a", T::Number, "x"), var("b", T::Boolean, "x")};
                                   return d;
                               },
                               "invalid float literal"}));

// Rows for a single variable in config. Range limits are inclusive, so 5 within 5 to 5 passes. A
// minimum above the maximum has no message of its own: no number fits, so 5 against 6 and 4 is out
// of range. NaN as default or bound is out of range too, but passes when there are no bounds. A
// Boolean bound is parsed before it is refused, so "true" and "1" give different messages.
INSTANTIATE_TEST_SUITE_P(
    VariableRules, DescriptorsValidator,
    ::testing::Values(
        RuleCase{"number equal bounds", [] { return with_config(bounded(T::Number, "5", "5", "5")); }, ""},
        RuleCase{"number above max", [] { return with_config(bounded(T::Number, "11", std::nullopt, "10")); },
                 kRange},
        RuleCase{"number below min", [] { return with_config(bounded(T::Number, "-1", "0", std::nullopt)); },
                 kRange},
        RuleCase{"default tested before range",
                 [] { return with_config(bounded(T::Number, "5", "10", "0")); }, kRange},
        RuleCase{"inverted range is caught by the default rows",
                 [] { return with_config(bounded(T::Number, "5", "6", "4")); }, kRange},
        RuleCase{"min above max with default at min",
                 [] { return with_config(bounded(T::Number, "5", "5", "4.5")); }, kRange},
        RuleCase{"float bounds", [] { return with_config(bounded(T::Number, "0.5", "0.25", "0.75")); }, ""},
        RuleCase{"mixed int and float compare as doubles",
                 [] { return with_config(bounded(T::Number, "5", "0.5", "10")); }, ""},
        RuleCase{"mixed out of range", [] { return with_config(bounded(T::Number, "0", "0.5", "10")); },
                 kRange},
        RuleCase{"NaN default with min",
                 [] { return with_config(bounded(T::Number, "NaN", "0", std::nullopt)); }, kRange},
        RuleCase{"NaN max", [] { return with_config(bounded(T::Number, "1", std::nullopt, "nan")); }, kRange},
        RuleCase{"NaN default without bounds", [] { return with_config(var("v", T::Number, "NaN")); }, ""},
        RuleCase{"infinite max", [] { return with_config(bounded(T::Number, "1e308", "-inf", "inf")); }, ""},
        RuleCase{"big integers compare exactly",
                 [] {
                     // 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to
                     // 9007199254740992. This row shows that the value is accepted when it equals
                     // its minimum.
                     return with_config(
                         bounded(T::Number, "9007199254740993", "9007199254740993", std::nullopt));
                 },
                 ""},
        RuleCase{"big integer below min",
                 [] {
                     // Here the default is one below the minimum. As doubles both would be
                     // 9007199254740992 and the row would pass, so the expected range error proves
                     // that two integers are compared as integers. Comparison as doubles is left
                     // for pairs such as 5 and 0.5.
                     return with_config(
                         bounded(T::Number, "9007199254740992", "9007199254740993", std::nullopt));
                 },
                 kRange},
        RuleCase{"number min not a number",
                 [] { return with_config(bounded(T::Number, "1", "abc", std::nullopt)); },
                 "invalid float literal"},
        RuleCase{"number empty default", [] { return with_config(var("v", T::Number, "")); },
                 "cannot parse float from empty string"},
        RuleCase{"number empty max", [] { return with_config(bounded(T::Number, "1", std::nullopt, "")); },
                 "cannot parse float from empty string"},
        RuleCase{"string with min", [] { return with_config(bounded(T::String, "x", "1", std::nullopt)); },
                 "Not a number"},
        RuleCase{"string with max", [] { return with_config(bounded(T::String, "x", std::nullopt, "1")); },
                 "Not a number"},
        RuleCase{"string any default", [] { return with_config(var("v", T::String, "")); }, ""},
        RuleCase{"boolean bad default", [] { return with_config(var("v", T::Boolean, "1")); },
                 "provided string was not `true` or `false`"},
        RuleCase{"boolean min true",
                 [] { return with_config(bounded(T::Boolean, "true", "true", std::nullopt)); },
                 "min/max properties are not valid in BOOLEAN type"},
        RuleCase{"boolean min 1", [] { return with_config(bounded(T::Boolean, "true", "1", std::nullopt)); },
                 "provided string was not `true` or `false`"},
        RuleCase{
            "enum index past the end",
            [] {
                // Two entries give the valid indexes 0 and 1, so 2 is the first that fails. The
                // message repeats the index and the entries. In the later row with the text "x" it
                // shows (0), which fails there because the list is empty.
                auto v = var("v", T::Enum, "2");
                v.values = {"a", "b"};
                return with_config(v);
            },
            R"(default value for ENUM type: (2) must be an index of the values attribute: (["a", "b"]))"},
        RuleCase{
            "enum index 3",
            [] {
                auto v = var("v", T::Enum, "3");
                v.values = {"a", "b"};
                return with_config(v);
            },
            R"(default value for ENUM type: (3) must be an index of the values attribute: (["a", "b"]))"},
        RuleCase{"enum text default without entries", [] { return with_config(var("v", T::Enum, "x")); },
                 "default value for ENUM type: (0) must be an index of the values attribute: ([])"},
        RuleCase{"enum negative",
                 [] {
                     // The message keeps the minus sign, so the index is read as a signed number
                     // and not wrapped to a large one.
                     auto v = var("v", T::Enum, "-1");
                     v.values = {"a"};
                     return with_config(v);
                 },
                 R"(default value for ENUM type: (-1) must be an index of the values attribute: (["a"]))"},
        RuleCase{
            "enum entries escaped",
            [] {
                auto v = var("v", T::Enum, "9");
                // Index 9 lies past the four entries and forces the message, where the list is
                // printed. The expected value is a raw string, so \n there is a backslash and a
                // letter: quotes, backslashes and newlines must come out escaped, and the empty
                // entry as a pair of quotes.
                v.values = {"q\"", "b\\", "n\n", ""};
                return with_config(v);
            },
            R"(default value for ENUM type: (9) must be an index of the values attribute: (["q\"", "b\\", "n\n", ""]))"},
        RuleCase{"enum valid index with repeated entries",
                 [] {
                     auto v = var("v", T::Enum, "1");
                     // Index 1 is within two entries. Unlike ids, the entries need not be unique.
                     v.values = {"a", "a"};
                     return with_config(v);
                 },
                 ""},
        RuleCase{"enum with bounds",
                 [] {
                     // The default 0 is a valid index for the one entry set below, so the bound is
                     // the only thing wrong.
                     auto v = bounded(T::Enum, "0", "0", std::nullopt);
                     v.values = {"a"};
                     return with_config(v);
                 },
                 "min/max properties are not valid in ENUM type"},
        RuleCase{"schedule with subtype any default",
                 [] {
                     // The default of a schedule is not parsed, so free text passes once a subtype
                     // is given.
                     auto v = var("v", T::Schedule, "whatever");
                     v.subtype = ScheduleSubtype::Climate;
                     return with_config(v);
                 },
                 ""},
        RuleCase{"schedule without subtype", [] { return with_config(var("v", T::Schedule, "1")); },
                 "subtype property is required for SCHEDULE type"},
        RuleCase{"schedule with bounds",
                 [] {
                     auto v = bounded(T::Schedule, "1", "1", std::nullopt);
                     // The subtype is set so that the rule requiring one is met, and the refused
                     // bound is what gets reported.
                     v.subtype = ScheduleSubtype::OnOff;
                     return with_config(v);
                 },
                 "min/max properties are not valid in SCHEDULE type"},
        RuleCase{"operation mode with bounds",
                 [] { return with_config(bounded(T::OperationMode, "1", std::nullopt, "1")); },
                 "min/max properties are not valid in OPERATION_MODE type"},
        RuleCase{"operation mode with subtype",
                 [] {
                     auto v = var("v", T::OperationMode, "1");
                     v.subtype = ScheduleSubtype::OnOff;
                     return with_config(v);
                 },
                 "subtype property is only valid for SCHEDULE type"},
        RuleCase{"number with subtype after range rows",
                 [] {
                     auto v = bounded(T::Number, "5", "6", std::nullopt);
                     // Two rules are broken: 5 is below the minimum 6, and a Number may not have a
                     // subtype. The range error comes first.
                     v.subtype = ScheduleSubtype::OnOff;
                     return with_config(v);
                 },
                 kRange},
        RuleCase{"number with subtype",
                 [] {
                     auto v = bounded(T::Number, "5", "0", "9");
                     // 5 lies between 0 and 9, so the range check passes and the subtype rule is
                     // finally reached.
                     v.subtype = ScheduleSubtype::Climate;
                     return with_config(v);
                 },
                 "subtype property is only valid for SCHEDULE type"},
        RuleCase{"unit and rules are not tested",
                 [] {
                     // An empty unit, a visibility rule naming "nobody" and a validation rule
                     // without a value all pass. These fields get no check here, so a caller
                     // cannot take success to mean that the names in them exist.
                     auto v = var("v", T::Number, "1");
                     v.unit = "";
                     v.visible_when = LogicBlockDescriptorVariableVisibleWhen{"nobody", {}};
                     v.validation = LogicBlockDescriptorVariableValidation{
                         {{LogicBlockDescriptorVariableValidationType::Eq, std::nullopt, "none"}}};
                     return with_config(v);
                 },
                 ""}));

// Calls the list functions directly, without a block around them. Two terminals with the same
// first field pass while their variable ids are "a" and "b".
TEST(DescriptorsValidatorLists, TerminalListIgnoresAbbrevs) {
    std::vector<LogicBlockDescriptorIO> terminals = {{"same", var("a")}, {"same", var("b")}};
    EXPECT_TRUE(validate_lbdio(terminals).has_value());
    // Giving the second variable the id "a" as well is the only change, so the failure that
    // follows comes from the variable id.
    terminals[1].variable.id = "a";
    auto r = validate_lbdio(terminals);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), kNonUnique);
    // An empty list is valid at this level; that some lists must not be empty is a rule of the
    // block's group.
    EXPECT_TRUE(validate_lbdv({}).has_value());
}

}  // namespace
