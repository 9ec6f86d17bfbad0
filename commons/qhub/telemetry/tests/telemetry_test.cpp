// The telemetry records read from the hub's JSON and written back for the UI.
#include <gtest/gtest.h>

#include <string>

#include "commons/qhub/telemetry/telemetry.hpp"

namespace {

using namespace commons::qhub;
namespace json = commons::json;

// The fixtures are compact JSON with their members in the order write_telemetry emits them. The
// round trips compare whole strings, so a space or a swapped member here would fail them.
const std::string kTraffic = R"({"i":{"m":1,"b":2},"o":{"m":3,"b":4}})";
const std::string kTp = R"({"i":5,"o":6})";
// "e" is null here, so the full record also shows that a null timestamp is written back as null
// and not dropped.
const std::string kCloudTs = R"({"c":1,"cc":2,"e":null,"s":4,"r":5,"ns":6})";
const std::string kLocal = R"({"cc":2,"r":)" + kTraffic + R"(,"w":)" + kTraffic + R"(,"tp":)" + kTp +
                           R"(,"ts":{"c":7,"s":null,"r":9}})";

// A cloud record whose "n" member is `n` (empty: left out) and whose other
// members can be replaced.
std::string cloud(std::string n, std::string ts = kCloudTs, std::string nd = R"({"a.relay":{"f":1,"l":2}})",
                  std::string er = R"([{"t":10,"e":23,"st":5}])", std::string s = "2") {
    // The arguments are pasted in as raw JSON text. A string value therefore brings its own
    // quotes, as R"("a.relay")" does, and malformed text goes through unnoticed.
    std::string out = R"({"s":)" + s + R"(,"c":true,"cc":1,"wsd":0,)";
    if (!n.empty()) out += R"("n":)" + n + ",";
    out += R"("ns":3,"ct":-4,"r":)" + kTraffic + R"(,"w":)" + kTraffic + R"(,"tp":)" + kTp + R"(,"ts":)" +
           ts + R"(,"nd":)" + nd + R"(,"er":)" + er + "}";
    return out;
}

// The local half is fixed, so cases built with this helper differ only in their cloud half.
std::string telemetry(const std::string& cloud_text) {
    return R"({"cloud":)" + cloud_text + R"(,"local":)" + kLocal + "}";
}

// Each case is read and written again, and the result is compared as exact text. Where input and
// written differ, the case pins a normalisation: a null "n" is dropped, absent timestamps and an
// absent "st" become null, and nodes "b","a" come out as "a","b".
TEST(Telemetry, ReadsAndWritesBackWithTheSameKeys) {
    struct Case {
        const char* name;
        std::string input;
        std::string written;
    };
    const std::string full = cloud(R"("a.relay")");
    // In the array form position stands for the key: [2,true,1,0,null,3,-4,...] gives s 2, c true,
    // cc 1, wsd 0, no n, ns 3 and ct -4. The nested [[1,2],[3,4]] reads as kTraffic, while kLocal
    // stays an object, so both forms may meet in one text.
    const Case cases[] = {
        {"full record", telemetry(full), telemetry(full)},
        {"no n", telemetry(cloud("")), telemetry(cloud(""))},
        {"null n", telemetry(cloud("null")), telemetry(cloud(""))},
        {"empty timestamps", telemetry(cloud("", "{}")),
         telemetry(cloud("", R"({"c":null,"cc":null,"e":null,"s":null,"r":null,"ns":null})"))},
        {"error without st", telemetry(cloud("", kCloudTs, "{}", R"([{"t":1,"e":200}])")),
         telemetry(cloud("", kCloudTs, "{}", R"([{"t":1,"e":200,"st":null}])"))},
        {"empty nd and er", telemetry(cloud("", kCloudTs, "{}", "[]")),
         telemetry(cloud("", kCloudTs, "{}", "[]"))},
        {"state 9", telemetry(cloud("", kCloudTs, "{}", "[]", "9")),
         telemetry(cloud("", kCloudTs, "{}", "[]", "9"))},
        {"repeated node keeps the later entry",
         telemetry(cloud("", kCloudTs, R"({"x":{"f":1,"l":2},"x":{"f":3,"l":4}})")),
         telemetry(cloud("", kCloudTs, R"({"x":{"f":3,"l":4}})"))},
        {"nodes written one member each",
         telemetry(cloud("", kCloudTs, R"({"b":{"f":1,"l":2},"a":{"f":3,"l":4}})")),
         telemetry(cloud("", kCloudTs, R"({"a":{"f":3,"l":4},"b":{"f":1,"l":2}})"))},
        {"unknown keys skipped", R"({"x":[1,{"y":2}],"cloud":)" + full + R"(,"local":)" + kLocal + "}",
         telemetry(full)},
        {"array forms",
         R"([[2,true,1,0,null,3,-4,[[1,2],[3,4]],[[1,2],[3,4]],[5,6],[1,2,null,4,5,6],{},[]],)" + kLocal +
             "]",
         telemetry(cloud("", kCloudTs, "{}", "[]"))},
    };
    for (const auto& c : cases) {
        auto read = read_telemetry(c.input);
        // A failed assertion leaves the whole test, so later cases do not run. It also keeps the
        // next line from dereferencing a failed result.
        ASSERT_TRUE(read) << c.name << ": " << read.error().message();
        EXPECT_EQ(write_telemetry(*read), c.written) << c.name;
    }
}

TEST(Telemetry, RefusesWhatBreaksTheRules) {
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    };
    std::string no_ct = cloud("");
    // The 8 characters include the trailing comma, so what remains is valid JSON that merely lacks
    // the key. If the fixture changes and the text is not found, replace throws instead of passing
    // silently.
    no_ct.replace(no_ct.find(R"("ct":-4,)"), 8, "");
    // The "cc" cases take the position from a second, identical cloud(""); the first match is the
    // record's own "cc", since the one in "ts" comes later and has value 2. 4294967296 is 2^32,
    // one above the largest u32. Leaving "n" out of the array moves 3 into its place, so a wrong
    // type is reported there and not a wrong length.
    const Case cases[] = {
        {"no ct", telemetry(no_ct), "missing field `ct`"},
        {"negative cc", telemetry(cloud("").replace(cloud("").find(R"("cc":1)"), 6, R"("cc":-1)")),
         "invalid value: integer `-1`, expected u32"},
        {"too large cc", telemetry(cloud("").replace(cloud("").find(R"("cc":1)"), 6, R"("cc":4294967296)")),
         "invalid value: integer `4294967296`, expected u32"},
        {"boolean as number", telemetry(cloud("").replace(cloud("").find(R"("c":true)"), 8, R"("c":1)")),
         "invalid type: integer `1`, expected a boolean"},
        {"repeated key",
         R"({"cloud":)" + cloud("") + R"(,"cloud":)" + cloud("") + R"(,"local":)" + kLocal + "}",
         "duplicate field `cloud`"},
        {"cloud array too short", R"({"cloud":[2,true,1,0,null,3,-4],"local":)" + kLocal + "}",
         "invalid length 7, expected struct CloudTelemetry with 13 elements"},
        {"cloud array leaving out n",
         R"({"cloud":[2,true,1,0,3,-4,[[1,2],[3,4]],[[1,2],[3,4]],[5,6],{},{},[]],"local":)" + kLocal + "}",
         "invalid type"},
        {"telemetry array too long", "[" + cloud("") + "," + kLocal + ",1]", "trailing characters"},
        {"telemetry array too short", "[" + cloud("") + "]",
         "invalid length 1, expected struct Telemetry with 2 elements"},
        {"text after the value", telemetry(cloud("")) + " 1", "trailing characters"},
        {"missing local", R"({"cloud":)" + cloud("") + "}", "missing field `local`"},
    };
    for (const auto& c : cases) {
        auto read = read_telemetry(c.input);
        ASSERT_FALSE(read) << c.name;
        // Only part of the message has to match, which leaves room for text such as a position
        // around it.
        EXPECT_NE(read.error().message().find(c.error), std::string::npos)
            << c.name << ": " << read.error().message();
    }
}

}  // namespace
