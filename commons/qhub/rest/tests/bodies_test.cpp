// What the request and reply records show in logs: never a secret.
#include <gtest/gtest.h>

#include "commons/qhub/rest/bodies.hpp"

namespace {

namespace json = commons::json;
namespace bodies = commons::qhub::rest::bodies;

// Pins down two things about the wire records: which fields their debug text shows, and how
// strictly a token reply is read. The debug checks compare whole strings, so a field newly added
// to a rendering fails them too. The reading rows each parse one JSON text and expect either both
// tokens or a given error.
TEST(RestBodies, DebugRenderingsLeaveSecretsOut) {
    EXPECT_EQ(json::debug(bodies::auth::Request{"anna", "pw"}), R"(Request { username: "anna" })");
    EXPECT_EQ(json::debug(bodies::auth::Resp{"Bearer", "a", "r"}), R"(Resp { token_type: "Bearer" })");
    EXPECT_EQ(json::debug(bodies::upload_firmware::Firmware{"AQID"}), "Firmware {}");
}

TEST(RestBodies, TheTokenReplyIsReadWithTheRecordRules) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    // The first row has its keys out of order and an unknown one, x, and still reads. An array is
    // matched by position instead: token type, access token, refresh token, with all three
    // required.
    const Case cases[] = {
        {R"({"refresh_token":"r","x":[1],"access_token":"a","token_type":"B"})", ""},
        {R"(["B","a","r"])", ""},
        {R"(["B","a"])", "invalid length 2, expected struct Resp with 3 elements"},
        {R"({"token_type":"B","access_token":"a"})", "missing field `refresh_token`"},
        {R"({"token_type":"B","token_type":"C","access_token":"a","refresh_token":"r"})",
         "duplicate field `token_type`"},
    };
    for (const auto& c : cases) {
        auto read = json::read_text<bodies::auth::Resp>(c.text);
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message();
            EXPECT_EQ(read->access_token, "a");
            EXPECT_EQ(read->refresh_token, "r");
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
        }
    }
}

}  // namespace
