// The draft-07 validator: keyword semantics, pointers, framing, and the
// public draft-7 suite for every case whose schema uses only our keywords.
#include "commons/descriptors/jsonschema/validator.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/value.hpp"
#include "testkit/needs/needs.hpp"

namespace {

using namespace commons::descriptors::jsonschema;
using commons::json::Value;

// A text that does not parse is recorded as a non-fatal failure and replaced by a default Value,
// so the caller carries on with that value; the test is already marked failed, whatever the later
// comparison says.
Value parse(const std::string& text) {
    auto v = commons::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// Compiles the schema, then validates the instance. When compilation fails the result is an empty
// list, which equals the expectation of an accepting case; the EXPECT_TRUE before the return is
// what still fails such a test.
std::vector<Violation> run(const std::string& schema, const std::string& instance) {
    auto validator = Validator::compile(parse(schema));
    // The conditional asks for error() only when there is no value to hold.
    EXPECT_TRUE(validator.has_value()) << (validator ? "" : validator.error().message());
    if (!validator) return {};
    return validator->validate(parse(instance));
}

// Each expected violation is a JSON pointer followed by its message; the empty pointer stands for
// the root of the instance.
struct Case {
    std::string what;
    std::string schema;
    std::string instance;
    std::vector<Violation> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DescriptorsJsonSchema : public ::testing::TestWithParam<Case> {};

TEST_P(DescriptorsJsonSchema, ReportsExactViolations) {
    const auto& c = GetParam();
    // The vectors are compared whole, so the order and the wording of violations matter as much as
    // their number.
    EXPECT_EQ(run(c.schema, c.instance), c.expected);
}

// "group" is required but has no schema under "properties", so only its presence is checked;
// "name" is checked for type as well.
const std::string kObj =
    R"({"type":"object","required":["name","group"],"properties":{"name":{"type":"string"}}})";

// Several rows depend on exact values. 18446744073709551615 and 18446744073709551614 round to the
// same double, so a comparison in floating point would find them equal and report a violation.
// "żó" is four bytes in UTF-8 but two code points, so it fits a maxLength of 2. The uniqueItems
// objects are equal although their keys are in another order and one holds 1.0 for 1. In a pointer
// "/" within a key becomes "~1" and "~" becomes "~0". In the array form of items, the third item
// has no schema at its position and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Keywords, DescriptorsJsonSchema,
    ::testing::Values(
        Case{"integer admits 7.0", R"({"type":"integer"})", "7.0", {}},
        Case{"integer refuses 7.5", R"({"type":"integer"})", "7.5", {{"", "number is not of type integer"}}},
        Case{"integer admits -0", R"({"type":"integer"})", "-0", {}},
        Case{"number admits integers", R"({"type":"number"})", "7", {}},
        Case{"type list",
             R"({"type":["string","null"]})",
             "1",
             {{"", "integer is not of type string or null"}}},
        Case{"required points at the object",
             kObj,
             "{}",
             {{"", "required property \"name\" is missing"}, {"", "required property \"group\" is missing"}}},
        Case{"nested required",
             R"({"properties":{"a":{"items":{"required":["x"]}}}})",
             R"({"a":[{},{"x":1}]})",
             {{"/a/0", "required property \"x\" is missing"}}},
        Case{"required ignores non-objects", kObj, "[]", {{"", "array is not of type object"}}},
        Case{"maxLength counts code points", R"({"maxLength":2})", R"("żó")", {}},
        Case{"maxLength over",
             R"({"maxLength":2})",
             R"("abc")",
             {{"", "string of 3 characters is longer than 2"}}},
        Case{"maxLength ignores numbers", R"({"maxLength":0})", "12345", {}},
        Case{"exclusiveMinimum", R"({"exclusiveMinimum":0})", "0", {{"", "0 is not greater than 0"}}},
        Case{"exclusiveMinimum passes", R"({"exclusiveMinimum":0})", "1", {}},
        Case{"exclusiveMinimum on a string has no effect", R"({"exclusiveMinimum":0})", R"("")", {}},
        Case{"exclusiveMinimum exact on big integers",
             R"({"exclusiveMinimum":18446744073709551614})",
             "18446744073709551615",
             {}},
        Case{"enum", R"({"enum":["a","b"]})", R"("c")", {{"", "value is not one of \"a\", \"b\""}}},
        Case{"enum 1 equals 1.0", R"({"enum":[1]})", "1.0", {}},
        Case{"enum true is not 1", R"({"enum":[1]})", "true", {{"", "value is not one of 1"}}},
        Case{"uniqueItems",
             R"({"uniqueItems":true})",
             R"([{"a":1,"b":2},{"b":2,"a":1.0}])",
             {{"", "items 0 and 1 are equal"}}},
        Case{"uniqueItems distinguishes false and 0", R"({"uniqueItems":true})", "[false,0,[0],[false]]", {}},
        Case{"items pointer",
             R"({"items":{"type":"string"}})",
             R"(["a",1,"b",null])",
             {{"/1", "integer is not of type string"}, {"/3", "null is not of type string"}}},
        Case{"items array form",
             R"({"items":[{"type":"string"},{"type":"integer"}]})",
             R"(["a","b",3])",
             {{"/1", "string is not of type integer"}}},
        Case{"false schema",
             R"({"properties":{"a":false}})",
             R"({"a":1,"b":2})",
             {{"/a", "no value is allowed here"}}},
        Case{"pointer escapes",
             R"({"properties":{"a/b":{"type":"string"},"m~n":{"type":"string"}}})",
             R"({"a/b":1,"m~n":2})",
             {{"/a~1b", "integer is not of type string"}, {"/m~0n", "integer is not of type string"}}},
        Case{"a repeated key is validated by its later value",
             R"({"properties":{"a":{"type":"string"}}})",
             R"({"a":1,"a":"x"})",
             {}},
        Case{"a repeated key with a bad later value",
             R"({"properties":{"a":{"type":"string"}}})",
             R"({"a":"x","a":1})",
             {{"/a", "integer is not of type string"}}},
        Case{"annotations change nothing",
             R"({"$schema":"http://json-schema.org/draft-07/schema#","title":"",)"
             R"("default":5,"properties":{"x":{"default":"y"}}})",
             R"({"x":1})",
             {}}));

// Each line is " at ", the pointer, ": ", the message and a line feed. The root pointer is empty,
// hence the space directly before the colon in " at : first".
TEST(DescriptorsJsonSchemaFraming, JoinsViolationsWithLeadingBlankAndTrailingLineFeed) {
    EXPECT_EQ(format_violations({{"", "first"}, {"/inputs/0/id", "second"}}),
              " at : first\n at /inputs/0/id: second\n");
    // No violations give no text at all, not a lone line feed.
    EXPECT_EQ(format_violations({}), "");
}

// Faults in a schema must surface when it is compiled, before there is an instance to validate.
// The rows with "properties" and "items" show that nested schemas are compiled too, and "5" that a
// bare number is no schema.
TEST(DescriptorsJsonSchemaCompile, RefusesMalformedKeywords) {
    for (const char* schema :
         {R"({"type":"text"})", R"({"type":[]})", R"({"required":"a"})", R"({"maxLength":-1})",
          R"({"maxLength":1.5})", R"({"properties":{"a":1}})", R"({"items":[true,"x"]})", R"({"enum":1})",
          R"({"uniqueItems":1})", R"({"exclusiveMinimum":"0"})", "5"}) {
        EXPECT_FALSE(Validator::compile(parse(schema)).has_value()) << schema;
    }
    // A whole number written with a fraction is a valid length, unlike 1.5 in the refused list.
    EXPECT_TRUE(Validator::compile(parse(R"({"maxLength":2.0})")).has_value());
}

// ---- the public draft-7 suite ------------------------------------------------

bool uses_only_supported(const Value& schema) {
    // The schemas true and false hold no keywords, so there is nothing to look up.
    if (schema.kind() == commons::json::Kind::Bool) return true;
    if (schema.kind() != commons::json::Kind::Object) return false;
    const auto& supported = supported_keywords();
    const auto& annotations = annotation_keywords();
    for (const auto& m : schema.members()) {
        // An annotation counts as known because it does not change the verdict, so a group using
        // one can still be run.
        const bool known = std::find(supported.begin(), supported.end(), m.key) != supported.end() ||
                           std::find(annotations.begin(), annotations.end(), m.key) != annotations.end();
        if (!known) return false;
        // Only "properties" and "items" are searched for nested schemas. Another supported keyword
        // that holds schemas would need its own branch here, or unsupported keywords inside it
        // would go unnoticed.
        if (m.key == "properties") {
            // The keys at this level are property names, not keywords, so only their values are
            // checked.
            for (const auto& p : m.value.members())
                if (!uses_only_supported(p.value)) return false;
        } else if (m.key == "items") {
            // "items" is either a list with one schema for each position or a single schema for
            // all the items.
            if (m.value.kind() == commons::json::Kind::Array) {
                for (const auto& s : m.value.items())
                    if (!uses_only_supported(s)) return false;
            } else if (!uses_only_supported(m.value)) {
                return false;
            }
        }
    }
    return true;
}

// The shared suite's draft-7 folder, or the one QNLY_JSON_SCHEMA_SUITE names.
std::filesystem::path suite_dir() {
    const char* dir = std::getenv("QNLY_JSON_SCHEMA_SUITE");
    // A variable that is set but empty counts as unset.
    if (dir != nullptr && *dir != '\0') return dir;
    return std::filesystem::path(QNLY_SHARED_DIR) / "testdata/json-schema-test-suite/draft7";
}

TEST(DescriptorsJsonSchemaSuite, PassesEveryCaseWithSupportedKeywords) {
    const std::filesystem::path dir = suite_dir();
    std::vector<std::filesystem::directory_entry> files;
    std::error_code listing;
    // With the error_code overload, a folder that cannot be opened gives an end iterator instead
    // of an exception; the loop then does nothing and the code is examined after it.
    for (const auto& entry : std::filesystem::directory_iterator(dir, listing))
        if (entry.path().extension() == ".json") files.push_back(entry);
    if (listing)
        TESTKIT_UNAVAILABLE() << "the draft-7 suite cannot be read at " << dir << ": " << listing.message();
    if (files.empty()) TESTKIT_UNAVAILABLE() << "the draft-7 suite has no *.json files at " << dir;
    std::size_t ran = 0, skipped = 0;
    for (const auto& entry : files) {
        // Binary mode keeps the bytes as they are in the file, without line-end translation.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto groups = commons::json::parse(text.str());
        ASSERT_TRUE(groups.has_value()) << entry.path() << ": " << groups.error().message();
        for (const auto& group : groups->items()) {
            const Value* schema = group.find("schema");
            const Value* tests = group.find("tests");
            ASSERT_TRUE(schema && tests) << entry.path();
            if (!uses_only_supported(*schema)) {
                // Skips are counted by test, not by group, so both totals printed at the end use
                // the same unit.
                skipped += tests->items().size();
                continue;
            }
            // One compiled validator serves all the tests of its group.
            auto validator = Validator::compile(*schema);
            ASSERT_TRUE(validator.has_value())
                << entry.path() << ": " << group.find("description")->as_string();
            for (const auto& test : tests->items()) {
                const bool valid = test.find("valid")->as_bool();
                const auto violations = validator->validate(*test.find("data"));
                // Checks both directions: a valid instance must give no violations and an invalid
                // one at least one. The suite states only the verdict, so messages and pointers
                // are left to the table above.
                EXPECT_EQ(violations.empty(), valid)
                    << entry.path().filename() << " / " << group.find("description")->as_string() << " / "
                    << test.find("description")->as_string() << ": "
                    << (violations.empty() ? "" : format_violations(violations));
                ++ran;
            }
        }
    }
    // If every group were skipped, no verdict would be compared and the test would pass without
    // having checked anything; this line prevents that.
    EXPECT_GT(ran, 0u) << "no case in " << dir << " uses only supported keywords";
    std::cout << "draft-7 suite: " << ran << " cases run, " << skipped << " skipped\n";
}

}  // namespace
