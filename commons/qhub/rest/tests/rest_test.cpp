// Every hub endpoint against the fake hub on 127.0.0.1: what goes on the wire
// (method, raw target, content type, credentials, transaction header, body
// bytes) and how each reply is read.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "commons/logger/log.hpp"
#include "commons/qhub/rest/rest.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

namespace rest = commons::qhub::rest;
namespace json = commons::json;
using namespace std::chrono_literals;
using commons::concurrency::Channel;
using commons::tls::TokenData;
using commons::tls::TokenPair;
using commons::tls::WebUrl;
using testkit::fake_server::FakeServer;
using testkit::fake_server::RecordedRequest;
using testkit::fake_server::Reply;

constexpr std::string_view kAccess = "access-1";
constexpr std::string_view kRefresh = "refresh-1";
const std::string kProblem = R"({"type":"about:blank","status":404,"instance":3,"code":17})";
const std::string kProblemError =
    R"(error {"kind":"problem","message":{"type":"about:blank","title":null,"status":404,"detail":null,"instance":3,"code":17}})";
const std::string kDecode = R"(error {"kind":"other","message":"error decoding response body"})";
const std::string kReadError = R"(error {"kind":"other","message":"Error reading response data"})";

const testkit::pki::TestPki& pki() { return testkit::pki::shared(); }

// The outcome as one line: the value's JSON, or the error value the UI gets.
template <class T>
std::string shown(const rest::Outcome<T>& outcome) {
    if (!outcome) return "error " + outcome.error().to_json_text();
    if constexpr (std::is_void_v<T>)
        return "ok";
    else if constexpr (std::is_same_v<T, std::string>)
        return *outcome;
    else if constexpr (std::is_integral_v<T>)
        return std::to_string(+*outcome);
    else
        return json::write_text(*outcome);
}

class RestTest : public ::testing::Test {
  public:
    void SetUp() override {
        auto started = FakeServer::start(
            {pki().hub_server.cert_pem, pki().hub_server.key_pem, pki().ca.root().cert_der});
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        commons::tls::ClientOptions options;
        options.hub_host_name = pki().hub_host_name;
        options.timeouts = {3000ms, 3000ms};
        auto made = commons::tls::HttpsClient::create(
            *commons::tls::read_ca_root(pki().ca.root().cert_der),
            *commons::tls::read_identity(pki().client.identity_pem()), options);
        ASSERT_TRUE(made) << made.error().message();
        client = *made;
        base = *WebUrl::parse(server->url(""));
    }

    TokenData tokens(std::string_view access = kAccess, std::string_view refresh = kRefresh) {
        return TokenData{std::string(refresh), std::string(access), channel.first, 1, nullptr};
    }

    // The one request the last call sent.
    RecordedRequest only_request() {
        auto all = server->requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.back();
    }

    std::unique_ptr<FakeServer> server;
    std::shared_ptr<commons::tls::HttpsClient> client;
    WebUrl base = *WebUrl::parse("https://127.0.0.1");
    std::pair<commons::tls::TokenSender, commons::concurrency::Receiver<TokenPair>> channel =
        Channel<TokenPair>::bounded(2);
};

struct Row {
    const char* name;
    std::function<std::string(RestTest&)> call;
    Reply reply;
    const char* method;
    const char* target;
    std::optional<std::string> content_type;
    std::optional<std::string> tx;
    std::string body;
    std::string result;
    bool authorized = true;
};

const char* kJson = "application/json";

TEST_F(RestTest, EveryEndpointSendsItsRequestAndReadsItsReply) {
    using commons::users::Policy;
    const std::string block =
        R"({"id":"b1","descriptor_id":{"provider":"p","name":"n","version":1},"group":"input","name":"B","config":{"key":"pem"}})";
    commons::logic::program::LogicProgram program{"uuid-1", {{"c1", "NUMBER", "0"}}, {}, {}, {}};
    commons::logic_config::schedules::Schedule schedule{1, 0, "Heat", -5, {2}, {}};
    const std::string telemetry =
        R"({"cloud":{"s":9,"c":false,"cc":0,"wsd":0,"ns":0,"ct":0,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
        R"("w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"tp":{"i":0,"o":0},)"
        R"("ts":{"c":null,"cc":null,"e":null,"s":null,"r":null,"ns":null},"nd":{},"er":[]},)"
        R"("local":{"cc":1,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
        R"("tp":{"i":0,"o":0},"ts":{"c":null,"s":null,"r":null}}})";
    // clang-format off
    const std::vector<Row> rows = {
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
        {"get_events", [](RestTest& t) {
             // Events are only read, never written: shown in their debug form.
             auto events = rest::get_events(t.client, t.base, t.tokens());
             return events ? json::debug(*events) : shown(events); },
         Reply::json(200, R"([{"t":5,"k":{"s":1,"g":2,"c":3},"c":4,"m":"A1"}])"),
         "GET", "/v1/events", {}, {}, "",
         R"([Event { t: 5, k: EventKey { s: warn, g: 2, c: 3 }, c: 4, m: ModuleId("A1"), d: None }])"},
        {"get_logic", [](RestTest& t) { return shown(rest::get_logic(t.client, t.base, t.tokens())); },
         Reply::json(200, R"({"groups":[],"blocks":[)" + block + R"(],"links":[]})"),
         "GET", "/v1/config", {}, {}, "", R"({"groups":[],"blocks":[)" + block + R"(],"links":[]})"},
        {"module_set_properties label", [](RestTest& t) {
             return shown(rest::module_set_properties(t.client, t.base, t.tokens(), "a1b2",
                                                      commons::qhub::ModuleProperties::label("Kitchen"))); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2", kJson, {}, R"({"n":"Kitchen"})", "ok"},
        {"module_set_properties alias", [](RestTest& t) {
             return shown(rest::module_set_properties(t.client, t.base, t.tokens(), "a1b2",
                                                      commons::qhub::ModuleProperties::alias(3, "Lamp"))); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2", kJson, {}, R"({"a":{"i":3,"n":"Lamp"}})", "ok"},
        {"locate", [](RestTest& t) { return shown(rest::locate(t.client, t.base, t.tokens(), "a1b2")); },
         Reply::text(204, ""), "POST", "/v1/locate/a1b2", {}, {}, "", "ok"},
        {"reboot_module", [](RestTest& t) { return shown(rest::reboot_module(t.client, t.base, t.tokens(), "a1b2")); },
         Reply::text(204, ""), "POST", "/v1/modules/a1b2/reboot", {}, {}, "", "ok"},
        {"write_register", [](RestTest& t) {
             return shown(rest::write_register(t.client, t.base, t.tokens(), "a1b2", 3, -5)); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2/registers", kJson, {}, R"({"i":3,"v":-5})", "ok"},
        {"write_register 200", [](RestTest& t) {
             return shown(rest::write_register(t.client, t.base, t.tokens(), "a1b2", 255, INT64_MIN)); },
         Reply::text(200, ""), "PATCH", "/v1/modules/a1b2/registers", kJson, {},
         R"({"i":255,"v":-9223372036854775808})", "ok"},
        {"write_config", [](RestTest& t) {
             return shown(rest::write_config(t.client, t.base, t.tokens(), "a1b2", 7, 167772161)); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2/configs", kJson, {}, R"({"k":7,"v":167772161})", "ok"},
        {"write_config clear", [](RestTest& t) {
             return shown(rest::write_config(t.client, t.base, t.tokens(), "a1b2", 7, std::nullopt)); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2/configs", kJson, {}, R"({"k":7,"v":null})", "ok"},
        {"get_telemetry", [](RestTest& t) { return shown(rest::get_telemetry(t.client, t.base, t.tokens())); },
         Reply::json(200, telemetry), "GET", "/v1/telemetry/tcp", {}, {}, "", telemetry},
        {"deploy_start", [](RestTest& t) { return shown(rest::deploy_start(t.client, t.base, t.tokens())); },
         Reply{204, {{"Qnly-Tx-Id", "17"}}, ""}, "POST", "/v1/config/deploy/start", {}, {}, "", "17"},
        {"deploy_config", [](RestTest& t) {
             return shown(rest::deploy_config(t.client, t.base, t.tokens(), 7, R"({"groups":[], "blocks":[]})")); },
         Reply::text(204, ""), "POST", "/v1/config/deploy/blocks", {}, "7", R"({"groups":[], "blocks":[]})", "ok"},
        {"deploy_program", [program](RestTest& t) {
             return shown(rest::deploy_program(t.client, t.base, t.tokens(), 0, program, "fn main() {}")); },
         Reply::text(204, ""), "PUT", "/v1/config/deploy/program", kJson, "0",
         R"({"mdata":{"id":"uuid-1","c":[{"id":"c1","t":"NUMBER","d":"0"}],"s":[],"i":[],"o":[]},"source":"fn main() {}"})",
         "ok"},
        {"deploy_end", [](RestTest& t) { return shown(rest::deploy_end(t.client, t.base, t.tokens(), 255)); },
         Reply::text(204, ""), "POST", "/v1/config/deploy/end", {}, "255", "", "ok"},
        {"upload_firmware", [](RestTest& t) {
             const std::vector<std::uint8_t> image{1, 2, 3, 4};
             return shown(rest::upload_firmware(t.client, t.base, t.tokens(), image)); },
         Reply::text(204, ""), "PUT", "/fw/upload", kJson, {}, R"({"fw":"AQIDBA=="})", "ok"},
        {"upload_firmware empty", [](RestTest& t) {
             return shown(rest::upload_firmware(t.client, t.base, t.tokens(), {})); },
         Reply::text(204, ""), "PUT", "/fw/upload", kJson, {}, R"({"fw":""})", "ok"},
        {"flash_firmware", [](RestTest& t) { return shown(rest::flash_firmware(t.client, t.base, t.tokens())); },
         Reply::text(204, ""), "POST", "/fw/flash", {}, {}, "", "ok"},
        {"reboot", [](RestTest& t) { return shown(rest::reboot(t.client, t.base, t.tokens())); },
         Reply::text(204, ""), "POST", "/reboot", {}, {}, "", "ok"},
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
        {"get_operation_modes", [](RestTest& t) { return shown(rest::get_operation_modes(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":1,"n":"Home"}])"), "GET", "/v1/modes", {}, {}, "", R"([{"i":1,"n":"Home"}])"},
        {"add_operation_mode", [](RestTest& t) { return shown(rest::add_operation_mode(t.client, t.base, t.tokens(), "Away")); },
         Reply::text(201, ""), "PUT", "/v1/modes", kJson, {}, R"({"n":"Away"})", "ok"},
        {"update_operation_mode", [](RestTest& t) {
             return shown(rest::update_operation_mode(t.client, t.base, t.tokens(), 1, "Out")); },
         Reply::text(204, ""), "PATCH", "/v1/modes", kJson, {}, R"({"i":1,"n":"Out"})", "ok"},
        {"delete_operation_mode", [](RestTest& t) { return shown(rest::delete_operation_mode(t.client, t.base, t.tokens(), 1)); },
         Reply::text(204, ""), "DELETE", "/v1/modes", kJson, {}, R"({"i":1})", "ok"},
        {"get_schedules", [](RestTest& t) { return shown(rest::get_schedules(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":1,"t":0,"n":"Heat","v":-5,"m":[],"e":[]}])"), "GET", "/v1/schedules", {}, {}, "",
         R"([{"i":1,"t":0,"n":"Heat","v":-5,"m":[],"e":[]}])"},
        {"add_schedule", [](RestTest& t) { return shown(rest::add_schedule(t.client, t.base, t.tokens(), 1, "On", -2)); },
         Reply::text(201, ""), "PUT", "/v1/schedules", kJson, {}, R"({"t":1,"n":"On","v":-2})", "ok"},
        {"update_schedule", [schedule](RestTest& t) { return shown(rest::update_schedule(t.client, t.base, t.tokens(), schedule)); },
         Reply::text(204, ""), "PATCH", "/v1/schedules", kJson, {}, R"({"i":1,"t":0,"n":"Heat","v":-5,"m":[2],"e":[]})", "ok"},
        {"delete_schedule", [](RestTest& t) { return shown(rest::delete_schedule(t.client, t.base, t.tokens(), 4)); },
         Reply::text(204, ""), "DELETE", "/v1/schedules", kJson, {}, R"({"i":4})", "ok"},
        {"get_timezones", [](RestTest& t) { return shown(rest::get_timezones(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":1,"n":"Europe/Warsaw"}])"), "GET", "/v1/timezones", {}, {}, "",
         R"([{"i":1,"n":"Europe/Warsaw"}])"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        server->set_default(row.reply);
        EXPECT_EQ(row.call(*this), row.result);
        const auto request = only_request();
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.target, row.target);
        EXPECT_EQ(request.header("Content-Type"), row.content_type);
        EXPECT_EQ(
            request.header("Authorization"),
            row.authorized ? std::optional<std::string>("Bearer " + std::string(kAccess)) : std::nullopt);
        EXPECT_EQ(request.header("Qnly-Tx-Id"), row.tx);
        EXPECT_EQ(request.body, row.body);
    }
}

TEST_F(RestTest, AnyOtherStatusGoesToIntoProblem) {
    struct Case {
        const char* name;
        std::function<std::string(RestTest&)> call;
        Reply reply;
        std::string result;
    };
    const Case cases[] = {
        {"200 where 204 is due",
         [](RestTest& t) { return shown(rest::locate(t.client, t.base, t.tokens(), "a")); },
         Reply::json(200, kProblem), kProblemError},
        {"200 with no body where 204 is due",
         [](RestTest& t) { return shown(rest::reboot(t.client, t.base, t.tokens())); }, Reply::text(200, ""),
         kDecode},
        {"201 to write_register",
         [](RestTest& t) { return shown(rest::write_register(t.client, t.base, t.tokens(), "a", 1, 1)); },
         Reply::json(201, kProblem), kProblemError},
        {"200 to add_group",
         [](RestTest& t) { return shown(rest::add_group(t.client, t.base, t.tokens(), "G")); },
         Reply::json(200, R"({"i":12})"), kDecode},
        {"204 to get_users", [](RestTest& t) { return shown(rest::get_users(t.client, t.base, t.tokens())); },
         Reply::text(204, ""), kDecode},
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
        SetUp();
        server->set_default(c.reply);
        EXPECT_EQ(c.call(*this), c.result);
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
    const Case cases[] = {
        {"auth without refresh_token", auth, R"({"token_type":"Bearer","access_token":"a"})", kReadError},
        {"auth with a repeated key", auth,
         R"({"token_type":"B","access_token":"a","refresh_token":"r","refresh_token":"s"})", kReadError},
        {"auth with text after the value", auth,
         R"({"token_type":"B","access_token":"a","refresh_token":"r"} x)", kReadError},
        {"auth as a short array", auth, R"(["B","a"])", kReadError},
        {"generate_token without refresh_token", token, R"({"token_type":"Bearer"})", kReadError},
        {"get_events with an object", events, R"({"t":5})", kDecode},
        {"get_events with plain text", events, "no", kDecode},
        {"get_users with text after the list", users, "[] []", kDecode},
        {"get_telemetry without ct", telemetry, R"({"cloud":{},"local":{}})", kDecode},
        {"get_logic with an empty body", logic, "", kDecode},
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
    const std::string stale = hub->access_token();
    const std::string refresh = hub->refresh_token();
    hub->expire_access();
    EXPECT_EQ(shown(rest::get_users(client, base, tokens(stale, refresh))), "[]");
    const auto all = server->requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].target, "/v1/auth/refresh");
    EXPECT_EQ(all[2].header("Authorization"), "Bearer " + hub->access_token());
    auto pair = channel.second.try_recv();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->access_token, hub->access_token());
}

TEST_F(RestTest, TheTransactionIdIsReadFromItsHeader) {
    struct Case {
        std::optional<std::pair<std::string, std::string>> header;
        std::string result;
    };
    const auto other = [](std::string text) {
        return R"(error {"kind":"other","message":")" + text + R"("})";
    };
    const Case cases[] = {
        {std::pair{"Qnly-Tx-Id", "17"}, "17"},
        {std::pair{"Qnly-Tx-Id", "+17"}, "17"},
        {std::pair{"Qnly-Tx-Id", "007"}, "7"},
        {std::pair{"qnly-tx-id", "0"}, "0"},
        {std::pair{"QNLY-TX-ID", "255"}, "255"},
        {std::pair{"Qnly-Tx-Id", "256"}, other("number too large to fit in target type")},
        {std::pair{"Qnly-Tx-Id", "-1"}, other("invalid digit found in string")},
        {std::pair{"Qnly-Tx-Id", "1 2"}, other("invalid digit found in string")},
        {std::pair{"Qnly-Tx-Id", ""}, other("cannot parse integer from empty string")},
        {std::pair{"Qnly-Tx-Id", "1\xc3\xa9"}, other("failed to convert header to a str")},
        {std::nullopt, other("no QHUB_TX_ID_HEADER")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header ? c.header->second : "missing");
        SetUp();
        Reply reply = Reply::text(204, "");
        if (c.header) reply.headers.push_back(*c.header);
        server->set_default(reply);
        EXPECT_EQ(shown(rest::deploy_start(client, base, tokens())), c.result);
    }
}

TEST_F(RestTest, AnIdentifierStaysOnePathSegment) {
    struct Case {
        std::string id;
        std::string module_target;  // empty: nothing may be sent
        std::string user_target;
    };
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
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].target, c.module_target);
        EXPECT_EQ(all[1].target, c.user_target);
    }
}

TEST_F(RestTest, SendFailuresAreOtherErrorsWithTheirText) {
    server->stop();
    const auto outcome = rest::locate(client, base, tokens(), "a");
    ASSERT_FALSE(outcome);
    ASSERT_NE(outcome.error().as_other(), nullptr);
    EXPECT_FALSE(outcome.error().as_other()->empty());
}

TEST_F(RestTest, LogsKeepBlockConfigurationValuesOut) {
    commons::logger::Capture capture(commons::logger::Level::Debug);
    server->set_default(Reply::text(204, ""));
    const std::string config =
        R"({"groups":[],"blocks":[{"id":"b1","config":{"key":"-----BEGIN PRIVATE KEY-----","n":"5"}}],"links":[]})";
    ASSERT_TRUE(rest::deploy_config(client, base, tokens(), 7, config));
    const std::vector<std::uint8_t> image(5, 0);
    ASSERT_TRUE(rest::upload_firmware(client, base, tokens(), image));
    server->set_default(Reply::json(
        200, R"({"groups":[],"blocks":[{"id":"b1","descriptor_id":{"provider":"p","name":"n","version":1},)"
             R"("group":"input","name":"B","config":{"key":"secret-pem"}}],"links":[]})"));
    ASSERT_TRUE(rest::get_logic(client, base, tokens()));
    server->set_default(Reply::text(204, ""));
    ASSERT_TRUE(rest::deploy_config(client, base, tokens(), 8, "not json secret"));

    const auto lines = capture.messages("commons::qhub::rest");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "MCU update URL: " + server->url("/v1/config/deploy/blocks") + ", transaction ID: 7");
    EXPECT_EQ(lines[1],
              R"(CONFIG {"groups":[],"blocks":[{"id":"b1","config":{"key":"***","n":"***"}}],"links":[]})");
    EXPECT_EQ(lines[2], "uploading 5 bytes");
    EXPECT_NE(lines[3].find(R"(config: {"key": "***"})"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[3].find("secret"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[5], "CONFIG (not JSON, 15 bytes)");
    // What was sent is the text unchanged.
    EXPECT_EQ(server->requests().front().body, config);
}

TEST(IntoProblem, ReadsTheBodyAsAProblemDocumentOrGivesTheDecodeText) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::string error;
    };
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
