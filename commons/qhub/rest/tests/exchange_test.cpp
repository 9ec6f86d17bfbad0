// What every endpoint shares: the one success status, the reply read whole,
// the one token refresh, identifiers as one path segment, send failures, and
// the problem document of a refused request.
#include <gtest/gtest.h>

#include "commons/qhub/rest/firmware.hpp"
#include "commons/qhub/rest/identity.hpp"
#include "commons/qhub/rest/logic.hpp"
#include "commons/qhub/rest/modules.hpp"
#include "commons/qhub/rest/sign_in.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"
#include "testkit/hub_auth/hub_auth.hpp"

namespace {

using namespace rest_tests;

// Runs the endpoint functions against a local test server and compares each outcome, flattened to
// text by `shown`, with the expected string. The tests follow a call through its stages: the
// identifier goes into the path, the request is sent, a 401 leads to one token refresh, the status
// is compared, and the body is parsed. Most are tables whose rows hold a call, a canned reply and
// the expected text. The last test needs no server and feeds hand-built replies straight to
// into_problem.
TEST_F(RestTest, AnyOtherStatusGoesToIntoProblem) {
    struct Case {
        const char* name;
        std::function<std::string(RestTest&)> call;
        Reply reply;
        std::string result;
    };
    // A 2xx status is not enough: 200 fails where 204 is due, and add_group refuses a 200 although
    // its body carries an id. The body then decides the kind of error: a problem document gives
    // "problem", while an empty body or {"i":12} gives the decode text.
    const Case cases[] = {
        {"200 where 204 is due",
         [](RestTest& t) { return shown(rest::locate(t.client, t.base, t.tokens(), "a")); },
         Reply::json(200, kProblem), kProblemError},
        {"200 with no body where 204 is due",
         [](RestTest& t) { return shown(rest::reboot(t.client, t.base, t.tokens())); }, Reply::text(200, ""),
         kDecodeErrorAnswer},
        {"201 to write_register",
         [](RestTest& t) { return shown(rest::write_register(t.client, t.base, t.tokens(), "a", 1, 1)); },
         Reply::json(201, kProblem), kProblemError},
        {"200 to add_group",
         [](RestTest& t) { return shown(rest::add_group(t.client, t.base, t.tokens(), "G")); },
         Reply::json(200, R"({"i":12})"), kDecodeErrorAnswer},
        {"204 to get_users", [](RestTest& t) { return shown(rest::get_users(t.client, t.base, t.tokens())); },
         Reply::text(204, ""), kDecodeErrorAnswer},
        {"404 to deploy_start",
         [](RestTest& t) { return shown(rest::deploy_start(t.client, t.base, t.tokens())); },
         Reply{404, {{"Qnly-Tx-Id", "3"}}, kProblem}, kProblemError},
        {"500 to get_telemetry",
         [](RestTest& t) { return shown(rest::get_telemetry(t.client, t.base, t.tokens())); },
         Reply::json(500, kProblem), kProblemError},
        {"auth 401 is not refreshed",
         [](RestTest& t) { return shown(rest::auth(t.client, t.base, "anna", "bad")); },
         Reply::json(401, R"({"type":"about:blank","status":401,"instance":1})"),
         R"(error {"kind":"problem","message":{"type":"about:blank","title":null,"status":401,"detail":null,"instance":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run again for every row, because the request count below is per row and must not include
        // the calls of earlier rows.
        SetUp();
        server->set_default(c.reply);
        EXPECT_EQ(c.call(*this), c.result);
        // A single request shows that a refused reply is not retried and, in the auth row, that
        // the 401 caused no refresh call.
        EXPECT_EQ(server->requests().size(), 1u);
    }
}

TEST_F(RestTest, UnreadableRepliesFailWithTheirEndpointsText) {
    struct Case {
        const char* name;
        std::function<std::string(RestTest&)> call;
        std::string body;
        std::string result;
    };
    const auto auth = [](RestTest& t) { return shown(rest::auth(t.client, t.base, "anna", "pw")); };
    const auto token = [](RestTest& t) {
        return shown(rest::generate_token(t.client, t.base, t.tokens(), "bob"));
    };
    const auto events = [](RestTest& t) { return shown(rest::get_events(t.client, t.base, t.tokens())); };
    const auto users = [](RestTest& t) { return shown(rest::get_users(t.client, t.base, t.tokens())); };
    const auto telemetry = [](RestTest& t) {
        return shown(rest::get_telemetry(t.client, t.base, t.tokens()));
    };
    const auto logic = [](RestTest& t) { return shown(rest::get_logic(t.client, t.base, t.tokens())); };
    // The status is the accepted 200 throughout, so each failure comes from parsing the body. The
    // auth and generate_token rows expect the read text, the others the decode text. The whole
    // body must be one value: "[] []" fails although its first half is a valid empty list.
    const Case cases[] = {
        {"auth without refresh_token", auth, R"({"token_type":"Bearer","access_token":"a"})",
         kReadErrorAnswer},
        {"auth with a repeated key", auth,
         R"({"token_type":"B","access_token":"a","refresh_token":"r","refresh_token":"s"})",
         kReadErrorAnswer},
        {"auth with text after the value", auth,
         R"({"token_type":"B","access_token":"a","refresh_token":"r"} x)", kReadErrorAnswer},
        {"auth as a short array", auth, R"(["B","a"])", kReadErrorAnswer},
        {"generate_token without refresh_token", token, R"({"token_type":"Bearer"})", kReadErrorAnswer},
        {"get_events with an object", events, R"({"t":5})", kDecodeErrorAnswer},
        {"get_events with plain text", events, "no", kDecodeErrorAnswer},
        {"get_users with text after the list", users, "[] []", kDecodeErrorAnswer},
        {"get_telemetry without ct", telemetry, R"({"cloud":{},"local":{}})", kDecodeErrorAnswer},
        {"get_logic with an empty body", logic, "", kDecodeErrorAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        server->set_default(Reply::json(200, c.body));
        EXPECT_EQ(c.call(*this), c.result);
    }
}

TEST_F(RestTest, A401IsRefreshedOnceForEveryEndpointButAuth) {
    auto hub = testkit::hub_auth::HubAuth::install(*server, "hub-1", "anna");
    server->on("GET", "/v1/iam/users", hub->protect(Reply::json(200, "[]")));
    // Both tokens are copied before expire_access, so the call below starts with an access token
    // the hub no longer accepts and a refresh token it still does.
    const std::string stale = hub->access_token();
    const std::string refresh = hub->refresh_token();
    hub->expire_access();
    EXPECT_EQ(shown(rest::get_users(client, base, tokens(stale, refresh))), "[]");
    const auto all = server->requests();
    // The three requests are the refused GET, the refresh, and the same GET sent again with the
    // new token.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].target, "/v1/auth/refresh");
    // The hub is asked for its access token again after the call, so this compares with the
    // current token and not with `stale`.
    EXPECT_EQ(all[2].header("Authorization"), "Bearer " + hub->access_token());
    // The call does not keep the new pair to itself: it also arrives on the channel, where a
    // holder of the old tokens can pick it up.
    auto pair = channel.second.try_recv();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->access_token, hub->access_token());
}

TEST_F(RestTest, AnIdentifierStaysOnePathSegment) {
    struct Case {
        std::string id;
        std::string module_target;  // empty: nothing may be sent
        std::string user_target;
    };
    // A slash, question mark or hash left as it is would end the segment, so "a/b" becomes a%2Fb.
    // A percent sign is encoded too, which turns "%2E%2E" into %252E%252E and keeps it distinct
    // from "..". Dots are encoded when they are the whole identifier, since /v1/modules/../reboot
    // would resolve to /v1/reboot, a different path.
    const Case cases[] = {
        {"a/b", "/v1/modules/a%2Fb/reboot", "/v1/iam/users/a%2Fb"},
        {"a?b#c", "/v1/modules/a%3Fb%23c/reboot", "/v1/iam/users/a%3Fb%23c"},
        {"100%", "/v1/modules/100%25/reboot", "/v1/iam/users/100%25"},
        {"%2E%2E", "/v1/modules/%252E%252E/reboot", "/v1/iam/users/%252E%252E"},
        {".", "/v1/modules/%2E/reboot", "/v1/iam/users/%2E"},
        {"..", "/v1/modules/%2E%2E/reboot", "/v1/iam/users/%2E%2E"},
        {"a b", "/v1/modules/a%20b/reboot", "/v1/iam/users/a%20b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SetUp();
        server->set_default(Reply::text(204, ""));
        const auto module = shown(rest::reboot_module(client, base, tokens(), c.id));
        const auto user = shown(rest::update_user(client, base, tokens(), c.id, rest::UserFlags{1}));
        const auto label = shown(rest::update_label(client, base, tokens(), c.id, "d"));
        const auto all = server->requests();
        // An empty identifier would leave a path such as /v1/modules//reboot, so all three calls
        // must fail before anything reaches the server.
        if (c.module_target.empty()) {
            const std::string empty = R"(error {"kind":"other","message":"empty path segment"})";
            EXPECT_EQ(module, empty);
            EXPECT_EQ(user, empty);
            EXPECT_EQ(label, empty);
            EXPECT_TRUE(all.empty());
            continue;
        }
        EXPECT_EQ(module, "ok");
        EXPECT_EQ(user, "ok");
        // One request per call, logged in call order: index 0 belongs to the module call and index
        // 1 to the user call.
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].target, c.module_target);
        EXPECT_EQ(all[1].target, c.user_target);
    }
}

TEST_F(RestTest, SendFailuresAreOtherErrorsWithTheirText) {
    // With the server stopped there is no reply and no status to judge, so the error has to come
    // from sending itself.
    server->stop();
    const auto outcome = rest::locate(client, base, tokens(), "a");
    ASSERT_FALSE(outcome);
    // Must stop the test on null, because the next line dereferences the pointer. The text is only
    // required to be non-empty, as its wording is left open here.
    ASSERT_NE(outcome.error().as_other(), nullptr);
    EXPECT_FALSE(outcome.error().as_other()->empty());
}

TEST(IntoProblem, ReadsTheBodyAsAProblemDocumentOrGivesTheDecodeText) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::string error;
    };
    // The document's own status wins: a 500 reply whose body says 503 reports 503. A missing title
    // or detail becomes null, but a missing instance makes the body no problem document at all.
    // Unknown members such as code and more are kept, nested values included, and written after
    // the known ones even when they came first.
    const Case cases[] = {
        {"document status differs from the reply's", 500,
         R"({"type":"about:blank","status":503,"instance":9,"title":"Busy"})",
         R"({"kind":"problem","message":{"type":"about:blank","title":"Busy","status":503,"detail":null,"instance":9}})"},
        {"nested extensions", 400,
         R"({"code":7,"type":"t","status":400,"instance":10,"more":{"a":[1,{"b":null}]},"detail":"d"})",
         R"({"kind":"problem","message":{"type":"t","title":null,"status":400,"detail":"d","instance":10,"code":7,"more":{"a":[1,{"b":null}]}}})"},
        {"plain text", 502, "Bad Gateway", R"({"kind":"other","message":"error decoding response body"})"},
        {"empty body", 404, "", R"({"kind":"other","message":"error decoding response body"})"},
        {"no instance", 404, R"({"type":"about:blank","status":404})",
         R"({"kind":"other","message":"error decoding response body"})"},
        {"text after the document", 404, R"({"type":"about:blank","status":404,"instance":3} x)",
         R"({"kind":"other","message":"error decoding response body"})"},
    };
    for (const auto& c : cases) {
        commons::tls::Response response;
        response.status = c.status;
        response.body = c.body;
        EXPECT_EQ(rest::into_problem(response).to_json_text(), c.error) << c.name;
    }
}

}  // namespace
