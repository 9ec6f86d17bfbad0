/*
 * Covers both directions of the message text: envelope_text wraps a command's result or error for
 * the way out, and parse_message splits an incoming request into its command and either JSON or
 * raw arguments. Malformed requests yield an empty result.
 */
#include "desktop/context/message.hpp"

#include <gtest/gtest.h>

#include "commons/json/text.hpp"
#include "testkit/app/fake_app.hpp"

namespace qnly::context {
namespace {
using testkit::app::json;

// The "ok" flag tells which of the keys "value" and "error" follows. A null result still writes
// its "value" key.
TEST(Envelope, CarriesTheValueOrTheExactErrorAsWritten) {
    EXPECT_EQ(envelope_text(CommandResult(json(R"({"x":1,"a":2})"))), R"({"ok":true,"value":{"x":1,"a":2}})");
    EXPECT_EQ(envelope_text(CommandResult(Value())), R"({"ok":true,"value":null})");
    EXPECT_EQ(envelope_text(CommandResult(text_error("boom"))), R"({"ok":false,"error":"boom"})");
    EXPECT_EQ(envelope_text(CommandResult(std::unexpected(json(R"({"kind":"other","message":"m"})")))),
              R"({"ok":false,"error":{"kind":"other","message":"m"}})");
    // Text that is not UTF-8 is replaced, never thrown on.
    EXPECT_EQ(envelope_text(CommandResult(Value::from_string("a\xFFz"))),
              "{\"ok\":true,\"value\":\"a\xEF\xBF\xBDz\"}");
}

TEST(Message, ParsesCommandWithJsonOrRawArguments) {
    auto m = parse_message(R"({"cmd":"users_get_users","args":{"id":"x","b":[1]}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, "users_get_users");
    EXPECT_EQ(commons::json::compact(std::get<Value>(m->args)), R"({"id":"x","b":[1]})");

    auto raw = parse_message(R"({"cmd":"upload","raw":"AAEC/w=="})");
    ASSERT_TRUE(raw);
    // The base64 text ends in padding, and that is required: the unpadded "AAE" is among the
    // refused inputs below.
    EXPECT_EQ(std::get<RawBytes>(raw->args), (RawBytes{0, 1, 2, 255}));

    // Without "args" or "raw" the arguments are a null Value, not an empty object.
    auto bare = parse_message(R"({"cmd":"is_prod"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::get<Value>(bare->args).is_null());

    // Integers beyond 64 bits of the kit stay exact where they fit.
    auto big = parse_message(R"({"cmd":"x","args":{"n":18446744073709551615}})");
    ASSERT_TRUE(big);
    // This is 2^64 - 1, the largest unsigned 64-bit integer; a detour through double would round
    // it up to 2^64.
    EXPECT_EQ(commons::json::compact(std::get<Value>(big->args)), R"({"n":18446744073709551615})");

    // Refused are texts that are cut off or not an object, a missing or non-string "cmd", and a
    // "raw" that is not a string of valid base64.
    for (std::string_view bad : {"", "[]", "\"x\"", "{}", R"({"cmd":1})", R"({"cmd":"a","raw":"@@@@"})",
                                 R"({"cmd":"a","raw":"AAE"})", R"({"cmd":"a","raw":5})", "{\"cmd\":"})
        EXPECT_FALSE(parse_message(bad)) << bad;
}

}  // namespace
}  // namespace qnly::context
