// Sign-in and user tokens on the wire.
#include <gtest/gtest.h>

#include "commons/qhub/rest/sign_in.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"

namespace {

using namespace rest_tests;

// Runs a table of sign-in calls against canned replies, checking the method, path and JSON body
// sent and the text shown for the result. Both auth rows expect the same text: the object reply
// loses its extra "x", and the array reply fills token_type, access_token and refresh_token by
// position. The generate_token row sends "bob" under "u" and yields just the refresh token, "r2".
TEST_F(RestTest, SignInAndTokensSendTheirRequestsAndReadTheirReplies) {
    // clang-format off
    run({
        {"auth", [](RestTest& t) { return shown(rest::auth(t.client, t.base, "anna", "pw")); },
         Reply::json(200, R"({"token_type":"Bearer","access_token":"a","refresh_token":"r","x":1})"),
         "POST", "/v1/auth", kJson, {}, R"({"username":"anna","passwd":"pw"})",
         R"({"token_type":"Bearer","access_token":"a","refresh_token":"r"})", false},
        {"auth as array", [](RestTest& t) { return shown(rest::auth(t.client, t.base, "anna", "pw")); },
         Reply::json(200, R"(["Bearer","a","r"])"),
         "POST", "/v1/auth", kJson, {}, R"({"username":"anna","passwd":"pw"})",
         R"({"token_type":"Bearer","access_token":"a","refresh_token":"r"})", false},
        {"generate_token", [](RestTest& t) { return shown(rest::generate_token(t.client, t.base, t.tokens(), "bob")); },
         Reply::json(200, R"({"token_type":"Bearer","refresh_token":"r2"})"),
         "POST", "/v1/auth/gen", kJson, {}, R"({"u":"bob"})", "r2"},
    });
    // clang-format on
}
}  // namespace
