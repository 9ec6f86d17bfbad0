/*
 * Checks how the identity records and the hub's request and answer bodies turn into JSON text and
 * back. In the table cases a text is read into a record and the record is written again, so one
 * expected string shows key order, defaults and dropped keys together, and a refusal shows as its
 * exact message. Request bodies are written but not read back, answers are read, and debug
 * renderings are checked beside them. No test depends on another having run.
 */
#include "commons/users/users.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commons/users/bodies.hpp"

namespace {

namespace json = commons::json;
namespace users = commons::users;
namespace rest = commons::qhub::rest;

// The compact text written back, or the error.
template <class T>
std::string round_trip(std::string_view text) {
    auto r = json::read_text<T>(text);
    // Both outcomes become one string, a refusal behind the prefix "error: ", so a table row can
    // expect either without a separate flag.
    if (!r) return "error: " + r.error().message();
    return json::write_text(*r);
}

struct Case {
    std::string text;
    std::string expected;
};

TEST(IdentityRecords, ReadAndWrittenBackInTheFixedOrder) {
    const Case user_cases[] = {
        {R"({"g":[2,1],"x":{"a":[1]},"f":5,"n":"Anna","i":"anna"})",
         R"({"i":"anna","n":"Anna","f":5,"g":[2,1]})"},
        {R"({"i":"a","n":"A","f":0})", R"({"i":"a","n":"A","f":0,"g":[]})"},
        {R"({"i":"a","n":"A","f":4294967295})", R"({"i":"a","n":"A","f":4294967295,"g":[]})"},
        {R"({"i":"a","n":"A","f":-1})",
         "error: invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {R"({"i":"a","n":"A","f":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {R"({"i":"a","n":"A","f":1.5})",
         "error: invalid type: floating point `1.5`, expected u32 at line 1 column 24"},
        {R"({"i":"a","n":"A","f":"1"})",
         "error: invalid type: string \"1\", expected u32 at line 1 column 24"},
        {R"({"i":"a","n":"A"})", "error: missing field `f` at line 1 column 17"},
        {R"({"i":"a","n":"A","f":0,"g":null})",
         "error: invalid type: null, expected a sequence at line 1 column 31"},
        {R"({"i":"a","i":"b","n":"A","f":0})", "error: duplicate field `i` at line 1 column 12"},
        {R"({"I":"a","i":"b","n":"A","f":0})", R"({"i":"b","n":"A","f":0,"g":[]})"},
        {R"(["a","A",0,[]])", "error: invalid type: sequence, expected struct User at line 1 column 14"},
    };
    for (const auto& c : user_cases) EXPECT_EQ(round_trip<users::User>(c.text), c.expected) << c.text;

    // Leaving out a or d gives an empty list, while an explicit null is refused. Nested policies
    // follow the same rules: l before r is written back as r, then l, and a policy without r fails
    // the whole group at that policy's closing brace, column 28.
    const Case group_cases[] = {
        {R"({"i":3,"n":"x"})", R"({"i":3,"n":"x","a":[],"d":[]})"},
        {R"({"i":3,"n":"x","a":null})", "error: invalid type: null, expected a sequence at line 1 column 23"},
        {R"({"d":[{"l":["L"],"r":"R"}],"i":3,"n":"x","a":[{"r":"Q"}]})",
         R"({"i":3,"n":"x","a":[{"r":"Q","l":[]}],"d":[{"r":"R","l":["L"]}]})"},
        {R"({"i":3,"n":"x","a":[{"l":[]}]})", "error: missing field `r` at line 1 column 28"},
        {R"({"i":3,"n":"x","a":[{"r":"Q","l":null}]})",
         "error: invalid type: null, expected a sequence at line 1 column 37"},
        {R"({"i":3,"n":"x","a":[5]})",
         "error: invalid type: integer `5`, expected struct Policy at line 1 column 21"},
        {R"({"n":"x"})", "error: missing field `i` at line 1 column 9"},
    };
    for (const auto& c : group_cases) EXPECT_EQ(round_trip<users::Group>(c.text), c.expected) << c.text;

    EXPECT_EQ(round_trip<users::Role>(R"({"i":"admin"})"), R"({"i":"admin","r":[],"p":[]})");
    EXPECT_EQ(round_trip<users::Role>(R"({"p":["iam_groups_create"],"i":"a","r":["b"]})"),
              R"({"i":"a","r":["b"],"p":["iam_groups_create"]})");
    EXPECT_EQ(round_trip<users::Label>(R"({"i":"kitchen","d":"Kitchen"})"),
              R"({"i":"kitchen","d":"Kitchen"})");
    // A label has no defaults, so the missing d is an error at the closing brace.
    EXPECT_EQ(round_trip<users::Label>(R"({"i":"kitchen"})"), "error: missing field `d` at line 1 column 15");
    EXPECT_EQ(round_trip<users::Label>(R"("kitchen")"),
              "error: invalid type: string \"kitchen\", expected struct Label at line 1 column 9");
}

TEST(IdentityRecords, ListBodiesKeepTheHubsOrderAndDropUnknownKeys) {
    // Nothing sorts the list, so b stays ahead of a, and the unknown z is gone when written.
    auto list = users::read_users(R"( [{"i":"b","n":"B","f":1,"z":9},{"i":"a","n":"A","f":0,"g":[3]}] )");
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(users::write_users(*list),
              R"([{"i":"b","n":"B","f":1,"g":[]},{"i":"a","n":"A","f":0,"g":[3]}])");
    // One bad element refuses the whole list. The first object fills columns 2 to 24 and the
    // second 26 to 42, so the column points at the second one's closing brace.
    EXPECT_EQ(users::read_users(R"([{"i":"b","n":"B","f":1},{"i":"a","n":"A"}])").error().message(),
              "missing field `f` at line 1 column 42");
    EXPECT_EQ(users::read_users("[] x").error().message(), "trailing characters at line 1 column 4");
    auto groups = users::read_groups(R"([{"i":1,"n":"g"}])");
    ASSERT_TRUE(groups);
    EXPECT_EQ(users::write_groups(*groups), R"([{"i":1,"n":"g","a":[],"d":[]}])");
    auto roles = users::read_roles(R"([{"i":"r"}])");
    ASSERT_TRUE(roles);
    EXPECT_EQ(users::write_roles(*roles), R"([{"i":"r","r":[],"p":[]}])");
    auto labels = users::read_labels(R"([{"d":"D","i":"l"}])");
    ASSERT_TRUE(labels);
    EXPECT_EQ(users::write_labels(*labels), R"([{"i":"l","d":"D"}])");
}

TEST(IdentityRecords, ArgumentValuesApplyEveryRule) {
    // An already parsed value has no text position, so the message ends without line and column.
    auto argument = json::parse(R"([{"i":3}])");
    ASSERT_TRUE(argument);
    EXPECT_EQ(users::groups_from(*argument).error().message(), "missing field `n`");
    auto good = users::groups_from(*json::parse(R"([{"i":3,"n":"x","a":[{"r":"R","l":["a\"b"]}]}])"));
    ASSERT_TRUE(good);
    EXPECT_EQ(users::debug_text(*good),
              R"([Group { id: 3, name: "x", allow: [Policy { role: "R", labels: ["a\"b"] }], deny: [] }])");
    EXPECT_EQ(users::debug_text(std::vector<users::Group>{}), "[]");
    auto policies = users::policies_from(*json::parse(R"([{"r":"R"},{"r":"S","l":["x"]}])"));
    ASSERT_TRUE(policies);
    EXPECT_EQ(users::debug_text(*policies),
              R"([Policy { role: "R", labels: [] }, Policy { role: "S", labels: ["x"] }])");
    // The null rule also holds for a list nested inside an argument.
    EXPECT_FALSE(users::policies_from(*json::parse(R"([{"r":"R","l":null}])")));
}

TEST(IdentityBodies, FixedOrderAndAbsentValuesLeftOut) {
    EXPECT_EQ(rest::body(rest::bodies::add_user::RequestData{"anna", "Anna", "pw"}),
              R"({"i":"anna","n":"Anna","p":"pw"})");
    EXPECT_EQ(rest::body(rest::bodies::update_user::RequestData{.f = 5}), R"({"f":5})");
    // Order and repeats go out unchanged: 3, 1, 3 is neither sorted nor reduced.
    EXPECT_EQ(rest::body(rest::bodies::update_user::RequestData{.g = std::vector<std::uint32_t>{3, 1, 3}}),
              R"({"g":[3,1,3]})");
    // A vector that is given but empty is written as [], which differs from leaving g out.
    EXPECT_EQ(rest::body(rest::bodies::update_user::RequestData{"N", "P", 1, std::vector<std::uint32_t>{}}),
              R"({"n":"N","p":"P","f":1,"g":[]})");
    // p is set here yet missing from the rendering. The {} for g makes an empty optional, hence
    // None and not an empty list.
    EXPECT_EQ(json::debug(rest::bodies::update_user::RequestData{"N", "secret", 1, {}}),
              R"(RequestData { n: Some("N"), f: Some(1), g: None })");
    EXPECT_EQ(rest::body(rest::bodies::delete_user::RequestData{"anna"}), R"({"i":"anna"})");
    EXPECT_EQ(rest::body(rest::bodies::generate_token::Request{"anna"}), R"({"u":"anna"})");
    EXPECT_EQ(rest::body(rest::bodies::add_group::RequestData{"g"}), R"({"n":"g"})");
    EXPECT_EQ(rest::body(rest::bodies::update_group::RequestData{.i = 7, .n = "new"}),
              R"({"i":7,"n":"new"})");
    EXPECT_EQ(rest::body(rest::bodies::update_group::RequestData{
                  .i = 7, .a = std::vector<users::Policy>{}, .d = std::vector<users::Policy>{{"R", {"l"}}}}),
              R"({"i":7,"a":[],"d":[{"r":"R","l":["l"]}]})");
    EXPECT_EQ(rest::body(rest::bodies::delete_group::RequestData{7}), R"({"i":7})");
    EXPECT_EQ(rest::body(rest::bodies::add_label::RequestData{"l", "D"}), R"({"i":"l","d":"D"})");
    EXPECT_EQ(rest::body(rest::bodies::update_label::RequestData{"D"}), R"({"d":"D"})");
    EXPECT_EQ(rest::body(rest::bodies::delete_label::RequestData{"l"}), R"({"i":"l"})");
}

TEST(IdentityBodies, AnswerReaders) {
    auto token = rest::bodies::generate_token::read_resp(
        R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})");
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->refresh_token, "r");
    // The refresh token was read, as the line above shows, but the rendering leaves it out.
    EXPECT_EQ(json::debug(*token), R"(Resp { token_type: "Bearer" })");
    EXPECT_EQ(rest::bodies::generate_token::read_resp(R"({"refresh_token":"r"})").error().message(),
              "missing field `token_type` at line 1 column 21");
    auto group = rest::bodies::add_group::read_response(R"({"i":12,"n":"x"})");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->i, 12u);
    // The id is unsigned, so a negative number refuses the answer.
    EXPECT_FALSE(rest::bodies::add_group::read_response(R"({"i":-12})"));
}

}  // namespace
