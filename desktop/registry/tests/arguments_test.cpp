// How commands read their parameters: every argument kind, in the handler's
// order, with the exact texts of the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/registry/command.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/settings/env_info_json.hpp"
#include "testkit/app/fake_app.hpp"

namespace argtest {

// Drives a private table of small commands through run_entry and compares the answer as text: JSON
// for a success, "error " and a quoted JSON string for a refusal. Most handlers hand back the
// argument they were given, so an answer shows exactly what the parameter was read as. The fixture
// owns the application, the executor and one managed Counter; a test sends JSON text, the chosen
// row reads its services and arguments in order, and the callback stores the reply. The counter is
// the shared state that reveals whether a handler ran. The enumerations and their variant lists
// have to come before the table that uses them.
enum class ModuleKind : std::uint8_t { Relay = 1, Io = 2, OneWire = 3, Analog = 4, Mixed = 5, Hub = 20 };
// Runs without gaps from 0 to 9, so it covers a valid zero and a refusal just past the end, which
// ModuleKind with its jump from 5 to 20 does not.
enum class Format : std::uint8_t { F0, F1, F2, F3, F4, F5, F6, F7, F8, F9 };
// Travels as text, not as a number: the names come from the Variants list below, so the enumerator
// values do not show in the JSON.
enum class Group { Prod, Beta, Dev };

}  // namespace argtest

// Must stand ahead of kCommands: the row for take_kind uses this type in its Arg, and a
// specialization declared after its first implicit instantiation is ill-formed.
template <>
struct qnly::registry::IntegerVariants<argtest::ModuleKind> {
    using K = argtest::ModuleKind;
    // The order here is the order in the refusal text, "expected one of: 1, 2, 3, 4, 5, 20". The
    // numbers have to agree with the enumerators, because to_value answers with the enumerator's
    // own number. Keep the array size in step with the list: a size too large would leave
    // value-initialized pairs, that is, extra entries for 0.
    static constexpr std::array<std::pair<K, std::int64_t>, 6> list{
        {{K::Relay, 1}, {K::Io, 2}, {K::OneWire, 3}, {K::Analog, 4}, {K::Mixed, 5}, {K::Hub, 20}}};
};

// Bound by the same rule of order as the ModuleKind list: declared before the table that reads a
// Format.
template <>
struct qnly::registry::IntegerVariants<argtest::Format> {
    using F = argtest::Format;
    // Holds 0 as a real variant, so {"format": 0} is accepted here while {"kind": 0} is refused;
    // 10 is the first number past the list.
    static constexpr std::array<std::pair<F, std::int64_t>, 10> list{{{F::F0, 0},
                                                                      {F::F1, 1},
                                                                      {F::F2, 2},
                                                                      {F::F3, 3},
                                                                      {F::F4, 4},
                                                                      {F::F5, 5},
                                                                      {F::F6, 6},
                                                                      {F::F7, 7},
                                                                      {F::F8, 8},
                                                                      {F::F9, 9}}};
};

// The text counterpart of IntegerVariants, specialized in the JSON library's namespace rather than
// the registry's.
template <>
struct commons::json::Variants<argtest::Group> {
    // Names match with their case: "dev" is read as Dev, while "Prod" is refused as an unknown
    // variant. The refusal lists the names in this order.
    static constexpr std::array<std::pair<argtest::Group, std::string_view>, 3> list{
        {{argtest::Group::Prod, "prod"}, {argtest::Group::Beta, "beta"}, {argtest::Group::Dev, "dev"}}};
};

namespace argtest {

// Integer-coded enumerations answer with their number.
inline commons::json::Value to_value(ModuleKind k) {
    // Lives in the enumeration's own namespace, where argument-dependent lookup can find it from
    // templates elsewhere. Hub answers 20, its code, and not its position in the list.
    return commons::json::Value::from_u64(static_cast<std::uint8_t>(k));
}
// A separate overload because a scoped enumeration does not convert to an integer by itself.
inline commons::json::Value to_value(Format f) {
    return commons::json::Value::from_u64(static_cast<std::uint8_t>(f));
}

namespace {

using namespace qnly::registry;
using qnly::context::CommandResult;
using qnly::context::Mode;
using qnly::context::Payload;
using qnly::context::RawBytes;
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::app::ManualExecutor;

// Echoes its argument, so a value that was cut or wrapped while being read would show in the
// answer: 255 sent to take_u8 has to come back as 255.
template <class T>
T same(T v) {
    return v;
}

// A plain integer without locking is enough, as the rows that use it are Mode::Sync and answer on
// the calling thread.
struct Counter {
    int calls = 0;
};

// Counts its calls, so that a test can tell whether the handler ran.
std::string two(Counter& counter, std::string a, std::uint8_t b) {
    // Counted on entry, so a count of zero proves that the handler was not entered.
    ++counter.calls;
    // std::to_string takes the byte as an integer, so b = 3 gives the digit 3 and the answer
    // "x:3", not the character with code 3.
    return a + ":" + std::to_string(b);
}

// Has no parameters, so its row answers 7 whatever the payload is, even bytes or null.
int nothing_needed() { return 7; }

// A type of its own beside Counter, so that a test can manage one of the two and leave the other
// out.
struct Tally {
    int calls = 0;
};
// Two services handed over as one record, in the order they were read.
struct Pair {
    // A reference, so an increment made through the record lands on the managed object. The
    // members stand in the order of the services in the ServiceSet of take_pair.
    Counter& counter;
    Tally& tally;
};
// Both counts are raised before the text is built, so the first successful call with "x" answers
// "x:1:1".
std::string pair_and_arg(const Pair& pair, std::string a) {
    ++pair.counter.calls;
    ++pair.tally.calls;
    return a + ":" + std::to_string(pair.counter.calls) + ":" + std::to_string(pair.tally.calls);
}

// Passes the value on just for block "b" and otherwise gives nullopt, which is answered as null.
// The cases below all send "b", so a null there comes from the value itself: a missing member and
// an explicit null both arrive as nullopt.
std::optional<std::int64_t> maybe_value(std::string block, std::optional<std::int64_t> value) {
    return block == "b" ? value : std::nullopt;
}

// One row for each way of reading a parameter. The descriptors after the handler follow its
// parameter order, which also decides which failure is reported first. DecimalText changes the
// wire form but not the handler's type: take_register is sent the string "5", its handler gets the
// integer 5, and the answer is the number 5. Tests find rows by name, so the position of a row
// does not matter.
constexpr std::array kCommands = {
    command<"take_string", Mode::Sync, &same<std::string>, Arg<"name", std::string>>(),
    command<"take_bool", Mode::Sync, &same<bool>, Arg<"flag", bool>>(),
    command<"take_u8", Mode::Sync, &same<std::uint8_t>, Arg<"register", std::uint8_t>>(),
    command<"take_u16", Mode::Sync, &same<std::uint16_t>, Arg<"port", std::uint16_t>>(),
    command<"take_u32", Mode::Sync, &same<std::uint32_t>, Arg<"flags", std::uint32_t>>(),
    command<"take_u64", Mode::Sync, &same<std::uint64_t>, Arg<"index", std::uint64_t>>(),
    command<"take_i32", Mode::Sync, &same<std::int32_t>, Arg<"value", std::int32_t>>(),
    command<"take_kind", Mode::Sync, &same<ModuleKind>, Arg<"kind", ModuleKind>>(),
    command<"take_format", Mode::Sync, &same<Format>, Arg<"format", Format>>(),
    command<"take_register", Mode::Sync, &same<std::int64_t>, Arg<"value", DecimalText<std::int64_t>>>(),
    command<"take_group", Mode::Sync, &same<Group>, Arg<"group", Group>>(),
    command<"take_record", Mode::Sync, &same<qnly::settings::HubServerInfo>,
            Arg<"qhub", qnly::settings::HubServerInfo>>(),
    command<"take_records", Mode::Sync, &same<std::vector<qnly::settings::HubServerInfo>>,
            Arg<"groups", std::vector<qnly::settings::HubServerInfo>>>(),
    command<"take_optional", Mode::Sync, &maybe_value, Arg<"blockId", std::string>,
            OptArg<"value", DecimalText<std::int64_t>>>(),
    command<"take_two", Mode::Sync, &two, Service<"counter", Counter>, Arg<"a", std::string>,
            Arg<"b", std::uint8_t>>(),
    command<"take_nothing", Mode::Sync, &nothing_needed>(),
    command<"take_pair", Mode::Sync, &pair_and_arg,
            ServiceSet<Pair, Service<"counter", Counter>, Service<"tally", Tally>>, Arg<"a", std::string>>(),
};

// Searches this table, whereas registry::find looks among the application's commands. The
// reference stays valid because the table has static storage.
const Entry& entry(std::string_view name) {
    for (const Entry& e : kCommands)
        if (e.name == name) return e;
    // A misspelled name in a test ends that test with a clear message instead of running some
    // other row.
    throw std::logic_error("no test command " + std::string(name));
}

// Built anew for each TEST_F, so the call count starts at zero and services managed by one test
// are not seen by the next.
class RegistryArguments : public ::testing::Test {
  protected:
    // Members are initialized before the body runs, so counter already exists here. Only the
    // Counter is managed; Tally is left out so that a test can observe its absence first.
    RegistryArguments() { app.managed.manage(counter); }

    // The answer as text.
    std::string call(std::string_view name, Payload payload) {
        // Starts empty, so a callback that was not called can be told apart from any real answer.
        std::optional<CommandResult> answer;
        // The callback writes to a local by reference, so it has to run before this function
        // returns.
        run_entry(entry(name), std::move(payload), app, tasks,
                  [&](CommandResult r) { answer = std::move(r); });
        // Runs whatever was queued before the answer is looked at. Synchronous rows have answered
        // by now; a row of another mode would need this to answer at all.
        tasks.run_all();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a string.
        EXPECT_TRUE(answer.has_value());
        // The fallback text keeps an empty optional from being dereferenced and makes the
        // comparison in the test fail readably.
        return answer ? answer_text(*answer) : "no answer";
    }
    std::string send(std::string_view name, std::string_view args) { return call(name, json(args)); }

    // Declared before tasks, so it is destroyed after the executor and outlives any task still
    // held there.
    FakeApp app;
    ManualExecutor tasks;
    // Shared with app.managed: the test reads the same object that the handlers change.
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

// The views point at string literals, which live for the whole program.
struct Accepted {
    std::string_view command;
    std::string_view args;
    std::string_view answer;  // JSON
};

// Takes the integers to their limits, such as 255 for u8 and both ends of i32, to catch a reader
// that is off by one. 18446744073709551615 also shows that the number does not pass through a
// double, which could not hold it exactly.
TEST_F(RegistryArguments, AcceptedValuesReachTheHandler) {
    // The record is sent as id, user, alias, address and answered as address, alias, user, id, so
    // the order comes from the type and not from the input; its unknown member x is dropped. In
    // take_two, b is sent before a and the handler still gets a first.
    const Accepted cases[] = {
        {"take_string", R"({"name": "x"})", R"("x")"},
        {"take_string", R"({"name": ""})", R"("")"},
        {"take_bool", R"({"flag": false})", "false"},
        {"take_u8", R"({"register": 0})", "0"},
        {"take_u8", R"({"register": 255})", "255"},
        {"take_u16", R"({"port": 65535})", "65535"},
        {"take_u32", R"({"flags": 4294967295})", "4294967295"},
        {"take_u64", R"({"index": 18446744073709551615})", "18446744073709551615"},
        {"take_i32", R"({"value": -2147483648})", "-2147483648"},
        {"take_i32", R"({"value": 2147483647})", "2147483647"},
        {"take_kind", R"({"kind": 1})", "1"},
        {"take_kind", R"({"kind": 20})", "20"},
        {"take_format", R"({"format": 0})", "0"},
        {"take_format", R"({"format": 9})", "9"},
        {"take_register", R"({"value": "5"})", "5"},
        {"take_register", R"({"value": "-9223372036854775808"})", "-9223372036854775808"},
        {"take_register", R"({"value": "+12"})", "12"},
        {"take_group", R"({"group": "dev"})", R"("dev")"},
        {"take_record", R"({"qhub": {"id": "h", "user": "u", "alias": "a", "address": "10.0.0.2", "x": 1}})",
         R"({"address": "10.0.0.2", "alias": "a", "user": "u", "id": "h"})"},
        {"take_records", R"({"groups": []})", "[]"},
        // Members that no parameter names are ignored.
        {"take_string", R"({"name": "en", "x": 1})", R"("en")"},
        {"take_optional", R"({"blockId": "b", "value": "5"})", "5"},
        {"take_optional", R"({"blockId": "b", "value": null})", "null"},
        {"take_optional", R"({"blockId": "b"})", "null"},
        {"take_two", R"({"b": 3, "a": "x"})", R"("x:3")"},
    };
    // The expected JSON is parsed and written again in compact form, so spaces in the table do not
    // matter. The trailing message names the row, since one loop covers them all.
    for (const auto& c : cases)
        EXPECT_EQ(send(c.command, c.args), commons::json::compact(json(c.answer)))
            << c.command << " " << c.args;
}

struct Refused {
    std::string_view command;
    std::string_view args;
    std::string_view text;  // the whole answer, a JSON string
};

// Separates two kinds of numeric refusal: a whole number out of range is an invalid value, while a
// number written as a float is an invalid type even when it is whole, as with 5.0.
TEST_F(RegistryArguments, RefusedValuesAnswerTheExactText) {
    // Some numbers are chosen to catch narrowing before the check: 276 is 256 + 20, so cut to a
    // byte it would pass as Hub, and the text must still say 276. 1e3 counts as a float although
    // it equals 1000, and is shown as 1000.0.
    const Refused cases[] = {
        {"take_string", R"({})",
         "invalid args `name` for command `take_string`: command take_string missing required key "
         "name"},
        {"take_string", R"({"name": 5})",
         "invalid args `name` for command `take_string`: invalid type: integer `5`, expected a "
         "string"},
        {"take_string", R"({"name": null})",
         "invalid args `name` for command `take_string`: invalid type: null, expected a string"},
        {"take_bool", R"({"flag": "true"})",
         "invalid args `flag` for command `take_bool`: invalid type: string \"true\", expected a "
         "boolean"},
        {"take_bool", R"({"flag": 1})",
         "invalid args `flag` for command `take_bool`: invalid type: integer `1`, expected a "
         "boolean"},
        {"take_u8", R"({"register": 256})",
         "invalid args `register` for command `take_u8`: invalid value: integer `256`, expected "
         "u8"},
        {"take_u8", R"({"register": -1})",
         "invalid args `register` for command `take_u8`: invalid value: integer `-1`, expected u8"},
        {"take_u8", R"({"register": 5.0})",
         "invalid args `register` for command `take_u8`: invalid type: floating point `5.0`, "
         "expected u8"},
        {"take_u8", R"({"register": "5"})",
         "invalid args `register` for command `take_u8`: invalid type: string \"5\", expected u8"},
        {"take_u16", R"({"port": 65536})",
         "invalid args `port` for command `take_u16`: invalid value: integer `65536`, expected "
         "u16"},
        {"take_u32", R"({"flags": 4294967296})",
         "invalid args `flags` for command `take_u32`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"take_u32", R"({"flags": -1})",
         "invalid args `flags` for command `take_u32`: invalid value: integer `-1`, expected u32"},
        {"take_u32", R"({"flags": 1e3})",
         "invalid args `flags` for command `take_u32`: invalid type: floating point `1000.0`, "
         "expected u32"},
        {"take_u64", R"({"index": -1})",
         "invalid args `index` for command `take_u64`: invalid value: integer `-1`, expected u64"},
        {"take_i32", R"({"value": 2147483648})",
         "invalid args `value` for command `take_i32`: invalid value: integer `2147483648`, "
         "expected i32"},
        {"take_i32", R"({"value": -2147483649})",
         "invalid args `value` for command `take_i32`: invalid value: integer `-2147483649`, "
         "expected i32"},
        {"take_i32", R"({"value": 1.5})",
         "invalid args `value` for command `take_i32`: invalid type: floating point `1.5`, "
         "expected i32"},
        {"take_kind", R"({"kind": 6})",
         "invalid args `kind` for command `take_kind`: invalid value: 6, expected one of: 1, 2, 3, "
         "4, 5, 20"},
        {"take_kind", R"({"kind": 0})",
         "invalid args `kind` for command `take_kind`: invalid value: 0, expected one of: 1, 2, 3, "
         "4, 5, 20"},
        {"take_kind", R"({"kind": -20})",
         "invalid args `kind` for command `take_kind`: invalid value: -20, expected one of: 1, 2, "
         "3, 4, 5, 20"},
        {"take_kind", R"({"kind": 276})",
         "invalid args `kind` for command `take_kind`: invalid value: 276, expected one of: 1, 2, "
         "3, 4, 5, 20"},
        {"take_kind", R"({"kind": 1.0})",
         "invalid args `kind` for command `take_kind`: invalid type: floating point `1.0`, "
         "expected an integer"},
        {"take_kind", R"({"kind": "1"})",
         "invalid args `kind` for command `take_kind`: invalid type: string \"1\", expected an "
         "integer"},
        {"take_format", R"({"format": 10})",
         "invalid args `format` for command `take_format`: invalid value: 10, expected one of: 0, "
         "1, 2, 3, 4, 5, 6, 7, 8, 9"},
        {"take_register", R"({"value": 5})",
         "invalid args `value` for command `take_register`: invalid type: integer `5`, expected a "
         "string"},
        {"take_register", R"({"value": "5x"})",
         "invalid args `value` for command `take_register`: invalid digit found in string"},
        {"take_register", R"({"value": " 5"})",
         "invalid args `value` for command `take_register`: invalid digit found in string"},
        {"take_register", R"({"value": ""})",
         "invalid args `value` for command `take_register`: cannot parse integer from empty "
         "string"},
        {"take_register", R"({"value": "9223372036854775808"})",
         "invalid args `value` for command `take_register`: number too large to fit in target "
         "type"},
        {"take_group", R"({"group": "Prod"})",
         "invalid args `group` for command `take_group`: unknown variant `Prod`, expected one of "
         "`prod`, `beta`, `dev`"},
        {"take_record", R"({"qhub": {"id": "h", "user": "u", "alias": "a"}})",
         "invalid args `qhub` for command `take_record`: missing field `address`"},
        {"take_record", R"({"qhub": "h"})",
         "invalid args `qhub` for command `take_record`: invalid type: string \"h\", expected "
         "struct HubServerInfo"},
        {"take_records", R"({"groups": {}})",
         "invalid args `groups` for command `take_records`: invalid type: map, expected a "
         "sequence"},
        {"take_records", R"({"groups": [{"id": 1}]})",
         "invalid args `groups` for command `take_records`: invalid type: integer `1`, expected a "
         "string"},
        {"take_optional", R"({"blockId": "b", "value": 5})",
         "invalid args `value` for command `take_optional`: invalid type: integer `5`, expected a "
         "string"},
        // The first parameter that cannot be read is the one reported.
        {"take_two", R"({"b": 300})",
         "invalid args `a` for command `take_two`: command take_two missing required key a"},
        {"take_two", R"({"a": "x", "b": 300})",
         "invalid args `b` for command `take_two`: invalid value: integer `300`, expected u8"},
    };
    // The table holds plain text; quoted turns it into a JSON string, escaping inner quotes such
    // as those around "true", to match the form of the answer.
    for (const auto& c : cases)
        EXPECT_EQ(send(c.command, c.args), "error " + commons::json::quoted(c.text)) << c.args;
    // Of the commands in this table, take_two is the one that counts. Its last row matters most: a
    // was read successfully and b = 300 was refused, and the handler must still not run.
    EXPECT_EQ(counter->calls, 0) << "a handler ran although an argument was refused";
}

// The number is 2^64, one more than the largest value accepted above.
TEST_F(RegistryArguments, NumbersOutsideSixtyFourBitsAreRefusedAsFloats) {
    // Compares the beginning alone, leaving open how the float is written out.
    EXPECT_THAT(send("take_u64", R"({"index": 18446744073709551616})"),
                ::testing::StartsWith("error \"invalid args `index` for command `take_u64`: "
                                      "invalid type: floating point"));
}

TEST_F(RegistryArguments, AKeyGivenTwiceIsReadWithItsLaterValue) {
    // The later value wins without an error, both for a parameter and, in the next check, for a
    // field inside a record, where id "i" replaces "h".
    EXPECT_EQ(send("take_string", R"({"name": "a", "name": "b"})"), R"("b")");
    EXPECT_EQ(send("take_record", R"({"qhub": {"id": "h", "user": "u", "alias": "a",)"
                                  R"( "address": "x", "id": "i"}})"),
              R"({"address":"x","alias":"a","user":"u","id":"i"})");
}

TEST_F(RegistryArguments, ByteArrayPayloadFailsTheFirstJsonArgumentOnly) {
    // Bytes have no members to look up, so the refusal names the bytes payload instead of a
    // missing key.
    const RawBytes bytes{1, 2, 3};
    EXPECT_EQ(call("take_string", Payload(bytes)),
              "error \"invalid args `name` for command `take_string`: command take_string "
              "expected a value for key name but the IPC call used a bytes payload\"");
    // Optional arguments are no exception.
    EXPECT_THAT(call("take_optional", Payload(bytes)),
                ::testing::StartsWith("error \"invalid args `blockId`"));
    // A service read before the first argument still succeeds; the argument then fails.
    EXPECT_THAT(call("take_two", Payload(bytes)),
                ::testing::StartsWith("error \"invalid args `a` for command `take_two`"));
    // No argument is read, so nothing objects to the payload and the handler runs.
    EXPECT_EQ(call("take_nothing", Payload(bytes)), "7");
}

TEST_F(RegistryArguments, PayloadThatIsNotAnObjectHasNoMembers) {
    // The array ["b", "5"] shows that elements are not matched to parameters by position. The
    // scalars and null are treated like an object without the key.
    for (const char* payload : {"[]", R"(["b", "5"])", R"("b")", "null", "5", "true"}) {
        EXPECT_EQ(send("take_string", payload),
                  "error \"invalid args `name` for command `take_string`: command take_string "
                  "missing required key name\"")
            << payload;
        // The odd payload is no error in itself; it matters once a parameter asks for a member.
        EXPECT_EQ(send("take_nothing", payload), "7") << payload;
    }
}

// Both arguments are bad as well, a missing and b = 300, so an answer about the service proves
// that it was read first.
TEST_F(RegistryArguments, MissingServiceIsRefusedBeforeAnyArgumentIsRead) {
    FakeApp bare;  // nothing managed
    std::optional<CommandResult> answer;
    // Goes to run_entry directly because call uses the fixture's app, where the counter is
    // managed. The row is synchronous, so the executor need not be run before the answer is read.
    run_entry(entry("take_two"), json(R"({"b": 300})"), bare, tasks, [&](CommandResult r) { answer = r; });
    // ASSERT leaves the test here, before the next statement dereferences the optional.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_text(*answer),
              "error \"state not managed for field `counter` on command `take_two`. You must call "
              "`.manage()` before using this command\"");
}

TEST_F(RegistryArguments, AServiceSetReadsEachServiceUnderItsOwnKeyInOrder) {
    const std::string not_managed =
        "error \"state not managed for field `{}` on command `take_pair`. You must call `.manage()` before "
        "using this command\"";
    // Works on a copy of the pattern, so the placeholder is still there for the next key. The 2 is
    // the length of "{}".
    const auto text = [&](std::string_view key) {
        std::string out = not_managed;
        out.replace(out.find("{}"), 2, key);
        return out;
    };
    // Neither managed: the first part fails; only the tally: still the counter.
    FakeApp bare;
    std::optional<CommandResult> answer;
    // With both services absent, the message tells which was looked up first.
    run_entry(entry("take_pair"), json(R"({"a": "x"})"), bare, tasks, [&](CommandResult r) { answer = r; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_text(*answer), text("counter"));
    // Kept in a variable because the same Tally is later managed by the fixture's app too.
    auto tally = std::make_shared<Tally>();
    bare.managed.manage(tally);
    // Drops the first answer; otherwise the next ASSERT_TRUE could pass on the old one if the
    // second call did not reply.
    answer.reset();
    run_entry(entry("take_pair"), json(R"({"a": "x"})"), bare, tasks, [&](CommandResult r) { answer = r; });
    ASSERT_TRUE(answer);
    // Managing the second service changes nothing, so the set stops at its first missing part and
    // does not report the one it could find.
    EXPECT_EQ(answer_text(*answer), text("counter"));
    // The counter alone: the tally fails, and the argument after it is not read.
    EXPECT_EQ(send("take_pair", R"({})"), text("tally"));
    // The last call did find the counter but failed on the tally; finding a service alone does not
    // count as a call.
    EXPECT_EQ(counter->calls, 0);

    // Added after the app has already served a call: services are looked up at each call, so the
    // next one finds it.
    app.managed.manage(tally);
    // The first run of this handler, hence 1 for both counts. The call after it finds both
    // services but lacks a, so the counts checked below stay at 1.
    EXPECT_EQ(send("take_pair", R"({"a": "x"})"), R"("x:1:1")");
    EXPECT_EQ(send("take_pair", R"({})"),
              "error \"invalid args `a` for command `take_pair`: command take_pair missing required key a\"");
    // The record holds the managed services themselves, not copies.
    EXPECT_EQ(counter->calls, 1);
    // Also 1, although this object is managed by two apps: the calls through bare were refused
    // before the handler.
    EXPECT_EQ(tally->calls, 1);
}

// What the page must send: the JSON arguments in the handler's order, never a
// service, a service set or the application handle.
TEST(RegistryArgumentKeys, ARowListsItsJsonArgumentsInOrderWithWhetherTheyMayBeLeftOut) {
    // Copies the keys into strings, so that rows can be compared with plain literals and printed
    // on a failure.
    const auto keys = [](std::string_view name) {
        std::vector<std::pair<std::string, bool>> out;
        for (const ArgKey& a : entry(name).args) out.emplace_back(std::string(a.key), a.optional);
        return out;
    };
    using Keys = std::vector<std::pair<std::string, bool>>;
    // Optional is a property of the row: value may be left out because it is an OptArg, blockId
    // may not.
    EXPECT_EQ(keys("take_optional"), (Keys{{"blockId", false}, {"value", true}}));
    EXPECT_EQ(keys("take_two"), (Keys{{"a", false}, {"b", false}}));
    // Two services and one argument give a single key, so the page is not asked for counter or
    // tally.
    EXPECT_EQ(keys("take_pair"), (Keys{{"a", false}}));
    EXPECT_EQ(keys("take_nothing"), Keys{});
}

}  // namespace
}  // namespace argtest
