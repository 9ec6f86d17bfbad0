// The identity and access commands as the page calls them, against the fake
// hub on loopback with a session the test fills: method, raw target and body
// bytes that reach the hub, and the answer the page gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commons/logger/log.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/support/answers.hpp"

namespace {

using commons::logger::Capture;
using commons::logger::Level;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::commands::Runs;
using testkit::fake_server::Reply;
using testkit::hub_session::HubSession;
using testkit::support::kDecodeErrorAnswer;
using testkit::support::kNoSessionAnswer;
using testkit::support::kReadErrorAnswer;

// This body lacks a detail and has its members in another order than the page gets them, so a case
// that uses it shows that the body is parsed and written anew, not passed through.
constexpr std::string_view kTakenProblem =
    R"({"type":"about:blank","status":409,"title":"Taken","instance":4})";
// The same problem as the page sees it: title now stands before status, the absent detail is
// written as null and the numeric instance is kept. The leading word error tells a failed call
// from a plain answer such as null or [].
const std::string kTakenAnswer =
    R"(error {"kind":"problem","message":{"type":"about:blank","title":"Taken","status":409,"detail":null,)"
    R"("instance":4}})";
// The kind is other, not problem, because this error arises before anything is sent and so has no
// hub reply behind it.
const std::string kEmptySegment = R"(error {"kind":"other","message":"empty path segment"})";

// Gives each test its own hub session and app, which share one session object, so a sign_in() on
// the hub side is what the commands see. A new fixture is signed out: the test without a session
// relies on that and never calls sign_in().
class UsersCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = HubSession::start();
        // A failed assertion leaves SetUp at once and the test body is then skipped, so no test
        // uses an empty hub. TearDown still runs, and resetting the null pointers there does
        // nothing.
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        app = std::make_unique<FakeApp>();
        // Must come before the first call: the commands take their session from what the app
        // manages.
        app->managed.manage(hub->session());
    }
    // The order is the one in which the members would be destroyed anyway, last declared first,
    // made explicit here.
    void TearDown() override {
        app.reset();
        hub.reset();
    }

    // The one way the tests run a command, always as Runs::AsTask. Success and failure both come
    // back as text, so a test compares whole answers.
    std::string call(std::string_view name, std::string_view args) {
        return testkit::commands::call(*app, name, args, Runs::AsTask);
    }

    std::unique_ptr<HubSession> hub;
    std::unique_ptr<FakeApp> app;  // goes first: it holds the session too
};

// One row of the table: what the page calls, what the hub must receive and reply, and what the
// page gets. The views are filled from string literals, which stay valid for the whole run.
struct Exchange {
    std::string_view command;
    std::string_view args;
    std::string_view method;
    // The target as it stands on the request line, escapes included: the user name a/b is expected
    // as a%2Fb, so that its slash does not start a new segment.
    std::string_view target;
    Reply reply;
    // Compared byte for byte. An empty body also means that no Content-Type header may be sent,
    // which is the case for the GET rows.
    std::string_view body;  // sent
    std::string answer;
};

// Drives one exchange per row: a reply is queued, the command is run, then its answer and the
// single request the hub saw are compared. Rows that share a command differ in arguments or in the
// reply.
TEST_F(UsersCommands, WhatReachesTheHubAndWhatThePageGets) {
    // The success status of the DELETE and PATCH commands, answered to the page as null.
    const Reply ok204 = Reply::text(204, "");
    // The success status of the PUT commands. For users_add_group an empty 201 is still a decode
    // error, because that command answers the id read from the body: {"x":[],"i":12} gives 12.
    const Reply ok201 = Reply::text(201, "");
    // A 2xx status is not enough: each command accepts only its own. This 200 turns an add, update
    // or delete into a decode error, just as a 204 does for users_get_users although its body is a
    // valid list.
    const Reply empty200 = Reply::text(200, "");
    // Used with PUT, PATCH and DELETE rows to show that a problem reply reaches the page in the
    // same form whatever the method.
    const Reply problem = Reply::json(409, std::string(kTakenProblem));
    // List replies are read and rewritten: unknown members such as x are dropped, members take a
    // fixed order and absent lists become [], while a user without f fails to decode. Group
    // updates send ids alone, keeping order and duplicates, so groups 3, 1, 3 go out as [3,1,3]. A
    // token reply must hold token_type as well as a textual refresh_token, though only the latter
    // is answered. The user name .. goes out as %2E%2E, so it cannot be taken for a step up the
    // path.
    const Exchange cases[] = {
        // users
        {"users_get_users", "{}", "GET", "/v1/iam/users",
         Reply::json(200, R"( [{"i":"anna","x":{"y":[1]},"n":"Anna","f":4294967295,"g":[2]},)"
                          R"({"f":0,"n":"Bob","i":"bob"}] )"),
         "", R"([{"i":"anna","n":"Anna","f":4294967295,"g":[2]},{"i":"bob","n":"Bob","f":0,"g":[]}])"},
        {"users_get_users", "{}", "GET", "/v1/iam/users", Reply::json(200, "[]"), "", "[]"},
        {"users_get_users", "{}", "GET", "/v1/iam/users", Reply::json(200, R"([{"i":"anna","n":"Anna"}])"),
         "", kDecodeErrorAnswer},
        {"users_get_users", "{}", "GET", "/v1/iam/users", Reply::json(204, "[]"), "", kDecodeErrorAnswer},
        {"users_add_user", R"({"username":"carl","displayName":"Carl","password":"pw"})", "PUT",
         "/v1/iam/users", ok201, R"({"i":"carl","n":"Carl","p":"pw"})", "null"},
        {"users_add_user", R"({"username":"a/b","displayName":"","password":""})", "PUT", "/v1/iam/users",
         problem, R"({"i":"a/b","n":"","p":""})", kTakenAnswer},
        {"users_add_user", R"({"username":"carl","displayName":"Carl","password":"pw"})", "PUT",
         "/v1/iam/users", empty200, R"({"i":"carl","n":"Carl","p":"pw"})", kDecodeErrorAnswer},
        {"users_delete_user", R"({"username":"a b"})", "DELETE", "/v1/iam/users", ok204, R"({"i":"a b"})",
         "null"},
        {"users_delete_user", R"({"username":"carl"})", "DELETE", "/v1/iam/users", empty200,
         R"({"i":"carl"})", kDecodeErrorAnswer},
        {"users_update_user_flags", R"({"username":"carl","flags":5})", "PATCH", "/v1/iam/users/carl", ok204,
         R"({"f":5})", "null"},
        {"users_update_user_flags", R"({"username":"carl","flags":0})", "PATCH", "/v1/iam/users/carl",
         empty200, R"({"f":0})", kDecodeErrorAnswer},
        {"users_update_user_disp_name", R"({"username":"a/b","displayName":""})", "PATCH",
         "/v1/iam/users/a%2Fb", ok204, R"({"n":""})", "null"},
        {"users_update_user_disp_name", R"({"username":"..","displayName":"x"})", "PATCH",
         "/v1/iam/users/%2E%2E", problem, R"({"n":"x"})", kTakenAnswer},
        {"users_update_user_password", R"({"username":"carl","password":"new-pw"})", "PATCH",
         "/v1/iam/users/carl", ok204, R"({"p":"new-pw"})", "null"},
        {"users_update_user_password", R"({"username":"carl","password":"new-pw"})", "PATCH",
         "/v1/iam/users/carl", empty200, R"({"p":"new-pw"})", kDecodeErrorAnswer},
        {"users_update_user_groups",
         R"({"username":"carl","groups":[{"i":3,"n":"a"},{"i":1,"n":"b","a":[{"r":"viewer"}]},{"i":3,"n":"a"}]})",
         "PATCH", "/v1/iam/users/carl", ok204, R"({"g":[3,1,3]})", "null"},
        {"users_update_user_groups", R"({"username":"carl","groups":[]})", "PATCH", "/v1/iam/users/carl",
         empty200, R"({"g":[]})", kDecodeErrorAnswer},
        {"users_generate_token", R"({"username":"carl"})", "POST", "/v1/auth/gen",
         Reply::json(200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r-1"})"),
         R"({"u":"carl"})", R"("r-1")"},
        {"users_generate_token", R"({"username":"carl"})", "POST", "/v1/auth/gen",
         Reply::json(200, R"({"refresh_token":"r-1"})"), R"({"u":"carl"})", kReadErrorAnswer},
        {"users_generate_token", R"({"username":"carl"})", "POST", "/v1/auth/gen",
         Reply::json(200, R"({"token_type":"Bearer","refresh_token":7})"), R"({"u":"carl"})",
         kReadErrorAnswer},
        {"users_generate_token", R"({"username":"carl"})", "POST", "/v1/auth/gen",
         Reply::json(201, R"({"token_type":"Bearer","refresh_token":"r-1"})"), R"({"u":"carl"})",
         kDecodeErrorAnswer},
        // groups and policies
        {"users_get_groups", "{}", "GET", "/v1/iam/groups",
         Reply::json(200, R"([{"d":[{"l":["x"],"r":"admin"}],"n":"Staff","i":7}])"), "",
         R"([{"i":7,"n":"Staff","a":[],"d":[{"r":"admin","l":["x"]}]}])"},
        {"users_get_groups", "{}", "GET", "/v1/iam/groups", Reply::json(200, "[]"), "", "[]"},
        {"users_get_groups", "{}", "GET", "/v1/iam/groups", Reply::json(200, R"({"i":7,"n":"Staff"})"), "",
         kDecodeErrorAnswer},
        {"users_add_group", R"({"name":""})", "PUT", "/v1/iam/groups/",
         Reply::json(201, R"({"x":[],"i":12})"), R"({"n":""})", "12"},
        {"users_add_group", R"({"name":"Staff"})", "PUT", "/v1/iam/groups/", ok201, R"({"n":"Staff"})",
         kDecodeErrorAnswer},
        {"users_add_group", R"({"name":"Staff"})", "PUT", "/v1/iam/groups/", Reply::json(200, R"({"i":12})"),
         R"({"n":"Staff"})", kDecodeErrorAnswer},
        {"users_update_group_name", R"({"id":7,"name":"x"})", "PATCH", "/v1/iam/groups", ok204,
         R"({"i":7,"n":"x"})", "null"},
        {"users_update_group_name", R"({"id":7,"name":"x"})", "PATCH", "/v1/iam/groups", empty200,
         R"({"i":7,"n":"x"})", kDecodeErrorAnswer},
        {"users_update_group_policies", R"({"id":7,"allow":[],"deny":[]})", "PATCH", "/v1/iam/groups", ok204,
         R"({"i":7,"a":[],"d":[]})", "null"},
        {"users_update_group_policies",
         R"({"id":4294967295,"allow":[{"r":"viewer"}],"deny":[{"l":["x","y"],"r":"admin"}]})", "PATCH",
         "/v1/iam/groups", Reply::text(201, ""),
         R"({"i":4294967295,"a":[{"r":"viewer","l":[]}],"d":[{"r":"admin","l":["x","y"]}]})",
         kDecodeErrorAnswer},
        {"users_delete_group", R"({"id":7})", "DELETE", "/v1/iam/groups", ok204, R"({"i":7})", "null"},
        {"users_delete_group", R"({"id":7})", "DELETE", "/v1/iam/groups", problem, R"({"i":7})",
         kTakenAnswer},
        // roles and labels
        {"users_get_roles", "{}", "GET", "/v1/iam/roles",
         Reply::json(200, R"([{"i":"viewer"},{"p":["iam_groups_create"],"r":["viewer"],"i":"admin"}])"), "",
         R"([{"i":"viewer","r":[],"p":[]},{"i":"admin","r":["viewer"],"p":["iam_groups_create"]}])"},
        {"users_get_roles", "{}", "GET", "/v1/iam/roles", Reply::json(200, "{}"), "", kDecodeErrorAnswer},
        {"users_get_labels", "{}", "GET", "/v1/iam/labels",
         Reply::json(200, R"([{"d":"Ground","i":"floor-0"}])"), "", R"([{"i":"floor-0","d":"Ground"}])"},
        {"users_get_labels", "{}", "GET", "/v1/iam/labels", Reply::json(200, R"([{"i":"floor-0"}])"), "",
         kDecodeErrorAnswer},
        {"users_add_label", R"({"name":"","description":""})", "PUT", "/v1/iam/labels", ok201,
         R"({"i":"","d":""})", "null"},
        {"users_add_label", R"({"name":"x","description":"X"})", "PUT", "/v1/iam/labels", empty200,
         R"({"i":"x","d":"X"})", kDecodeErrorAnswer},
        {"users_update_label_description", R"({"id":"a/b?c#d%e f","description":"new"})", "PATCH",
         "/v1/iam/labels/a%2Fb%3Fc%23d%25e%20f", ok204, R"({"d":"new"})", "null"},
        {"users_update_label_description", R"({"id":"x","description":"new"})", "PATCH", "/v1/iam/labels/x",
         empty200, R"({"d":"new"})", kDecodeErrorAnswer},
        {"users_delete_label", R"({"name":"x"})", "DELETE", "/v1/iam/labels", ok204, R"({"i":"x"})", "null"},
        {"users_delete_label", R"({"name":"x"})", "DELETE", "/v1/iam/labels", empty200, R"({"i":"x"})",
         kDecodeErrorAnswer},
    };
    // One sign-in serves all rows, so a row must not leave the session changed for the next.
    hub->sign_in();
    for (const Exchange& c : cases) {
        // Many rows share a command, so the arguments are added to tell which one failed.
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args));
        // Sets the point from which requests() counts, so the check below sees this row's request
        // and not those of earlier rows.
        hub->mark();
        // The reply is queued under the path alone, without a query. When the target has no
        // question mark, find gives npos and substr keeps it whole; an escaped %3F does not count
        // as one.
        hub->hub().enqueue(c.method, c.target.substr(0, c.target.find('?')), c.reply);
        // The command has finished once call() returns, so its request can be read right after.
        EXPECT_EQ(call(c.command, c.args), c.answer);
        const auto sent = hub->requests();
        // Exactly one request also shows that a refused or undecodable reply is not tried again.
        // The assertion guards sent[0] below and, when it fails, ends the whole test, later rows
        // included.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        // The label id a/b?c#d%e f shows the escaping best: it must arrive as
        // a%2Fb%3Fc%23d%25e%20f, one segment with nothing left that could start a query or a
        // fragment.
        EXPECT_EQ(sent[0].target, c.target);
        // A text comparison, so the order of members and the absence of spaces are part of what is
        // fixed.
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + hub->auth().access_token());
        // An empty optional stands for a header that is not there, which is not the same as one
        // with an empty value.
        EXPECT_EQ(sent[0].header("Content-Type"),
                  c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
    }
}

// Covers two kinds of refusal. An empty name is found inside the command, after its line is
// logged; a bad argument is found while the arguments are read, before the command can log.
// Neither may reach the hub.
TEST_F(UsersCommands, RefusalsSendAndLogNothingOrOnlyTheirLine) {
    // Builds the expected text of an argument error. Unlike the other errors it is a bare JSON
    // string and not an object with a kind, so quotes inside a reason are passed in already
    // escaped, as in \"1\".
    const auto invalid = [](std::string_view key, std::string_view command, std::string_view reason) {
        return "error \"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason) + "\"";
    };
    // The flags -1 and 4294967296 lie just outside the u32 range, whose top value 4294967295 the
    // first test accepts as a group id. A policy needs r but may leave out l, and a key that is
    // missing altogether gives another reason than a field missing inside its value.
    const struct {
        std::string_view command;
        std::string_view args;
        std::string answer;
        // The messages expected under the users log target, in order; an empty list means that
        // none may appear.
        std::vector<std::string> lines;
    } cases[] = {
        // An empty name would address the collection itself.
        {"users_update_user_flags", R"({"username":"","flags":1})", kEmptySegment, {"update user"}},
        {"users_update_user_disp_name",
         R"({"username":"","displayName":"x"})",
         kEmptySegment,
         {"update user display name"}},
        {"users_update_user_password",
         R"({"username":"","password":"x"})",
         kEmptySegment,
         {"update user password"}},
        {"users_update_user_groups",
         R"({"username":"","groups":[]})",
         kEmptySegment,
         {"update user groups: , []"}},
        {"users_update_label_description",
         R"({"id":"","description":"x"})",
         kEmptySegment,
         {"update label description"}},
        // Argument errors: the command body does not run at all.
        {"users_update_user_flags",
         R"({"username":"carl","flags":-1})",
         invalid("flags", "users_update_user_flags", "invalid value: integer `-1`, expected u32"),
         {}},
        {"users_update_user_flags",
         R"({"username":"carl","flags":4294967296})",
         invalid("flags", "users_update_user_flags", "invalid value: integer `4294967296`, expected u32"),
         {}},
        {"users_update_user_flags",
         R"({"username":"carl","flags":"1"})",
         invalid("flags", "users_update_user_flags", R"(invalid type: string \"1\", expected u32)"),
         {}},
        {"users_update_user_groups",
         R"({"username":"carl","groups":[{"i":3}]})",
         invalid("groups", "users_update_user_groups", "missing field `n`"),
         {}},
        {"users_update_user_password",
         R"({"username":"carl","password":null})",
         invalid("password", "users_update_user_password", "invalid type: null, expected a string"),
         {}},
        {"users_update_group_policies",
         R"({"id":7,"allow":[{"l":[]}],"deny":[]})",
         invalid("allow", "users_update_group_policies", "missing field `r`"),
         {}},
        {"users_update_group_policies",
         R"({"id":7,"allow":[]})",
         invalid("deny", "users_update_group_policies",
                 "command users_update_group_policies missing required key deny"),
         {}},
        {"users_delete_group",
         R"({"id":"7"})",
         invalid("id", "users_delete_group", R"(invalid type: string \"7\", expected u32)"),
         {}},
        {"users_update_label_description",
         R"({"id":"x","description":5})",
         invalid("description", "users_update_label_description",
                 "invalid type: integer `5`, expected a string"),
         {}},
    };
    // Signed in, so that a refusal comes from the arguments; without a session the valid ones
    // would be answered with kNoSessionAnswer.
    hub->sign_in();
    // Set once, before the loop, so the check after it covers the requests of all rows together.
    hub->mark();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args));
        // A new capture for each row keeps the lines of one command out of the comparison for the
        // next.
        Capture capture;
        EXPECT_EQ(call(c.command, c.args), c.answer);
        // The lines are logged under qnly::users::interface, as the next test shows, so this
        // filter takes in targets below the given name. Comparing whole lists also catches a line
        // too many.
        EXPECT_EQ(capture.messages("qnly::users"), c.lines);
    }
    EXPECT_TRUE(hub->requests().empty());
}

// Leaves out the sign-in, so every command fails for want of a session. Each must still log its
// one line, which shows that the logging comes before the session is read.
TEST_F(UsersCommands, WithoutASessionEachLogsItsLineAndSendsNothing) {
    const struct {
        std::string_view command;
        std::string_view args;
        // Most lines hold fixed words only. The groups and policies updates also print their
        // arguments: the name a "q" is shown with its quotes escaped, and an allow or deny list
        // left out of the input is printed as [].
        std::string line;
    } cases[] = {
        {"users_get_users", "{}", "get all users"},
        {"users_add_user", R"({"username":"carl","displayName":"Carl","password":"pw"})", "add user"},
        {"users_delete_user", R"({"username":"carl"})", "delete user"},
        {"users_update_user_flags", R"({"username":"carl","flags":1})", "update user"},
        {"users_update_user_disp_name", R"({"username":"carl","displayName":"C"})",
         "update user display name"},
        {"users_update_user_password", R"({"username":"carl","password":"pw"})", "update user password"},
        {"users_update_user_groups",
         R"({"username":"carl","groups":[{"i":3,"n":"a \"q\"","a":[{"r":"viewer","l":["x"]}]},{"i":1,"n":"b"}]})",
         R"(update user groups: carl, [Group { id: 3, name: "a \"q\"", allow: [Policy { role: "viewer", )"
         R"(labels: ["x"] }], deny: [] }, Group { id: 1, name: "b", allow: [], deny: [] }])"},
        {"users_generate_token", R"({"username":"carl"})", "generate token for user: carl"},
        {"users_get_groups", "{}", "get all groups"},
        {"users_add_group", R"({"name":"Staff"})", "add group"},
        {"users_update_group_name", R"({"id":7,"name":"x"})", "update group name"},
        {"users_update_group_policies", R"({"id":7,"allow":[{"r":"viewer","l":[]}],"deny":[]})",
         R"(update group policies: 7, [Policy { role: "viewer", labels: [] }], [])"},
        {"users_delete_group", R"({"id":7})", "delete group"},
        {"users_get_roles", "{}", "get all roles"},
        {"users_get_labels", "{}", "get all labels"},
        {"users_add_label", R"({"name":"x","description":"X"})", "add label"},
        {"users_update_label_description", R"({"id":"x","description":"X"})", "update label description"},
        {"users_delete_label", R"({"name":"x"})", "delete label"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Opened just before the call, so that it holds the lines of this row alone.
        Capture capture;
        EXPECT_EQ(call(c.command, c.args), kNoSessionAnswer);
        // Takes the entries of all targets, without a filter, so a stray line from any other part
        // would raise the count above one.
        const auto entries = capture.entries();
        // Must stop here on a mismatch, since entries[0] is read next.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, Level::Info);
        EXPECT_EQ(entries[0].target, "qnly::users::interface");
        EXPECT_EQ(entries[0].message, c.line);
    }
    // No mark is set in this test, so the fake hub itself is asked for its requests, over all the
    // rows at once.
    EXPECT_TRUE(hub->hub().requests().empty());
}

// Runs the commands that carry a password or return a token to a successful end, then searches
// every captured message for those texts and for the session's access token.
TEST_F(UsersCommands, NoLineCarriesAPasswordOrAToken) {
    // Unlikely texts, so that a hit in a message can only be the value itself and not part of an
    // ordinary word.
    const std::string password = "Pw-7f3a9c";
    const std::string token = "tok-e81b52";
    hub->sign_in();
    // The replies are the success statuses of the three commands, so each runs its full course,
    // reading the reply included.
    hub->on("PUT", "/v1/iam/users", Reply::text(201, ""));
    hub->on("PATCH", "/v1/iam/users/carl", Reply::text(204, ""));
    hub->on("POST", "/v1/auth/gen",
            Reply::json(200, R"({"token_type":"Bearer","refresh_token":")" + token + R"("})"));
    // Starts after the sign-in and spans all three calls, so lines logged while sending are
    // searched along with the commands' own.
    Capture capture;
    // The expected null matters here: a call refused early would never have carried the password
    // through the sending code.
    EXPECT_EQ(
        call("users_add_user", R"({"username":"carl","displayName":"Carl","password":")" + password + "\"}"),
        "null");
    EXPECT_EQ(call("users_update_user_password", R"({"username":"carl","password":")" + password + "\"}"),
              "null");
    // The token has to reach the page as the answer; it is only the log that must not hold it.
    EXPECT_EQ(call("users_generate_token", R"({"username":"carl"})"), "\"" + token + "\"");
    const auto entries = capture.entries();
    // Without this the loop below would pass on an empty capture and prove nothing.
    EXPECT_FALSE(entries.empty());
    for (const auto& e : entries) {
        EXPECT_EQ(e.message.find(password), std::string::npos) << e.target << ": " << e.message;
        EXPECT_EQ(e.message.find(token), std::string::npos) << e.target << ": " << e.message;
        // Prints the target alone on a failure, so the access token does not end up in the test
        // output.
        EXPECT_EQ(e.message.find(hub->auth().access_token()), std::string::npos) << e.target;
    }
}

}  // namespace
