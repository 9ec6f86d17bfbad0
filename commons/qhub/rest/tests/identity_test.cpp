// The identity and access endpoints on the wire.
#include <gtest/gtest.h>

#include "commons/qhub/rest/identity.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"

namespace {

using namespace rest_tests;

TEST_F(RestTest, IdentityEndpointsSendTheirRequestsAndReadTheirReplies) {
    using commons::users::Policy;
    // clang-format off
    run({
        {"get_users", [](RestTest& t) { return shown(rest::get_users(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":"anna","n":"Anna","f":1,"g":[2]}])"),
         "GET", "/v1/iam/users", {}, {}, "", R"([{"i":"anna","n":"Anna","f":1,"g":[2]}])"},
        {"add_user", [](RestTest& t) { return shown(rest::add_user(t.client, t.base, t.tokens(), "anna", "Anna", "pw")); },
         Reply::text(201, ""), "PUT", "/v1/iam/users", kJson, {}, R"({"i":"anna","n":"Anna","p":"pw"})", "ok"},
        {"update_user display name", [](RestTest& t) {
             return shown(rest::update_user(t.client, t.base, t.tokens(), "anna", rest::UserDisplayName{"A"})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/users/anna", kJson, {}, R"({"n":"A"})", "ok"},
        {"update_user password", [](RestTest& t) {
             return shown(rest::update_user(t.client, t.base, t.tokens(), "anna", rest::UserPassword{"s3"})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/users/anna", kJson, {}, R"({"p":"s3"})", "ok"},
        {"update_user flags", [](RestTest& t) {
             return shown(rest::update_user(t.client, t.base, t.tokens(), "anna", rest::UserFlags{1})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/users/anna", kJson, {}, R"({"f":1})", "ok"},
        {"update_user groups", [](RestTest& t) {
             return shown(rest::update_user(t.client, t.base, t.tokens(), "anna", rest::UserGroups{{3, 1}})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/users/anna", kJson, {}, R"({"g":[3,1]})", "ok"},
        {"delete_user", [](RestTest& t) { return shown(rest::delete_user(t.client, t.base, t.tokens(), "anna")); },
         Reply::text(204, ""), "DELETE", "/v1/iam/users", kJson, {}, R"({"i":"anna"})", "ok"},
        {"get_groups", [](RestTest& t) { return shown(rest::get_groups(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":2,"n":"G","a":[{"r":"admin","l":["k"]}],"d":[]}])"),
         "GET", "/v1/iam/groups", {}, {}, "", R"([{"i":2,"n":"G","a":[{"r":"admin","l":["k"]}],"d":[]}])"},
        {"add_group", [](RestTest& t) { return shown(rest::add_group(t.client, t.base, t.tokens(), "G")); },
         Reply::json(201, R"({"i":12})"), "PUT", "/v1/iam/groups/", kJson, {}, R"({"n":"G"})", "12"},
        {"add_group as array", [](RestTest& t) { return shown(rest::add_group(t.client, t.base, t.tokens(), "G")); },
         Reply::json(201, "[12]"), "PUT", "/v1/iam/groups/", kJson, {}, R"({"n":"G"})", "12"},
        {"update_group name", [](RestTest& t) {
             return shown(rest::update_group(t.client, t.base, t.tokens(), 2, rest::GroupName{"H"})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/groups", kJson, {}, R"({"i":2,"n":"H"})", "ok"},
        {"update_group policies", [](RestTest& t) {
             return shown(rest::update_group(t.client, t.base, t.tokens(), 2,
                                             rest::GroupPolicies{{Policy{"admin", {"k"}}}, {}})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/groups", kJson, {}, R"({"i":2,"a":[{"r":"admin","l":["k"]}],"d":[]})", "ok"},
        {"update_group empty policies", [](RestTest& t) {
             return shown(rest::update_group(t.client, t.base, t.tokens(), 2, rest::GroupPolicies{})); },
         Reply::text(204, ""), "PATCH", "/v1/iam/groups", kJson, {}, R"({"i":2,"a":[],"d":[]})", "ok"},
        {"delete_group", [](RestTest& t) { return shown(rest::delete_group(t.client, t.base, t.tokens(), 2)); },
         Reply::text(204, ""), "DELETE", "/v1/iam/groups", kJson, {}, R"({"i":2})", "ok"},
        {"get_roles", [](RestTest& t) { return shown(rest::get_roles(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":"admin","r":[],"p":["x"]}])"), "GET", "/v1/iam/roles", {}, {}, "",
         R"([{"i":"admin","r":[],"p":["x"]}])"},
        {"get_labels", [](RestTest& t) { return shown(rest::get_labels(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":"k","d":"Kitchen"}])"), "GET", "/v1/iam/labels", {}, {}, "",
         R"([{"i":"k","d":"Kitchen"}])"},
        {"add_label", [](RestTest& t) { return shown(rest::add_label(t.client, t.base, t.tokens(), "k", "Kitchen")); },
         Reply::text(201, ""), "PUT", "/v1/iam/labels", kJson, {}, R"({"i":"k","d":"Kitchen"})", "ok"},
        {"update_label", [](RestTest& t) { return shown(rest::update_label(t.client, t.base, t.tokens(), "k", "K")); },
         Reply::text(204, ""), "PATCH", "/v1/iam/labels/k", kJson, {}, R"({"d":"K"})", "ok"},
        {"delete_label", [](RestTest& t) { return shown(rest::delete_label(t.client, t.base, t.tokens(), "k")); },
         Reply::text(204, ""), "DELETE", "/v1/iam/labels", kJson, {}, R"({"i":"k"})", "ok"},
    });
    // clang-format on
}
}  // namespace
