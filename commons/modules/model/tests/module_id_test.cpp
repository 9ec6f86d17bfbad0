/*
 * Pins the JSON and debug forms of module kinds and module ids. Values go from text through the
 * JSON reader and back through the writer, and the bad ones are compared by their full message,
 * position included. The cases need no set-up and share no state.
 */
#include "commons/modules/model/module_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = commons::json;
namespace model = commons::modules::model;

TEST(ModuleType, ReadsOnlyTheSixKinds) {
    for (const std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 20u}) {
        auto t = json::read_text<model::ModuleType>(std::to_string(n));
        ASSERT_TRUE(t) << n;
        EXPECT_EQ(json::write_text(*t), std::to_string(n));
    }
    // 6 and 0 lie just outside the run 1 to 5; both are proper u32 numbers, so it is the lookup of
    // the kind that refuses them.
    EXPECT_EQ(json::read_text<model::ModuleType>("6").error().message(),
              "invalid value: 6, expected one of: 1, 2, 3, 4, 5, 20 at line 1 column 1");
    EXPECT_EQ(json::read_text<model::ModuleType>("0").error().message(),
              "invalid value: 0, expected one of: 1, 2, 3, 4, 5, 20 at line 1 column 1");
    // This is 2^32, one more than a u32 holds, so the number reader stops it before the kinds are
    // looked at; column 10 is its last digit.
    EXPECT_EQ(json::read_text<model::ModuleType>("4294967296").error().message(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    // Equal to kind 2 in value, yet refused: a number with a fraction part is not taken as an
    // integer.
    EXPECT_EQ(json::read_text<model::ModuleType>("2.0").error().message(),
              "invalid type: floating point `2.0`, expected u32 at line 1 column 3");
    EXPECT_EQ(json::debug(model::ModuleType::GenericExt), "GenericExt");
}

TEST(ModuleId, TextFormsAndJson) {
    // The slash shows that to_url() does no encoding; the text comes back as it went in.
    const model::ModuleId id("hub/1");
    EXPECT_EQ(id.as_str(), "hub/1");
    EXPECT_EQ(id.to_url(), "hub/1");
    EXPECT_EQ(json::debug(id), R"(ModuleId("hub/1"))");
    EXPECT_EQ(json::write_text(id), R"("hub/1")");
    EXPECT_EQ(json::read_text<model::ModuleId>(R"("a")").value(), model::ModuleId("a"));
    EXPECT_EQ(json::read_text<model::ModuleId>("1").error().message(),
              "invalid type: integer `1`, expected a string at line 1 column 1");
}

}  // namespace
