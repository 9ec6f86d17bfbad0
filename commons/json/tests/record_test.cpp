/*
 * Pins down how a table of fields turns JSON into C++ records and back, largely by comparing exact
 * error texts. Sample records hold their table in a static json_record(), from which reading,
 * writing and debug printing all start. Input takes one of two paths: straight from text, where
 * errors carry a line and column and a record may refuse repeated keys, or through a parsed
 * document, where positions are gone and the later of two equal keys stands. The writing half uses
 * its own records and checks field order, omitted fields, hidden values and round trips.
 */
#include "commons/json/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cj = commons::json;

namespace rec {

enum class Group { Input, Process, Output };
enum class Sub { Climate, OnOff };
enum class Single { Only };

// The `= 0` on version is no default for reading: an object without `version` is an error. Table
// order is also the order of the array form, so `["p","n",4294967295]` is another spelling of an
// Id.
struct Id {
    std::string provider;
    std::string name;
    std::uint32_t version = 0;
    static const cj::Record<Id>& json_record();
    friend bool operator==(const Id&, const Id&) = default;
};

// Fields differ in what happens when they are absent: d_id may be missing because it is optional,
// config because its table entry has a default, and the other four are required.
struct Block {
    std::string name;
    Group group = Group::Input;
    std::optional<std::string> d_id;
    Id id;
    std::vector<std::uint8_t> regs;
    std::map<std::string, std::string> config;
    static const cj::Record<Block>& json_record();
};

// A record whose repeated keys take the later value.
struct Loose {
    std::int32_t x = 0;
    std::optional<Sub> sub;
    static const cj::Record<Loose>& json_record();
};

// Object-only, with its unknown members collected.
struct Open {
    std::string kind;
    std::vector<std::string> others;
    static const cj::Record<Open>& json_record();
};

// A custom default, a custom reader, a one-element array form.
struct Tiny {
    std::uint64_t big = 0;
    std::string id;
    static const cj::Record<Tiny>& json_record();
};

// The function-local static is built once, on the first call, even with several threads, and the
// returned reference stays valid after that. The order of entries matters: it decides which
// missing field is named first and which array element goes to which field.
const cj::Record<Id>& Id::json_record() {
    static const auto record = cj::Record<Id>("Id", {
                                                        cj::field("provider", &Id::provider),
                                                        cj::field("name", &Id::name),
                                                        cj::field("version", &Id::version),
                                                    });
    return record;
}

const cj::Record<Block>& Block::json_record() {
    static const auto record =
        cj::Record<Block>("Block", {
                                       cj::field("name", &Block::name),
                                       cj::field("group", &Block::group),
                                       cj::field("d_id", &Block::d_id),
                                       cj::field("id", &Block::id),
                                       cj::field("regs", &Block::regs),
                                       cj::field("config", &Block::config).or_default(),
                                   });
    return record;
}

const cj::Record<Loose>& Loose::json_record() {
    // take_later_duplicates() is set on the record, not on one field, so both `x` and `sub` may
    // repeat. A later `null` for `sub` then clears what an earlier one set.
    static const auto record = cj::Record<Loose>("Loose",
                                                 {
                                                     cj::field("x", &Loose::x),
                                                     cj::field("sub", &Loose::sub),
                                                 })
                                   .take_later_duplicates();
    return record;
}

const cj::Record<Open>& Open::json_record() {
    static const auto record =
        cj::Record<Open>("Open", {cj::field("kind", &Open::kind)})
            .rest([](Open& o, const cj::Member& m, const cj::Context&) -> cj::Result<void> {
                // Called for members whose key is not in the table; it keeps the key and drops the
                // value. Nothing removes repeats, so unknown keys a, b, a give three entries.
                // Returning {} means success.
                o.others.push_back(m.key);
                return {};
            });
    return record;
}

const cj::Record<Tiny>& Tiny::json_record() {
    static const auto record = cj::Record<Tiny>(
        "Tiny", {
                    cj::field("big", &Tiny::big),
                    cj::field("id", &Tiny::id)
                        .with([](const cj::Value& v, const cj::Context& c) -> cj::Result<std::string> {
                            // The standard string reader runs first, so a wrong kind such as
                            // `null` keeps its usual message and the emptiness check sees real
                            // strings only. Passing v and c to custom() gives the error its place:
                            // in `{"big":0,"id":""}` that is column 16, the closing quote.
                            auto s = cj::Reader<std::string>::read(v, c);
                            if (s && s->empty()) return std::unexpected(cj::custom(v, c, "empty id"));
                            return s;
                        })
                        .or_default(std::string("fresh")),
                });
    return record;
}

}  // namespace rec

// Pairs enumerators with their JSON spelling. List order is the order in which an unknown variant
// error names the choices, and matching is case-sensitive, so `Input` is refused. A new enumerator
// needs a row here, and the array size has to grow with it.
template <>
struct commons::json::Variants<rec::Group> {
    static constexpr std::array<std::pair<rec::Group, std::string_view>, 3> list{{
        {rec::Group::Input, "input"},
        {rec::Group::Process, "process"},
        {rec::Group::Output, "output"},
    }};
};

template <>
struct commons::json::Variants<rec::Sub> {
    static constexpr std::array<std::pair<rec::Sub, std::string_view>, 2> list{{
        {rec::Sub::Climate, "CLIMATE"},
        {rec::Sub::OnOff, "ON_OFF"},
    }};
};

template <>
struct commons::json::Variants<rec::Single> {
    static constexpr std::array<std::pair<rec::Single, std::string_view>, 1> list{
        {{rec::Single::Only, "only"}}};
};

namespace {

// Goes straight from text to T, so syntax errors, positions and the refusal of duplicates all show
// in the result. Success becomes `OK`, which lets one table mix good and bad input.
template <class T>
std::string error_of(std::string_view text) {
    auto r = cj::read_text<T>(text);
    if (r) return "OK";
    return r.error().message();
}

// Parses first, then reads the finished document. The `parse: ` prefix keeps a syntax error from
// passing for a reader error.
template <class T>
std::string document_error_of(std::string_view text) {
    auto doc = cj::parse(text);
    if (!doc) return "parse: " + doc.error().message();
    auto r = cj::read<T>(*doc);
    if (r) return "OK";
    return r.error().message();
}

constexpr std::string_view kId = R"({"provider":"p","name":"n","version":1})";

// The added brace is column 1, so expected columns are one higher than a count within `inner`
// gives.
std::string block(std::string_view inner) { return std::string("{") + std::string(inner) + "}"; }

struct Case {
    std::string text;
    std::string expected;
};

// Many of these objects also lack required fields, yet the bad value is what gets reported: values
// are read as they come, and missing fields are looked for at the closing brace. `{"name":5}` thus
// fails at column 9 and not for a missing `group`. With the map spelling of an enumerator the name
// is a key, so `{"group":{"inpu":null}}` fails at column 16, where that key ends.
TEST(RecordReader, ReportsEveryFaultWithItsTextAndPosition) {
    const std::string id(kId);
    const std::vector<Case> cases = {
        // Missing fields: the first in declared order, at the closing brace.
        {R"({})", "missing field `name` at line 1 column 2"},
        {R"({"regs":[],"group":"input"})", "missing field `name` at line 1 column 27"},
        {R"({"name":"a","group":"input","regs":[]})", "missing field `id` at line 1 column 38"},
        // Wrong kinds, placed at the value's last byte.
        {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":-5})", "invalid type: integer `-5`, expected a string at line 1 column 10"},
        {R"({"name":5.0})", "invalid type: floating point `5.0`, expected a string at line 1 column 11"},
        {R"({"name":2.5})", "invalid type: floating point `2.5`, expected a string at line 1 column 11"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 10"},
        {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 11"},
        {R"({"name":"a","regs":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        {R"({"name":"a","regs":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 23"},
        {R"({"name":"a","regs":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 22"},
        {R"({"name":"a","regs":[1.0]})",
         "invalid type: floating point `1.0`, expected u8 at line 1 column 23"},
        {R"({"name":"a","config":{"k":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 27"},
        {R"({"name":"a","config":[]})", "invalid type: sequence, expected a map at line 1 column 23"},
        {R"("x")", "invalid type: string \"x\", expected struct Block at line 1 column 3"},
        {R"(7)", "invalid type: integer `7`, expected struct Block at line 1 column 1"},
        // Enumerations.
        {R"({"group":"Input"})",
         "unknown variant `Input`, expected one of `input`, `process`, `output` at line 1 column 16"},
        {R"({"group":3})", "invalid type: integer `3`, expected string or map at line 1 column 10"},
        {R"({"group":{"input":1}})", "invalid type: integer `1`, expected unit variant at line 1 column 19"},
        {R"({"group":{"a":null,"b":null}})",
         "invalid value: map, expected map with a single key at line 1 column 28"},
        {R"({"group":{"inpu":null}})",
         "unknown variant `inpu`, expected one of `input`, `process`, `output` at line 1 column 16"},
        // Nested records report their own faults.
        {block(R"("id":{"provider":"p","name":"n"})"), "missing field `version` at line 1 column 33"},
        {block(R"("id":{"provider":"p","name":"n","version":4294967296})"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
        {block(R"("id":{"provider":"p","name":"n","version":"2"})"),
         "invalid type: string \"2\", expected u32 at line 1 column 46"},
        {block(R"("id":[])"), "invalid length 0, expected struct Id with 3 elements at line 1 column 8"},
        {block(R"("id":["p"])"), "invalid length 1, expected struct Id with 3 elements at line 1 column 11"},
        {block(R"("id":["p","n",1,2])"), "trailing characters at line 1 column 18"},
        // Duplicates are refused, at the repeated key.
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        // A fault inside an unknown member's value does not matter; syntax does.
        {R"({"zzz":{"deep":[1,2,{"x":null}]},"name":1})",
         "invalid type: integer `1`, expected a string at line 1 column 41"},
        // Parse errors come with their position too.
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {"{\"name\":\"a\"}\n x", "trailing characters at line 2 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<rec::Block>(c.text), c.expected) << c.text;
}

TEST(RecordReader, ReadsObjectFormWithUnknownKeysNullOptionalAndDefaults) {
    // `extra` is not in the table, so its nested value is passed over, and the absent `config`
    // takes its default. Keys may come in another order than the table, and `{"output":null}` is
    // the map spelling of an enumerator.
    const std::string text = R"({"extra":{"a":[1,{"b":2}]},"regs":[0,255],"name":"a","d_id":null,
        "group":{"output":null},"id":)" +
                             std::string(kId) + "}";
    auto b = cj::read_text<rec::Block>(text);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->name, "a");
    EXPECT_EQ(b->group, rec::Group::Output);
    EXPECT_FALSE(b->d_id);
    EXPECT_EQ(b->id, (rec::Id{"p", "n", 1}));
    EXPECT_EQ(b->regs, (std::vector<std::uint8_t>{0, 255}));
    EXPECT_TRUE(b->config.empty());

    auto with =
        cj::read_text<rec::Block>(R"({"name":"a","group":"process","d_id":"d","id":["p","n",4294967295],)"
                                  R"("regs":[],"config":{"k":"v","k":"w"}})");
    ASSERT_TRUE(with) << with.error().message();
    EXPECT_EQ(with->d_id, std::optional<std::string>("d"));
    EXPECT_EQ(with->id.version, 4294967295u);
    // A plain map keeps the later of two equal keys.
    EXPECT_EQ(with->config, (std::map<std::string, std::string>{{"k", "w"}}));
}

// Elements are matched to fields by place, so the optional d_id still needs its `null` to keep
// later ones aligned. Five elements suffice because config, the sixth, has a default; with four,
// regs is missing and has none. The message counts 6 elements, defaults included, and points at
// the closing bracket, whose column equals the length of the text.
TEST(RecordReader, ArrayFormMayLeaveOffOnlyTrailingDefaults) {
    const std::string head = R"(["a","input",null,)" + std::string(kId) + R"(,[1])";
    auto five = cj::read_text<rec::Block>(head + "]");
    ASSERT_TRUE(five) << five.error().message();
    EXPECT_EQ(five->regs, (std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(five->config.empty());

    auto six = cj::read_text<rec::Block>(head + R"(,{"k":"v"}])");
    ASSERT_TRUE(six) << six.error().message();
    EXPECT_EQ(six->config.at("k"), "v");

    const std::string four = R"(["a","input",null,)" + std::string(kId) + "]";
    EXPECT_EQ(error_of<rec::Block>(four),
              "invalid length 4, expected struct Block with 6 elements at line 1 column " +
                  std::to_string(four.size()));
    // Elements are read before the length is judged.
    EXPECT_EQ(error_of<rec::Block>(R"(["a",5])"),
              "invalid type: integer `5`, expected string or map at line 1 column 6");
    // Surplus elements: trailing characters from text, invalid length from a document.
    const std::string seven = head + R"(,{},0])";
    // The text ends in `0]`, so the surplus `0` is the last byte but one, hence size() - 1.
    EXPECT_EQ(error_of<rec::Block>(seven),
              "trailing characters at line 1 column " + std::to_string(seven.size() - 1));
    EXPECT_EQ(document_error_of<rec::Block>(seven), "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(error_of<rec::Tiny>("[1]"), "OK");
    EXPECT_EQ(error_of<rec::Tiny>("[]"),
              "invalid length 0, expected struct Tiny with 2 elements at line 1 column 2");
}

// One has no json_record(), so its table is built here and read() is called on it directly. A
// table with one field must give `1 element` in the singular, and Origin::Document leaves the
// position off the message.
TEST(RecordReader, SingularElementCountText) {
    struct One {
        int a = 0;
    };
    const auto record = cj::Record<One>("One", {cj::field("a", &One::a)});
    auto doc = cj::parse("[]");
    ASSERT_TRUE(doc);
    auto r = record.read(*doc, cj::Context(cj::Origin::Document));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid length 0, expected struct One with 1 element");
}

// Whether a repeat matters depends on the record's table and on the path the input took. Id
// refuses the second `version` in text, at column 48 where that key ends, yet accepts the same
// object through a document.
TEST(RecordReader, DuplicatesRefusedOrLaterTakenPerRecordAndOrigin) {
    // Refusing record, from text.
    EXPECT_EQ(error_of<rec::Id>(R"({"provider":"p","name":"n","version":1,"version":2})"),
              "duplicate field `version` at line 1 column 48");
    // The same text read as a parsed document: the later value stands.
    auto doc = cj::parse(R"({"provider":"p","name":"n","version":1,"version":2})");
    ASSERT_TRUE(doc);
    auto collapsed = cj::read<rec::Id>(*doc);
    ASSERT_TRUE(collapsed) << collapsed.error().message();
    EXPECT_EQ(collapsed->version, 2u);
    // A collapsed document never sees the earlier value, even a bad one.
    auto bad_first = cj::parse(R"({"provider":"p","name":"n","version":"x","version":3})");
    ASSERT_TRUE(bad_first);
    ASSERT_TRUE(cj::read<rec::Id>(*bad_first));
    EXPECT_EQ(cj::read<rec::Id>(*bad_first)->version, 3u);

    // A record that takes the later value, from text.
    auto loose = cj::read_text<rec::Loose>(R"({"x":1,"sub":"ON_OFF","x":-2147483648,"sub":null})");
    ASSERT_TRUE(loose) << loose.error().message();
    EXPECT_EQ(loose->x, -2147483648);
    EXPECT_FALSE(loose->sub);
    // From text both values are read, so a bad earlier one still fails.
    EXPECT_EQ(error_of<rec::Loose>(R"({"x":"1","x":2})"),
              "invalid type: string \"1\", expected i32 at line 1 column 8");
}

// These are the messages of the text path without the line and column at the end. `null` in place
// of a record is a wrong kind, not an empty record.
TEST(RecordReader, DocumentErrorsCarryNoPosition) {
    const std::vector<Case> cases = {
        {R"({})", "missing field `provider`"},
        {R"({"provider":1})", "invalid type: integer `1`, expected a string"},
        {R"(["p"])", "invalid length 1, expected struct Id with 3 elements"},
        {R"(null)", "invalid type: null, expected struct Id"},
    };
    for (const auto& c : cases) EXPECT_EQ(document_error_of<rec::Id>(c.text), c.expected) << c.text;
}

// The wording depends on how many names there are: one stands alone, two are joined by `or`, the
// three of Group are introduced by `one of`, and an empty list has a sentence of its own.
TEST(RecordReader, VariantExpectationsByCount) {
    EXPECT_EQ(error_of<rec::Sub>(R"("on_off")"),
              "unknown variant `on_off`, expected `CLIMATE` or `ON_OFF` at line 1 column 8");
    EXPECT_EQ(error_of<rec::Single>(R"("x")"), "unknown variant `x`, expected `only` at line 1 column 3");
    EXPECT_EQ(cj::expected_variants({}), "there are no variants");
    EXPECT_EQ(cj::variant_name(rec::Sub::OnOff), "ON_OFF");
    auto sub = cj::read_text<std::vector<rec::Sub>>(R"(["CLIMATE", {"ON_OFF": null}])");
    ASSERT_TRUE(sub);
    EXPECT_EQ(*sub, (std::vector<rec::Sub>{rec::Sub::Climate, rec::Sub::OnOff}));
}

// Array elements have no key that rest() could be given, and Open refuses that form outright:
// `["k"]` is a wrong kind, although its one element would fit `kind`.
TEST(RecordReader, RestSeesUnknownMembersAndRefusesArrays) {
    auto open = cj::read_text<rec::Open>(R"({"a":1,"kind":"k","b":[],"a":2})");
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_EQ(open->kind, "k");
    EXPECT_EQ(open->others, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(error_of<rec::Open>(R"(["k"])"),
              "invalid type: sequence, expected struct Open at line 1 column 5");
}

TEST(RecordReader, CustomReaderAndCustomDefault) {
    // The largest u64 has to arrive without passing through a double, which would round it up to
    // 2^64.
    auto fresh = cj::read_text<rec::Tiny>(R"({"big":18446744073709551615})");
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(fresh->big, 18446744073709551615u);
    EXPECT_EQ(fresh->id, "fresh");
    EXPECT_EQ(error_of<rec::Tiny>(R"({"big":0,"id":""})"), "empty id at line 1 column 16");
    // A defaulted field still refuses null.
    EXPECT_EQ(error_of<rec::Tiny>(R"({"big":0,"id":null})"),
              "invalid type: null, expected a string at line 1 column 18");
}

struct IntCase {
    std::string text;
    std::string u64;
    std::string i64;
    std::string u32;
    std::string f64;
};

// Folds value and error into one string, so a table column can hold either. float_text() keeps a
// double recognisable: `0` read as a double comes back as `0.0`.
template <class T>
std::string read_number(const std::string& text) {
    auto r = cj::read_text<T>(text);
    if (!r) return r.error().message();
    if constexpr (std::is_same_v<T, double>)
        return cj::float_text(*r);
    else
        return std::to_string(*r);
}

// The text settles what kind of number it is, whatever the target type. A fraction, an exponent or
// `-0` makes it floating point, and so does a whole number outside -2^63 to 2^64-1. So
// 18446744073709551615 is an integer too big for i64, an invalid value, while 18446744073709551616
// is a float and an invalid type. Double takes both kinds. `1e400` and `01` fail as numbers, so
// all four targets give the same message.
TEST(RecordReader, IntegerEdges) {
    const std::vector<IntCase> cases = {
        {"0", "0", "0", "0", "0.0"},
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2",
         "invalid type: floating point `-0.0`, expected i64 at line 1 column 2",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 2", "-0.0"},
        {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 3",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 3", "1.0"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 3",
         "invalid type: floating point `1000.0`, expected u32 at line 1 column 3", "1000.0"},
        {"18446744073709551615", "18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 20",
         "1.8446744073709552e19"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20",
         "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 20",
         "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 20",
         "1.8446744073709552e19"},
        {"-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20",
         "-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20",
         "-9.223372036854776e18"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 20",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20",
         "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column 20",
         "-9.223372036854776e18"},
        {"4294967295", "4294967295", "4294967295", "4294967295", "4294967295.0"},
        {"4294967296", "4294967296", "4294967296",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10", "4294967296.0"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2", "-1",
         "invalid value: integer `-1`, expected u32 at line 1 column 2", "-1.0"},
        {"\"2\"", "invalid type: string \"2\", expected u64 at line 1 column 3",
         "invalid type: string \"2\", expected i64 at line 1 column 3",
         "invalid type: string \"2\", expected u32 at line 1 column 3",
         "invalid type: string \"2\", expected f64 at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 1", "number out of range at line 1 column 1",
         "number out of range at line 1 column 1", "number out of range at line 1 column 1"},
        {"01", "invalid number at line 1 column 2", "invalid number at line 1 column 2",
         "invalid number at line 1 column 2", "invalid number at line 1 column 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_number<std::uint64_t>(c.text), c.u64) << c.text;
        EXPECT_EQ(read_number<std::int64_t>(c.text), c.i64) << c.text;
        EXPECT_EQ(read_number<std::uint32_t>(c.text), c.u32) << c.text;
        EXPECT_EQ(read_number<double>(c.text), c.f64) << c.text;
    }
}

// The minus sign counts as a column, so `-129` ends in column 4. An integer beyond the range is an
// invalid value, but `1` for a bool is an invalid type, since numbers are not converted to
// booleans.
TEST(RecordReader, SmallerIntegerRanges) {
    struct R {
        std::string text;
        std::string expected;
    };
    const std::vector<R> cases = {
        {"255", "OK"},
        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<std::uint8_t>(c.text), c.expected);
    EXPECT_EQ(error_of<std::int8_t>("-128"), "OK");
    EXPECT_EQ(error_of<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4");
    EXPECT_EQ(error_of<std::int16_t>("32768"),
              "invalid value: integer `32768`, expected i16 at line 1 column 5");
    EXPECT_EQ(error_of<std::uint16_t>("65535"), "OK");
    EXPECT_EQ(error_of<std::uint16_t>("70000"),
              "invalid value: integer `70000`, expected u16 at line 1 column 5");
    EXPECT_EQ(error_of<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
}

TEST(RecordReader, FloatTexts) {
    // In this table 0.00001 and 1000000000000000.0 are still written in plain digits, while 1e-6
    // and 1e16 switch to an exponent. Plain form gets `.0` when there is no fraction, exponent
    // form does not, and -0.0 keeps its sign. Error messages quote floats in the same style, so a
    // change here reaches their text too.
    const std::vector<std::pair<double, std::string>> cases = {
        {5.0, "5.0"},
        {2.5, "2.5"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {123.456, "123.456"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(cj::float_text(value), text) << text;
}

TEST(RecordReader, FoundStringsStayOnOneLine) {
    EXPECT_EQ(error_of<std::uint8_t>(R"("a\nb\"c\\\u0001")"),
              "invalid type: string \"a\\nb\\\"c\\\\\\u{1}\", expected u8 at line 1 column 17");
}

TEST(RecordReader, PositionsFollowLinesAcrossTheDocument) {
    const std::string text = "{\n  \"name\": \"a\",\n  \"regs\": [\n    1,\n    300\n  ]\n}";
    EXPECT_EQ(error_of<rec::Block>(text), "invalid value: integer `300`, expected u8 at line 5 column 7");
    const std::string missing = "{\n  \"name\": \"a\"\n}";
    EXPECT_EQ(error_of<rec::Block>(missing), "missing field `group` at line 3 column 1");
}

// Map, vector, optional and record readers combine without a reader for the whole type. A `null`
// element becomes an empty optional and keeps its slot, hence size 2. In the last text the first
// record ends at column 40, so the empty one spans 42 to 43 and is reported at its brace.
TEST(RecordReader, NestedCollectionsOfRecords) {
    auto ids = cj::read_text<std::map<std::string, std::vector<std::optional<rec::Id>>>>(
        R"({"a":[null,{"provider":"p","name":"n","version":7}],"b":[]})");
    ASSERT_TRUE(ids) << ids.error().message();
    ASSERT_EQ(ids->at("a").size(), 2u);
    EXPECT_FALSE(ids->at("a")[0]);
    EXPECT_EQ(ids->at("a")[1]->version, 7u);
    EXPECT_TRUE(ids->at("b").empty());
    EXPECT_EQ(error_of<std::vector<rec::Id>>(R"([{"provider":"p","name":"n","version":1},{}])"),
              "missing field `provider` at line 1 column 43");
}

}  // namespace

namespace record_writing {

namespace cj = commons::json;

enum class Shade { Light, Dark };

struct Inner {
    std::string name;
    static const cj::Record<Inner>& json_record() {
        static const auto record = cj::Record<Inner>("Inner", {cj::field("name", &Inner::name)});
        return record;
    }
};

// note and title are both optional but differ when empty: note is left out of the JSON, while
// null_when_absent() writes title as `null`. debug_as() renames `single` to `one` in debug text
// and leaves the JSON key alone. secret() likewise acts on debug text: token is left out there,
// but write_text() still writes it in full.
struct Outer {
    std::string zeta;
    std::uint64_t big = 0;
    std::int32_t delta = 0;
    std::optional<std::string> note;
    std::optional<std::string> title;
    Shade shade = Shade::Light;
    std::vector<Inner> inners;
    std::optional<Inner> single;
    std::string token;
    std::uint8_t code = 0;
    static const cj::Record<Outer>& json_record() {
        static const auto record = cj::Record<Outer>(
            "Outer", {
                         cj::field("zeta", &Outer::zeta),
                         cj::field("big", &Outer::big),
                         cj::field("delta", &Outer::delta),
                         cj::field("note", &Outer::note),
                         cj::field("title", &Outer::title).null_when_absent(),
                         cj::field("shade", &Outer::shade),
                         cj::field("inners", &Outer::inners).or_default(),
                         cj::field("single", &Outer::single).debug_as("one"),
                         cj::field("token", &Outer::token).secret(),
                         cj::field("code", &Outer::code)
                             .write_with([](const std::uint8_t& c) {
                                 // Makes 5 the JSON string `"5"`. The debug hook after it returns
                                 // finished text instead, so `#5` is printed without quotes.
                                 return cj::Value::from_string(std::to_string(c));
                             })
                             .debug_with([](const std::uint8_t& c) { return "#" + std::to_string(c); }),
                     });
        return record;
    }
};

}  // namespace record_writing

// Stands outside record_writing because C++ accepts this specialization only in a namespace that
// encloses the template. The names serve both outputs: `Dark` is quoted in JSON and bare in debug
// text.
template <>
struct commons::json::Variants<record_writing::Shade> {
    static constexpr std::array<std::pair<record_writing::Shade, std::string_view>, 2> list{{
        {record_writing::Shade::Light, "Light"},
        {record_writing::Shade::Dark, "Dark"},
    }};
};

namespace record_writing {

// Initializers are matched by place and must follow Outer's declaration order: the two
// std::nullopt are note and title, the final 5 is code. The quote, the newline and a `big` of
// 2^64-1 bring escaping and the full u64 range into both the JSON and the debug test.
Outer sample() {
    return Outer{"z\"",       18446744073709551615u,      -7,         std::nullopt,   std::nullopt,
                 Shade::Dark, {Inner{"a"}, Inner{"b\n"}}, Inner{"s"}, "secret-token", 5};
}

// Output follows the table, so `zeta` leads although it would sort last; moving an entry in the
// table changes the JSON.
TEST(RecordWriter, WritesFieldsInTableOrderNotSorted) {
    EXPECT_EQ(
        cj::write_text(sample()),
        R"({"zeta":"z\"","big":18446744073709551615,"delta":-7,"title":null,"shade":"Dark",)"
        R"("inners":[{"name":"a"},{"name":"b\n"}],"single":{"name":"s"},"token":"secret-token","code":"5"})");
    Outer o = sample();
    // With the optionals flipped, note appears at its table place between delta and title, and the
    // emptied single vanishes along with its key.
    o.note = "n";
    o.title = "t";
    o.single.reset();
    EXPECT_EQ(cj::write_text(o),
              R"({"zeta":"z\"","big":18446744073709551615,"delta":-7,"note":"n","title":"t","shade":"Dark",)"
              R"("inners":[{"name":"a"},{"name":"b\n"}],"token":"secret-token","code":"5"})");
}

TEST(RecordWriter, WhatItWritesReadsBack) {
    struct Plain {
        std::string a;
        std::optional<std::int64_t> b;
        std::vector<Shade> c;
        static const cj::Record<Plain>& json_record() {
            static const auto record = cj::Record<Plain>("Plain", {
                                                                      cj::field("a", &Plain::a),
                                                                      cj::field("b", &Plain::b),
                                                                      cj::field("c", &Plain::c),
                                                                  });
            return record;
        }
    };
    // -9223372036854775807 - 1 spells the lowest i64, because 9223372036854775808 does not fit a
    // signed 64-bit literal and the minus is applied afterwards. An empty b is left out of the
    // text and comes back empty.
    for (const Plain& p : {Plain{"x", std::nullopt, {}},
                           Plain{"\xc3\xa9", -9223372036854775807 - 1, {Shade::Dark, Shade::Light}}}) {
        auto back = cj::read_text<Plain>(cj::write_text(p));
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->a, p.a);
        EXPECT_EQ(back->b, p.b);
        EXPECT_EQ(back->c, p.c);
    }
}

// Debug text departs from the JSON of the same sample: empty optionals print as None, filled ones
// inside Some(...), and token loses both name and value. Standalone values follow their type: u8
// elements print as numbers, not characters, and a parsed Value prints as compact JSON with `b`
// still ahead of `a`.
TEST(RecordWriter, DebugRenderingFollowsTheTableAndHidesSecrets) {
    EXPECT_EQ(
        cj::debug(sample()),
        R"(Outer { zeta: "z\"", big: 18446744073709551615, delta: -7, note: None, title: None, shade: Dark, )"
        R"(inners: [Inner { name: "a" }, Inner { name: "b\n" }], one: Some(Inner { name: "s" }), code: #5 })");
    EXPECT_EQ(cj::debug(std::optional<std::string>("x")), R"(Some("x"))");
    EXPECT_EQ(cj::debug(std::vector<std::uint8_t>{1, 255}), "[1, 255]");
    EXPECT_EQ(cj::debug(2.0), "2.0");
    EXPECT_EQ(cj::debug(*cj::parse(R"({"b":1,"a":[true]})")), R"({"b":1,"a":[true]})");
}

TEST(RecordWriter, RestMembersFollowTheFields) {
    // Keeps unknown members with their values so that they can be written again. rest() fills
    // `more` while reading, write_rest() hands its entries back as members, and debug_rest()
    // prints their count under the label `more`.
    struct Open {
        std::string kind;
        std::vector<std::pair<std::string, cj::Value>> more;
        static const cj::Record<Open>& json_record() {
            static const auto record =
                cj::Record<Open>("Open", {cj::field("kind", &Open::kind)})
                    .rest([](Open& o, const cj::Member& m, const cj::Context&) -> cj::Result<void> {
                        o.more.emplace_back(m.key, m.value);
                        return {};
                    })
                    .write_rest([](const Open& o, std::vector<cj::Member>& out) {
                        for (const auto& [k, v] : o.more) out.push_back(cj::Member{k, v, {}});
                    })
                    .debug_rest("more", [](const Open& o) { return std::to_string(o.more.size()); });
            return record;
        }
    };
    // `z` precedes `kind` in the input but follows it in the output, since table fields are
    // written first. The unknown members keep their own order, as do y and b inside `a`.
    auto open = cj::read_text<Open>(R"({"z":[1],"kind":"k","a":{"y":1,"b":2}})");
    ASSERT_TRUE(open);
    EXPECT_EQ(cj::write_text(*open), R"({"kind":"k","z":[1],"a":{"y":1,"b":2}})");
    EXPECT_EQ(cj::debug(*open), R"(Open { kind: "k", more: 2 })");
}

}  // namespace record_writing

namespace made_defaults {

// A default made anew for every read, and a field left out while empty.
struct Counted {
    std::string id;
    std::map<std::string, std::string> config;
    static const cj::Record<Counted>& json_record() {
        // Being static, the counter can be used by the lambda without a capture and keeps its
        // value between reads, so successive reads without an `id` get id1, id2 and so on.
        static int made = 0;
        // On config, skip_when() acts on writing and or_default() on reading, and they rely on
        // each other: an empty map is left out, and the missing key is read as an empty map again.
        static const auto record = cj::Record<Counted>(
            "Counted",
            {
                cj::field("id", &Counted::id).or_default_with([] { return "id" + std::to_string(++made); }),
                cj::field("config", &Counted::config)
                    .or_default()
                    .skip_when([](const std::map<std::string, std::string>& m) { return m.empty(); }),
            });
        return record;
    }
};

// A fixed default would give both reads the same id. The exact numbers depend on how many reads
// came before, so the ids are merely required to differ. A `null` is a wrong kind, not a missing
// key, and gets no default.
TEST(RecordReader, MadeDefaultIsMadeForEachMissingKeyOnly) {
    auto a = cj::read_text<Counted>("{}");
    auto b = cj::read_text<Counted>("{}");
    auto given = cj::read_text<Counted>(R"({"id":"x"})");
    ASSERT_TRUE(a && b && given);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(given->id, "x");
    EXPECT_EQ(cj::read_text<Counted>(R"({"id":null})").error().message(),
              "invalid type: null, expected a string at line 1 column 10");
}

// The test runs on the value being written, so one entry in the map is enough to bring `config`
// back.
TEST(RecordWriter, SkippedFieldIsLeftOutOnlyWhileItsTestHolds) {
    EXPECT_EQ(cj::write_text(Counted{"a", {}}), R"({"id":"a"})");
    EXPECT_EQ(cj::write_text(Counted{"a", {{"k", "v"}}}), R"({"id":"a","config":{"k":"v"}})");
}

}  // namespace made_defaults
