/*
 * Pins how the hub's module records are read from JSON, both as objects and as arrays, and which
 * message each refused input gives. Inputs go through outcome, which returns the debug text of the
 * record or the parser's error, so tables of plain strings cover both results. The last two tests
 * go a step further: one unpacks a firmware number with the version type, the other checks the
 * text of the error wrapper.
 */
#include "commons/qhub/mbed/module.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commons/qhub/mbed/as_std_error.hpp"
#include "commons/version/version.hpp"

namespace {

namespace json = commons::json;
namespace m = commons::qhub::mbed::module;

// The caller names T, since the text alone does not say which record it holds. T may also be a
// vector of records, as the register entries test uses it.
template <class T>
std::string outcome(std::string_view text) {
    auto r = json::read_text<T>(text);
    if (!r) return "error: " + r.error().message();
    return json::debug(*r);
}

// The complete module record with `extra` inserted before its closing brace.
std::string module(std::string_view extra = "") {
    // The fixed part is 67 characters long, so `extra` starts at column 68 and must bring its own
    // leading comma. With `,"r":null` the null ends at column 76, the position that case expects.
    // Changing the fixed part shifts those columns.
    return std::string(R"({"i":"M1","up":5,"ls":1700000000,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0)") +
           std::string(extra) + "}";
}
// Expected by several rows on purpose: absent keys, explicit nulls, an unknown key and the array
// forms must give the same record.
const std::string kPlain =
    R"(MbedModule { i: "M1", n: None, ra: None, up: 5, ls: 1700000000, t: 2, fw: 0, fwt: 0, hw: 0, pd: 0, r: [], c: [] })";

struct Case {
    std::string text;
    std::string expected;
};

TEST(MbedModuleReader, KeysDefaultsRangesAndPositionalForm) {
    // One row lacks both `up` and `pd`, and the error names `up`, the earlier in the field table.
    // The length error speaks of 12 elements although 10 are enough, because it counts the whole
    // table. A number written with a point or an exponent is refused even when it is whole: 1e3 is
    // reported as `1000.0`.
    const Case cases[] = {
        {module(), kPlain},
        {module(R"(,"n":null,"ra":null)"), kPlain},
        {module(R"(,"x":{"deep":[1,{"y":null}]})"), kPlain},
        {module(R"(,"r":null)"), "error: invalid type: null, expected a sequence at line 1 column 76"},
        {module(R"(,"c":{})"), "error: invalid type: map, expected a sequence at line 1 column 74"},
        {R"({"i":"M1","up":5,"ls":1700000000,"t":2,"fw":0,"hw":0,"pd":0})",
         "error: missing field `fwt` at line 1 column 60"},
        {R"({"i":"M1","ls":1700000000,"t":2,"fw":0,"fwt":0,"hw":0})",
         "error: missing field `up` at line 1 column 54"},
        {module(R"(,"fwt":1)"), "error: duplicate field `fwt` at line 1 column 73"},
        {R"({"i":"M1","up":-1,"ls":0,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0})",
         "error: invalid value: integer `-1`, expected u64 at line 1 column 17"},
        {R"({"i":"M1","up":18446744073709551615,"ls":0,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0})",
         R"(MbedModule { i: "M1", n: None, ra: None, up: 18446744073709551615, ls: 0, t: 2, fw: 0, fwt: 0, hw: 0, pd: 0, r: [], c: [] })"},
        {R"({"i":"M1","up":5,"ls":0,"t":4294967296,"fw":0,"fwt":0,"hw":0,"pd":0})",
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
        {R"({"i":"M1","up":5,"ls":0,"t":2,"fw":1.0,"fwt":0,"hw":0,"pd":0})",
         "error: invalid type: floating point `1.0`, expected u64 at line 1 column 38"},
        {R"({"i":"M1","up":5,"ls":0,"t":2,"fw":1e3,"fwt":0,"hw":0,"pd":0})",
         "error: invalid type: floating point `1000.0`, expected u64 at line 1 column 38"},
        {R"({"i":5,"up":5,"ls":0,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0})",
         "error: invalid type: integer `5`, expected a string at line 1 column 6"},
        {R"(["M1",null,null,5,1700000000,2,0,0,0,0])", kPlain},
        {R"(["M1",null,null,5,1700000000,2,0,0,0,0,[[3,7]]])",
         R"(MbedModule { i: "M1", n: None, ra: None, up: 5, ls: 1700000000, t: 2, fw: 0, fwt: 0, hw: 0, pd: 0, r: [MbedModuleRegister { i: 3, v: Some(7) }], c: [] })"},
        {R"(["M1",null,null,5,1700000000,2,0,0,0,0,[],[]])", kPlain},
        {R"(["M1",null,null,5])",
         "error: invalid length 4, expected struct MbedModule with 12 elements at line 1 column "
         "18"},
        {R"(["M1",null,null,5,1700000000,2,0,0,0,0,[],[],1])",
         "error: trailing characters at line 1 column 46"},
        {"5", "error: invalid type: integer `5`, expected struct MbedModule at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<m::MbedModule>(c.text), c.expected) << c.text;
}

TEST(MbedModuleReader, RegisterEntries) {
    // Repeated indexes are kept as separate entries in their order, so the reader does not merge
    // them. The two overflow rows differ in kind: 9223372036854775808 still fits an unsigned
    // 64-bit integer and is reported as an integer out of range, while -9223372036854775809 fits
    // no 64-bit integer and is reported as floating point.
    const Case cases[] = {
        {R"([{"i":3,"v":1},{"i":4},{"i":5,"v":null}])",
         "[MbedModuleRegister { i: 3, v: Some(1) }, MbedModuleRegister { i: 4, v: None }, "
         "MbedModuleRegister { i: 5, v: None }]"},
        {R"([{"i":3,"v":1},{"i":3,"v":2}])",
         "[MbedModuleRegister { i: 3, v: Some(1) }, MbedModuleRegister { i: 3, v: Some(2) }]"},
        {R"([{"i":3,"v":-9223372036854775808}])",
         "[MbedModuleRegister { i: 3, v: Some(-9223372036854775808) }]"},
        {R"([{"i":3,"v":9223372036854775807}])",
         "[MbedModuleRegister { i: 3, v: Some(9223372036854775807) }]"},
        {R"([{"i":3,"v":9223372036854775808}])",
         "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31"},
        {R"([{"i":3,"v":-9223372036854775809}])",
         "error: invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 "
         "column 32"},
        {"[[3,7]]", "[MbedModuleRegister { i: 3, v: Some(7) }]"},
        {"[[3,null]]", "[MbedModuleRegister { i: 3, v: None }]"},
        {"[[3]]",
         "error: invalid length 1, expected struct MbedModuleRegister with 2 elements at line 1 "
         "column 4"},
        {"[[3,7,1]]", "error: trailing characters at line 1 column 7"},
        {R"([{"v":1}])", "error: missing field `i` at line 1 column 8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome<std::vector<m::MbedModuleRegister>>(c.text), c.expected) << c.text;
}

TEST(MbedModuleReader, AliasesConfigsAndUpdates) {
    const Case cases[] = {
        {R"(["Light",3])", R"(MbedRegistryAlias { n: "Light", i: 3 })"},
        {R"([3,"Light"])", "error: invalid type: integer `3`, expected a string at line 1 column 2"},
        {R"({"k":1,"v":0})", "MbedModuleConfig { k: 1, v: Some(0) }"},
        {R"([1])",
         "error: invalid length 1, expected struct MbedModuleConfig with 2 elements at line 1 "
         "column 3"},
        {R"({"m":"M1","i":3,"n":""})", R"(MbedRegisterNameUpdate { m: "M1", i: 3, n: "" })"},
        {R"({"m":"M1","i":3})", "error: missing field `n` at line 1 column 16"},
        {R"(["M1",3,"x"])", R"(MbedRegisterNameUpdate { m: "M1", i: 3, n: "x" })"},
        {R"(["M1",3,"x",1])", "error: trailing characters at line 1 column 13"},
    };
    for (const auto& c : cases) {
        // The record type is picked from the expected text, which usually names it. The error for
        // [3,"Light"] names no type, so that row is matched by its input. A new row whose expected
        // text holds neither "Alias" nor "Config" is read as MbedRegisterNameUpdate.
        const bool alias = c.expected.find("Alias") != std::string::npos || c.text == R"([3,"Light"])";
        const bool config = c.expected.find("Config") != std::string::npos;
        const std::string got = alias    ? outcome<m::MbedRegistryAlias>(c.text)
                                : config ? outcome<m::MbedModuleConfig>(c.text)
                                         : outcome<m::MbedRegisterNameUpdate>(c.text);
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // With the last list left off, four elements are read and three are refused. Leaving off is
    // not the same as null: "r":null fails, just as it does in the full record.
    const Case updates[] = {
        {R"(["M1",5,6,2])", R"(MbedRegistryUpdate { i: "M1", up: 5, ls: 6, t: 2, r: [] })"},
        {R"(["M1",5,6,2,[[3,1]]])",
         R"(MbedRegistryUpdate { i: "M1", up: 5, ls: 6, t: 2, r: [MbedModuleRegister { i: 3, v: Some(1) }] })"},
        {R"(["M1",5,6])",
         "error: invalid length 3, expected struct MbedRegistryUpdate with 5 elements at line 1 "
         "column 10"},
        {R"(["M1",5,6,2,[],1])", "error: trailing characters at line 1 column 16"},
        {R"({"i":"M1","up":5,"ls":6,"r":[]})", "error: missing field `t` at line 1 column 31"},
        {R"({"i":"M1","up":5,"ls":6,"t":2,"r":null})",
         "error: invalid type: null, expected a sequence at line 1 column 38"},
    };
    for (const auto& c : updates) EXPECT_EQ(outcome<m::MbedRegistryUpdate>(c.text), c.expected) << c.text;
    // The inner [1,null] is itself a positional record, so the array form nests; its null becomes
    // an empty v.
    EXPECT_EQ(outcome<m::MbedConfigUpdate>(R"(["M1",5,6,2,[[1,null]]])"),
              R"(MbedConfigUpdate { i: "M1", up: 5, ls: 6, t: 2, c: [MbedModuleConfig { k: 1, v: None }] })");
    EXPECT_EQ(outcome<m::MbedConfigUpdate>(R"(["M1",5,6,2,[],2])"),
              "error: trailing characters at line 1 column 16");
}

TEST(MbedModuleReader, PackedFirmwareUnpacksWithTheVersionType) {
    // Bytes 01 02 03 00 00 00 AB CD, most significant first.
    auto record = json::read_text<m::MbedModule>(
        R"({"i":"M1","up":5,"ls":0,"t":2,"fw":72623842526276557,"fwt":0,"hw":0,"pd":0})");
    // The record is dereferenced below, so a failed read has to end the test here.
    ASSERT_TRUE(record) << record.error().message();
    // Shows that the decimal number in the JSON is the intended byte pattern. It is above 2^53, so
    // a detour through a double would round its low digits from ABCD to ABD0.
    ASSERT_EQ(record->fw, 0x010203000000ABCDull);
    const auto v = commons::version::Version::unpack(record->fw);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 3);
    EXPECT_EQ(v.build, 0);
    EXPECT_EQ(v.hash, 0xABCDu);
    // Bit 38 lies in the fourth byte from the top, just below the patch byte. Setting it must
    // change nothing: the unpacked version compares equal and packs to the same number, so the bit
    // is dropped on the way in.
    const auto with_bit_38 = commons::version::Version::unpack(record->fw | (1ull << 38));
    EXPECT_EQ(with_bit_38, v);
    EXPECT_EQ(with_bit_38.pack(), v.pack());
    EXPECT_EQ(with_bit_38.hash, v.hash);
}

TEST(AsStdError, ItsTextIsTheWrappedMessage) {
    // The context text replaces "inner" as the message, and the wrapper must pass on just that
    // text without joining the two.
    const commons::qhub::mbed::AsStdError e(
        commons::error::InternalError("inner").context("incorrect module type: 6"));
    EXPECT_EQ(e.what(), "incorrect module type: 6");
}

}  // namespace
