// The hub endpoints against the fake hub on 127.0.0.1: a client that trusts
// it, token data, and a table runner that checks what goes on the wire
// (method, raw target, content type, credentials, transaction header, body
// bytes) and how each reply is read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/qhub/rest/exchange.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/answers.hpp"

namespace rest_tests {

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
using testkit::support::kDecodeErrorAnswer;
using testkit::support::kReadErrorAnswer;

inline constexpr std::string_view kAccess = "access-1";
inline constexpr std::string_view kRefresh = "refresh-1";
inline constexpr const char* kJson = "application/json";
inline const std::string kProblem = R"({"type":"about:blank","status":404,"instance":3,"code":17})";
inline const std::string kProblemError =
    R"(error {"kind":"problem","message":{"type":"about:blank","title":null,"status":404,"detail":null,"instance":3,"code":17}})";

inline const testkit::pki::TestPki& pki() { return testkit::pki::shared(); }

// The outcome as one line: the value's JSON, or the error value the UI gets.
template <class T>
std::string shown(const commons::error::UiResult<T>& outcome) {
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

class RestTest;

// One endpoint call, the reply the hub gives, the request it must have sent
// and what the call returns.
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

    // Each row on a fresh fake hub.
    void run(const std::vector<Row>& rows) {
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

    std::unique_ptr<FakeServer> server;
    std::shared_ptr<commons::tls::HttpsClient> client;
    WebUrl base = *WebUrl::parse("https://127.0.0.1");
    std::pair<commons::tls::TokenSender, commons::concurrency::Receiver<TokenPair>> channel =
        Channel<TokenPair>::bounded(2);
};

}  // namespace rest_tests
