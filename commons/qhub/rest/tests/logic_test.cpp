// The logic endpoints on the wire: reading the configuration, the deployment
// transaction, and what their debug lines may show.
#include <gtest/gtest.h>

#include "commons/json/text.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/logic.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"

namespace {

using namespace rest_tests;

TEST_F(RestTest, LogicEndpointsSendTheirRequestsAndReadTheirReplies) {
    const std::string block =
        R"({"id":"b1","descriptor_id":{"provider":"p","name":"n","version":1},"group":"input","name":"B","config":{"key":"pem"}})";
    commons::logic::program::LogicProgram program{"uuid-1", {{"c1", "NUMBER", "0"}}, {}, {}, {}};
    // clang-format off
    run({
        {"get_logic", [](RestTest& t) { return shown(rest::get_logic(t.client, t.base, t.tokens())); },
         Reply::json(200, R"({"groups":[],"blocks":[)" + block + R"(],"links":[]})"),
         "GET", "/v1/config", {}, {}, "", R"({"groups":[],"blocks":[)" + block + R"(],"links":[]})"},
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
    });
    // clang-format on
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

TEST_F(RestTest, LogicDebugLinesKeepBlockConfigurationValuesOut) {
    commons::logger::Capture capture(commons::logger::Level::Debug);
    server->set_default(Reply::text(204, ""));
    const std::string config =
        R"({"groups":[],"blocks":[{"id":"b1","config":{"key":"-----BEGIN PRIVATE KEY-----","n":"5"}}],"links":[]})";
    ASSERT_TRUE(rest::deploy_config(client, base, tokens(), 7, config));
    server->set_default(Reply::json(
        200, R"({"groups":[],"blocks":[{"id":"b1","descriptor_id":{"provider":"p","name":"n","version":1},)"
             R"("group":"input","name":"B","config":{"key":"secret-pem"}}],"links":[]})"));
    ASSERT_TRUE(rest::get_logic(client, base, tokens()));
    server->set_default(Reply::text(204, ""));
    ASSERT_TRUE(rest::deploy_config(client, base, tokens(), 8, "not json secret"));

    const auto lines = capture.messages("commons::qhub::rest");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "MCU update URL: " + server->url("/v1/config/deploy/blocks") + ", transaction ID: 7");
    EXPECT_EQ(lines[1],
              R"(CONFIG {"groups":[],"blocks":[{"id":"b1","config":{"key":"***","n":"***"}}],"links":[]})");
    EXPECT_NE(lines[2].find(R"(config: {"key": "***"})"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("secret"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "MCU update URL: " + server->url("/v1/config/deploy/blocks") + ", transaction ID: 8");
    EXPECT_EQ(lines[4], "CONFIG (not JSON, 15 bytes)");
    // What was sent is the text unchanged.
    EXPECT_EQ(server->requests().front().body, config);
}

TEST(MaskedConfig, MasksEveryBlockConfigurationValueAndNothingElse) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"values of any kind", R"({"blocks":[{"config":{"a":1,"b":[1],"c":{"d":"x"},"e":null}}]})",
         R"({"blocks":[{"config":{"a":"***","b":"***","c":"***","e":"***"}}]})"},
        {"every block, an empty config", R"({"blocks":[{"config":{"k":"s"}},{"config":{}},{"id":"b3"}]})",
         R"({"blocks":[{"config":{"k":"***"}},{"config":{}},{"id":"b3"}]})"},
        {"config outside blocks stays", R"({"groups":[{"config":{"k":"s"}}],"config":{"k":"s"}})",
         R"({"groups":[{"config":{"k":"s"}}],"config":{"k":"s"}})"},
        {"blocks not a list", R"({"blocks":{"config":{"k":"s"}}})", R"({"blocks":{"config":{"k":"s"}}})"},
        {"a block not an object", R"({"blocks":["s",[{"config":{"k":"s"}}]]})",
         R"({"blocks":["s",[{"config":{"k":"s"}}]]})"},
        {"config not an object", R"({"blocks":[{"config":"s"},{"config":["s"]}]})",
         R"({"blocks":[{"config":"s"},{"config":["s"]}]})"},
        {"not an object", R"([{"blocks":[{"config":{"k":"s"}}]}])", R"([{"blocks":[{"config":{"k":"s"}}]}])"},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.in);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(json::compact(rest::masked_config(std::move(*value))), c.out) << c.name;
    }
}
}  // namespace
