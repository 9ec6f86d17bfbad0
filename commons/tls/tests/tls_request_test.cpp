// The hub request road against the fake hub on 127.0.0.1: bearer tokens, the
// one refresh after a 401, the token channel, and what is sent on each attempt.
#include <gtest/gtest.h>

#include <thread>

#include "commons/logger/log.hpp"
#include "commons/tls/tls_request.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace commons::tls;
using namespace std::chrono_literals;
using commons::concurrency::Channel;
using testkit::fake_server::FakeServer;
using testkit::fake_server::RecordedRequest;
using testkit::fake_server::Reply;
using testkit::fake_server::TlsSettings;
using testkit::hub_auth::HubAuth;

const testkit::pki::TestPki& request_pki() { return testkit::pki::shared(); }

struct Record {
    std::string name;
    static const commons::json::Record<Record>& json_record() {
        static const commons::json::Record<Record> record("Record",
                                                          {commons::json::field("n", &Record::name)});
        return record;
    }
};

class TlsRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started =
            FakeServer::start(TlsSettings{request_pki().hub_server.cert_pem, request_pki().hub_server.key_pem,
                                          request_pki().ca.root().cert_der});
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        auth = HubAuth::install(*server, "hub-1", "anna");
        ClientOptions options;
        options.hub_host_name = request_pki().hub_host_name;
        options.timeouts = {3000ms, 3000ms};
        auto made = HttpsClient::create(*read_ca_root(request_pki().ca.root().cert_der),
                                        *read_identity(request_pki().client.identity_pem()), options);
        ASSERT_TRUE(made) << made.error().message();
        client = *made;
    }

    WebUrl url(std::string_view path) { return *WebUrl::parse(server->url(path)); }

    TokenData tokens(std::optional<std::string> access, std::uint64_t generation = 7) {
        return TokenData{auth->refresh_token(), std::move(access), sender, generation, nullptr};
    }

    TlsRequest users_request() {
        return *TlsRequest::new_with_client(client, Method::Get, url("/v1/iam/users"))
                    .with_auth(tokens(auth->access_token()));
    }

    std::vector<RecordedRequest> on(std::string_view path) {
        std::vector<RecordedRequest> out;
        for (auto& r : server->requests())
            if (r.path() == path) out.push_back(std::move(r));
        return out;
    }

    std::unique_ptr<FakeServer> server;
    std::shared_ptr<HubAuth> auth;
    std::shared_ptr<HttpsClient> client;
    std::pair<TokenSender, commons::concurrency::Receiver<TokenPair>> channel =
        Channel<TokenPair>::bounded(2);
    TokenSender& sender = channel.first;
    commons::concurrency::Receiver<TokenPair>& receiver = channel.second;
};

TEST_F(TlsRequestTest, A401IsRefreshedOnceAndTheSameRequestRepeated) {
    server->on("POST", "/v1/modules", auth->protect(Reply::json(201, R"({"ok":true})")));
    const std::string stale = auth->access_token();
    auth->expire_access();
    auto request =
        TlsRequest::new_with_client(client, Method::Post, url("/v1/modules?dry=1")).with_auth(tokens(stale));
    ASSERT_TRUE(request);
    auto built = std::move(*request)
                     .with_header("Qnly-Tx-Id", "41")
                     .with_header("qnly-tx-id", "42")
                     .with_json(Record{"m"});
    ASSERT_TRUE(built);
    const std::string old_refresh = auth->refresh_token();

    auto response = std::move(*built).send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 201u);

    const auto all = server->requests();
    ASSERT_EQ(all.size(), 3u);
    const auto& first = all[0];
    const auto& refresh = all[1];
    const auto& repeat = all[2];
    EXPECT_EQ(refresh.method, "GET");
    EXPECT_EQ(refresh.target, "/v1/auth/refresh?dry=1");
    EXPECT_EQ(refresh.header("Authorization"), "Bearer " + old_refresh);
    EXPECT_EQ(refresh.header("Qnly-Tx-Id"), std::nullopt);
    EXPECT_EQ(refresh.body, "");

    EXPECT_EQ(first.header("Authorization"), "Bearer " + stale);
    EXPECT_EQ(repeat.header("Authorization"), "Bearer " + auth->access_token());
    for (const auto* r : {&first, &repeat}) {
        EXPECT_EQ(r->method, "POST");
        EXPECT_EQ(r->target, "/v1/modules?dry=1");
        EXPECT_EQ(r->header("Qnly-Tx-Id"), "42");
        EXPECT_EQ(r->header("Content-Type"), "application/json");
        EXPECT_EQ(r->body, R"({"n":"m"})");
    }
    int tx_headers = 0;
    for (const auto& [name, value] : repeat.headers)
        tx_headers += name == "qnly-tx-id" || name == "Qnly-Tx-Id";
    EXPECT_EQ(tx_headers, 1);

    auto pair = receiver.try_recv();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->access_token, auth->access_token());
    EXPECT_EQ(pair->refresh_token, auth->refresh_token());
    EXPECT_EQ(pair->generation, 7u);
    EXPECT_FALSE(receiver.try_recv());
}

TEST_F(TlsRequestTest, WithoutAnAccessTokenTheRefreshComesFirstAndA401AfterItIsFinal) {
    server->enqueue("GET", "/v1/iam/users", Reply::json(401, "{}"));
    auto request = TlsRequest::new_with_client(client, Method::Get, url("/v1/iam/users"))
                       .with_auth(tokens(std::nullopt));
    ASSERT_TRUE(request);
    auto response = std::move(*request).send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 401u);
    const auto all = server->requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path(), "/v1/auth/refresh");
    EXPECT_EQ(all[1].path(), "/v1/iam/users");
    EXPECT_EQ(all[1].header("Authorization"), "Bearer " + auth->access_token());
    EXPECT_EQ(auth->refreshes(), 1u);
}

TEST_F(TlsRequestTest, WithoutCredentialsNothingIsAttachedAndA401IsReturned) {
    server->on("GET", "/v1/iam/users", auth->protect(Reply::json(200, "[]")));
    commons::logger::Capture capture;
    auto response = TlsRequest::new_with_client(client, Method::Get, url("/v1/iam/users")).send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 401u);
    const auto all = server->requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(auth->refreshes(), 0u);
    EXPECT_TRUE(capture.messages("commons::tls").empty());
}

TEST_F(TlsRequestTest, ARefreshThatFailsEndsTheRequest) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    const Case cases[] = {
        {"status 500", Reply::text(500, "boom"), "500 Internal Server Error"},
        {"status 403", Reply::json(403, "{}"), "403 Forbidden"},
        {"no refresh_token", Reply::json(200, R"({"token_type":"Bearer","access_token":"a"})"),
         "missing field `refresh_token` at line 1 column 42"},
        {"refresh_token twice",
         Reply::json(200, R"({"token_type":"B","access_token":"a","refresh_token":"r","refresh_token":"s"})"),
         "duplicate field `refresh_token` at line 1 column 72"},
        {"two texts", Reply::json(200, R"(["Bearer","a"])"),
         "invalid length 2, expected struct AccessTokenResponse with 3 elements at line 1 column 14"},
    };
    for (const auto& c : cases) {
        server->enqueue("GET", "/v1/iam/users", Reply::json(401, "{}"));
        server->enqueue("GET", "/v1/auth/refresh", c.reply);
        const auto before = server->requests().size();
        auto response = users_request().send();
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().message(), c.error) << c.name;
        EXPECT_EQ(server->requests().size(), before + 2) << c.name << ": the request was repeated";
        EXPECT_FALSE(receiver.try_recv()) << c.name << ": a pair was sent";
    }
}

TEST_F(TlsRequestTest, TheTokenReplyMayBeThreeTexts) {
    server->enqueue("GET", "/v1/iam/users", Reply::json(401, "{}"));
    server->enqueue("GET", "/v1/auth/refresh", Reply::json(200, R"(["Bearer","new-a","new-r"])"));
    server->enqueue("GET", "/v1/iam/users", Reply::json(200, "[]"));
    auto response = users_request().send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer new-a");
    auto pair = receiver.try_recv();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->access_token, "new-a");
    EXPECT_EQ(pair->refresh_token, "new-r");
}

TEST_F(TlsRequestTest, AClosedChannelIsLoggedAndTheRequestStillRepeated) {
    server->on("GET", "/v1/iam/users", auth->protect(Reply::json(200, "[]")));
    auth->expire_access();
    auto request = TlsRequest::new_with_client(client, Method::Get, url("/v1/iam/users"))
                       .with_auth(TokenData{auth->refresh_token(), "stale", sender, 0, nullptr});
    ASSERT_TRUE(request);
    { auto gone = std::move(receiver); }
    commons::logger::Capture capture;
    auto response = std::move(*request).send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200u);
    const auto entries = capture.entries();
    bool logged = false;
    for (const auto& e : entries)
        logged |= e.level == commons::logger::Level::Error && e.target == "commons::tls" &&
                  e.message == "Failed to send token update: channel closed";
    EXPECT_TRUE(logged);
}

TEST_F(TlsRequestTest, BodiesAndHeadersReplaceEarlierOnes) {
    server->set_default(Reply::json(200, "{}"));
    auto json_then_text =
        TlsRequest::new_with_client(client, Method::Put, url("/v1/a")).with_json(Record{"x"});
    ASSERT_TRUE(json_then_text);
    ASSERT_TRUE(std::move(*json_then_text).with_text("plain").send());
    auto text_then_json = TlsRequest::new_with_client(client, Method::Patch, url("/v1/b"))
                              .with_text("plain")
                              .with_json(Record{"y"});
    ASSERT_TRUE(text_then_json);
    ASSERT_TRUE(std::move(*text_then_json).send());
    auto none = TlsRequest::new_with_client(client, Method::Delete, url("/v1/c"))
                    .with_header("X-A", "1")
                    .with_header("x-a", "2");
    ASSERT_TRUE(std::move(none).send());

    const auto all = server->requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].method, "PUT");
    EXPECT_EQ(all[0].body, "plain");
    EXPECT_EQ(all[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(all[1].method, "PATCH");
    EXPECT_EQ(all[1].body, R"({"n":"y"})");
    EXPECT_EQ(all[1].header("Content-Type"), "application/json");
    EXPECT_EQ(all[2].method, "DELETE");
    EXPECT_EQ(all[2].header("X-A"), "2");
    EXPECT_EQ(all[2].header("Content-Type"), std::nullopt);
}

TEST_F(TlsRequestTest, MissingPartsAreNamed) {
    auto no_url_auth = TlsRequest::new_with_client(client, Method::Get, std::nullopt).with_auth(tokens("a"));
    ASSERT_FALSE(no_url_auth);
    EXPECT_EQ(no_url_auth.error().message(), "No url given");

    auto no_url_send = TlsRequest::new_with_client(client, Method::Get, std::nullopt).send();
    ASSERT_FALSE(no_url_send);
    EXPECT_EQ(no_url_send.error().message(), "URL cannot be None");
    auto no_url_call = TlsRequest::new_with_client(client, Method::Get, std::nullopt).call("a");
    ASSERT_FALSE(no_url_call);
    EXPECT_EQ(no_url_call.error().message(), "URL cannot be None");

    auto no_tokens = TlsRequest::new_with_client(client, Method::Get, url("/v1/x")).refresh();
    ASSERT_FALSE(no_tokens);
    EXPECT_EQ(no_tokens.error().message(), "token data cannot be None");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(TlsRequestTest, AStandAloneRefreshGivesNewTokenData) {
    const std::string old_refresh = auth->refresh_token();
    auto fresh = call_refresh_token(tokens(std::nullopt, 3), url("/v1/auth/refresh"), client);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(fresh->access_token, auth->access_token());
    EXPECT_EQ(fresh->refresh_token, auth->refresh_token());
    EXPECT_NE(fresh->refresh_token, old_refresh);
    EXPECT_EQ(fresh->generation, 3u);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("Authorization"), "Bearer " + old_refresh);
    EXPECT_TRUE(receiver.try_recv());

    // The hub rotated the refresh token: the old one is refused now.
    auto reused = call_refresh_token(tokens(std::nullopt), url("/v1/auth/refresh"), client);
    ASSERT_TRUE(reused);
    auto stale = call_refresh_token(TokenData{old_refresh, std::nullopt, sender, 0, nullptr},
                                    url("/v1/auth/refresh"), client);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), "401 Unauthorized");
}

TEST_F(TlsRequestTest, ConcurrentUnauthorizedRequestsShareOneRefresh) {
    server->on("GET", "/v1/iam/users", auth->protect(Reply::json(200, "[]")));
    const std::string stale = auth->access_token();
    auth->expire_access();
    auto gate = std::make_shared<RefreshGate>();
    std::optional<TokenData> shared = TokenData{auth->refresh_token(), stale, sender, 1, gate};

    // The channel holds two pairs; a reader keeps it moving as the session would.
    std::vector<TokenPair> pairs;
    std::thread reader([&] {
        while (auto pair = receiver.recv()) pairs.push_back(std::move(*pair));
    });
    std::vector<std::thread> threads;
    std::vector<unsigned> statuses(8, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        threads.emplace_back([&, i] {
            auto request =
                TlsRequest::new_with_client(client, Method::Get, url("/v1/iam/users")).with_auth(*shared);
            if (!request) return;
            auto response = std::move(*request).send();
            if (response) statuses[i] = response->status;
        });
    }
    for (auto& t : threads) t.join();
    { auto last = std::move(sender); }
    shared.reset();
    reader.join();

    EXPECT_EQ(statuses, std::vector<unsigned>(8, 200u));
    EXPECT_EQ(auth->refreshes(), 1u);
    EXPECT_EQ(on("/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(pairs.size(), 1u);
}

TEST_F(TlsRequestTest, TheResponseLineHidesCredentials) {
    Reply reply = Reply::json(200, "[]");
    reply.headers.emplace_back("Set-Cookie", "session=secret-cookie");
    reply.headers.emplace_back("Authorization", "Bearer echoed-token");
    server->enqueue("GET", "/v1/iam/users", reply);
    commons::logger::Capture capture;
    auto response = users_request().send();
    ASSERT_TRUE(response);
    const auto lines = capture.messages("commons::tls");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("HTTP RESPONSE: Response { url: \"" + server->url("/v1/iam/users") +
                                     "\", status: 200, headers: {"))
        << lines[0];
    EXPECT_NE(lines[0].find(R"("set-cookie": "***")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"("authorization": "***")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"("content-type": "application/json")"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("secret-cookie"), std::string::npos);
    EXPECT_EQ(lines[0].find("echoed-token"), std::string::npos);
    EXPECT_EQ(lines[0].find(auth->access_token()), std::string::npos);
}

TEST(RefreshGate, KeepsASuccessForLateComersAndForgetsFailures) {
    RefreshGate gate(std::chrono::milliseconds(60'000));
    int runs = 0;
    auto ok = [&]() -> RefreshGate::PairResult {
        ++runs;
        return TokenPair{"a" + std::to_string(runs), "r" + std::to_string(runs), 0};
    };
    auto bad = [&]() -> RefreshGate::PairResult {
        ++runs;
        return commons::error::fail("503 Service Unavailable");
    };
    EXPECT_FALSE(gate.run(0, "old-1", bad));
    EXPECT_EQ(gate.run(0, "old-1", ok)->access_token, "a2");
    EXPECT_EQ(gate.run(0, "old-1", ok)->access_token, "a2");  // kept
    EXPECT_EQ(gate.run(1, "old-1", ok)->access_token, "a3");  // another generation
    EXPECT_EQ(gate.run(0, "old-2", ok)->access_token, "a4");
    EXPECT_EQ(runs, 4);

    RefreshGate brief(std::chrono::milliseconds(0));
    EXPECT_EQ(brief.run(0, "t", ok)->access_token, "a5");
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(brief.run(0, "t", ok)->access_token, "a6");
}

}  // namespace
