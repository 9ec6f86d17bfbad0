/*
 * Pins how a problem document moves between JSON text, ProblemDetails and the hub's Error. Tests
 * read a literal or build a value, stop on a failed read before touching the result, then compare
 * whole strings, so a change in key order, null handling or message wording shows up here. The
 * tests share no state and can run in any order.
 */
#include "commons/qhub/problem/problem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "commons/json/text.hpp"

namespace cj = commons::json;
using commons::error::Error;
using commons::qhub::problem::problem_instance_from_byte;
using commons::qhub::problem::ProblemDetails;
using commons::qhub::problem::ProblemInstance;
using commons::qhub::problem::read_problem;
using commons::qhub::problem::to_json_text;

namespace {

// Folds both outcomes into one string so that accepted and refused texts can share a table; "OK"
// says nothing about the values read.
std::string error_of(std::string_view text) {
    auto p = read_problem(text);
    return p ? "OK" : p.error().message();
}

// The unknown member code lands in extensions. The text leaves out title and detail, yet both are
// written back as null, so output and input differ.
TEST(ProblemDetails, ReadsAndWritesBackTheHubDocument) {
    auto p = read_problem(R"({"type":"about:blank","status":404,"instance":3,"code":17})");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->type_, "about:blank");
    EXPECT_EQ(p->status, 404);
    EXPECT_EQ(p->instance, ProblemInstance::Endpoint);
    EXPECT_FALSE(p->title);
    EXPECT_FALSE(p->detail);
    ASSERT_EQ(p->extensions.size(), 1u);
    EXPECT_EQ(p->extensions[0].first, "code");
    EXPECT_EQ(p->extensions[0].second, cj::Value::from_u64(17));
    EXPECT_EQ(to_json_text(*p),
              R"({"type":"about:blank","title":null,"status":404,"detail":null,"instance":3,"code":17})");
}

// The input is alphabetical with the extension first; the output has the known members in their
// fixed order and the extension last, whatever order was read.
TEST(ProblemDetails, PrettyGolden) {
    auto p = read_problem(R"({"code":5,"detail":"d","instance":10,"title":"t","status":500,"type":"urn:x"})");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(cj::pretty(cj::write(*p)),
              "{\n  \"type\": \"urn:x\",\n  \"title\": \"t\",\n  \"status\": 500,\n  \"detail\": \"d\",\n"
              "  \"instance\": 10,\n  \"code\": 5\n}");
}

// The text can come back unchanged because it already has the writer's order, spacing and explicit
// nulls. 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer and inexact as a
// double; -0.0 would lose its sign as an integer.
TEST(ProblemDetails, NestedExtensionsRoundTripUnchanged) {
    const std::string text =
        R"({"type":"t","title":null,"status":400,"detail":null,"instance":9,)"
        R"("obj":{"a":[1,-2,2.5,{"b":null}],"s":"x"},"list":[true,false],"neg":-0.0,"big":18446744073709551615})";
    auto p = read_problem(text);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(to_json_text(*p), text);
}

// Instance values are checked in two layers: 0 and 11 fit a u8 and fail as ProblemInstance, while
// 256 and -1 already fail as u8.
TEST(ProblemDetails, ReaderFaults) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Columns mark how far the reader had got. In the first row the type member and its comma end
    // at column 12, the status member at 25 and the instance key with its colon at 36, so the
    // digit 0 is column 37. A missing field is reported at the closing brace, a repeated one at
    // the end of its second key.
    const std::vector<Case> cases = {
        {R"({"type":"t","status":404,"instance":0})", "Invalid ProblemInstance value: 0 at line 1 column 37"},
        {R"({"type":"t","status":404,"instance":11})",
         "Invalid ProblemInstance value: 11 at line 1 column 38"},
        {R"({"type":"t","status":404,"instance":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 39"},
        {R"({"type":"t","status":404,"instance":-1})",
         "invalid value: integer `-1`, expected u8 at line 1 column 38"},
        {R"({"type":"t","status":70000,"instance":1})",
         "invalid value: integer `70000`, expected u16 at line 1 column 26"},
        {R"({"type":"t","status":-1,"instance":1})",
         "invalid value: integer `-1`, expected u16 at line 1 column 23"},
        {R"({"type":"t","status":404.0,"instance":1})",
         "invalid type: floating point `404.0`, expected u16 at line 1 column 26"},
        {R"({"status":404,"instance":3})", "missing field `type` at line 1 column 27"},
        {R"({"type":"t","instance":3})", "missing field `status` at line 1 column 25"},
        {R"({"type":"t","status":1})", "missing field `instance` at line 1 column 23"},
        {R"({"type":"t","type":"u","status":1,"instance":1})", "duplicate field `type` at line 1 column 18"},
        {R"({"type":"t","status":1,"instance":1,"title":5})",
         "invalid type: integer `5`, expected a string at line 1 column 45"},
        {R"(["t",null,1,null,1])",
         "invalid type: sequence, expected struct ProblemDetails at line 1 column 19"},
        {R"("oops")", "invalid type: string \"oops\", expected struct ProblemDetails at line 1 column 6"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"Internal Server Error", "expected value at line 1 column 1"},
        {R"({"type":"t","status":1,"instance":10})", "OK"},
        {R"({"type":"t","status":65535,"instance":1,"title":null,"detail":null})", "OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// An unknown member may repeat, unlike a known one. Here code goes from 1 to 2 and stays ahead of
// x; erasing and appending would put it last.
TEST(ProblemDetails, RepeatedExtensionKeepsTheLaterValueInItsFirstPlace) {
    auto p = read_problem(R"({"code":1,"type":"t","x":true,"status":1,"instance":1,"code":2})");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(to_json_text(*p),
              R"({"type":"t","title":null,"status":1,"detail":null,"instance":1,"code":2,"x":true})");
}

// read_problem refuses a repeated known member, but reading through cj::parse gives no such error
// and status ends as 2. Callers that need duplicates caught must read from the text.
TEST(ProblemDetails, ReadFromAParsedDocumentTakesLaterKnownMembers) {
    auto doc = cj::parse(R"({"type":"t","status":1,"status":2,"instance":1})");
    ASSERT_TRUE(doc);
    auto p = cj::read<ProblemDetails>(*doc);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->status, 2);
}

// A new problem gets about:blank and instance 9. A second add_code replaces the first, so 7 and
// then 4294967295, the largest 32-bit unsigned value, leave one extension.
TEST(ProblemDetails, NewAndAddCode) {
    ProblemDetails p = ProblemDetails::new_(409);
    EXPECT_EQ(to_json_text(p),
              R"({"type":"about:blank","title":null,"status":409,"detail":null,"instance":9})");
    p.add_code(7).add_code(4294967295u);
    ASSERT_EQ(p.extensions.size(), 1u);
    EXPECT_EQ(
        to_json_text(p),
        R"({"type":"about:blank","title":null,"status":409,"detail":null,"instance":9,"code":4294967295})");
}

// The entry goes straight into extensions, past the reader, so the writer itself must drop names
// of known members; otherwise status would appear twice in the object.
TEST(ProblemDetails, ExtensionNamedLikeAMemberNeverOverwritesIt) {
    ProblemDetails p = ProblemDetails::new_(400);
    p.extensions.emplace_back("status", cj::Value::from_string("spoofed"));
    EXPECT_EQ(to_json_text(p),
              R"({"type":"about:blank","title":null,"status":400,"detail":null,"instance":9})");
}

TEST(ProblemInstance, FromByte) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end. Values 1 to 10 are accepted and the other 246 refused.
    for (int b = 0; b <= 255; ++b) {
        auto i = problem_instance_from_byte(static_cast<std::uint8_t>(b));
        if (b >= 1 && b <= 10) {
            ASSERT_TRUE(i) << b;
            EXPECT_EQ(static_cast<int>(*i), b);
        } else {
            ASSERT_FALSE(i) << b;
            EXPECT_EQ(i.error().message(), "Invalid ProblemInstance value: " + std::to_string(b));
        }
    }
    EXPECT_EQ(commons::qhub::problem::instance_name(ProblemInstance::KVStore), "KVStore");
    EXPECT_EQ(commons::qhub::problem::instance_name(ProblemInstance::Firmware), "Firmware");
}

// Optional fields show as Some or None and the instance by name. Extension values are compact
// JSON, so the inner object has no space after its colon while the map around it does.
TEST(ProblemDetails, DebugListsEveryFieldInOrder) {
    auto p = read_problem(
        R"({"type":"about:blank","title":"No \"x\"","status":404,"instance":3,"code":17,"o":{"a":[1]}})");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->debug(),
              R"(ProblemDetails { type_: "about:blank", title: Some("No \"x\""), status: 404, detail: None, )"
              R"(instance: Endpoint, extensions: {"code": 17, "o": {"a":[1]}} })");
}

TEST(ProblemDetails, IntoErrorKeepsNullTitleAndDetail) {
    auto p =
        commons::qhub::problem::read_problem(R"({"type":"about:blank","status":404,"instance":3,"code":17})");
    ASSERT_TRUE(p);
    // The problem is the error's alternative 0: its JSON nests the document under message, while
    // fmt gives "Problem: " and the debug form.
    const Error e = commons::qhub::problem::into_error(*p);
    EXPECT_EQ(e.index(), 0u);
    EXPECT_EQ(e.to_json_text(),
              R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":404,"detail":null,)"
              R"("instance":3,"code":17}})");
    EXPECT_EQ(commons::json::pretty(e.to_value()),
              "{\n  \"kind\": \"problem\",\n  \"message\": {\n    \"type\": \"about:blank\",\n    \"title\": "
              "null,\n"
              "    \"status\": 404,\n    \"detail\": null,\n    \"instance\": 3,\n    \"code\": 17\n  }\n}");
    EXPECT_EQ(fmt::format("{}", e),
              "Problem: ProblemDetails { type_: \"about:blank\", title: None, status: 404, detail: None, "
              "instance: Endpoint, extensions: {\"code\": 17} }");
}

TEST(ProblemDetails, IntoErrorWritesTheDocumentExactlyAsItself) {
    for (
        std::string_view text : {
            R"({"type":"urn:a","title":"T","status":409,"detail":"d","instance":10})",
            // The hub's own negative codes stay as they are.
            R"({"type":"about:blank","title":null,"status":400,"detail":null,"instance":9,"code":-5})",
            R"({"type":"urn:b","status":500,"instance":4,"code":18446744073709551615,"neg":-3,"f":1.5,"e":1e300})",
            R"({"type":"urn:c","status":401,"instance":2,"o":{"z":[1,{"y":null}],"a":"\u00e9\n"},"b":true})",
        }) {
        auto p = read_problem(text);
        ASSERT_TRUE(p) << text;
        // The expected text comes from to_json_text, not the input, because the last two documents
        // omit title and detail, which are written as null.
        EXPECT_EQ(commons::qhub::problem::into_error(*p).to_json_text(),
                  R"({"kind":"problem","message":)" + to_json_text(*p) + "}")
            << text;
    }
}

}  // namespace
