// The client against the in-process fake server on 127.0.0.1. Time-outs are
// injected in milliseconds; elapsed times are only checked from below (the
// time-out really waited) and far from above (it did not wait the default).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "commons/installation/installation.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/version/app_version.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/fake_server/tcp_traps.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/env_scope.hpp"
#include "testkit/support/eventually.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

using namespace commons::tls;
using namespace std::chrono_literals;
using testkit::fake_server::FakeServer;
using testkit::fake_server::Reply;
using testkit::fake_server::TlsSettings;
using testkit::pki::Issued;
using testkit::pki::TestPki;

// Runs the HTTPS client end to end against a local TLS server and checks both sides of the
// exchange: the response or error text the caller gets, and the requests and connections the
// server recorded. A typical test starts a server with serve(), builds a client with
// client_with(), queues replies under a method and path, and then sends. Replies have to be queued
// before the send, because send() blocks until the exchange has ended. The certificates come from
// one shared set, while servers and clients are made afresh, so recorded requests do not leak
// between tests. Both helpers return null after recording a failure, so tests assert on the
// pointers before using them.
const TestPki& pki() { return testkit::pki::shared(); }

// Reports a failed start through ADD_FAILURE and a null pointer, since gtest's ASSERT macros
// expand to a bare return and do not compile in a function that returns a value.
std::unique_ptr<FakeServer> serve(const Issued& server_cert) {
    // The certificate and key are the server's own. The CA root is what it checks client
    // certificates against, which is why an identity issued by another CA is turned away.
    auto server =
        FakeServer::start(TlsSettings{server_cert.cert_pem, server_cert.key_pem, pki().ca.root().cert_der});
    if (!server) ADD_FAILURE() << server.error().message();
    return server ? std::move(*server) : nullptr;
}

// Builds a client that trusts the shared CA root and presents the given identity. The two default
// time-outs are connect and read; the bound on the whole exchange keeps its standard value unless
// a test passes a third figure. Tests of the body limit pass a small max_body instead of producing
// a megabyte.
std::shared_ptr<HttpsClient> client_with(const Issued& identity, Timeouts timeouts = {2000ms, 2000ms},
                                         std::size_t max_body = 1024 * 1024) {
    auto ca = read_ca_root(pki().ca.root().cert_der);
    auto id = read_identity(identity.identity_pem());
    // Both results are dereferenced below, so a failure of either must leave here first.
    if (!ca || !id) {
        ADD_FAILURE() << "material";
        return nullptr;
    }
    ClientOptions options;
    options.hub_host_name = pki().hub_host_name;
    options.timeouts = timeouts;
    options.max_body_bytes = max_body;
    auto client = HttpsClient::create(*ca, *id, options);
    if (!client) ADD_FAILURE() << client.error().message();
    return client ? *client : nullptr;
}

// The final field, the body, is absent rather than empty. For a GET that means neither
// Content-Type nor Content-Length is sent.
Request get(std::string url) { return Request{Method::Get, std::move(url), {}, std::nullopt, std::nullopt}; }

// Uses the steady clock, so a change of the system time cannot distort a measurement. The cast
// drops fractions: 300.9 ms counts as 300 and meets a lower limit of 300 ms, while 299.9 ms counts
// as 299 and does not.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(HttpsClient, SendsWithTheIdentityAndReadsTheResponse) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    Reply reply = Reply::json(200, R"([{"i":"u1"}])");
    reply.headers.emplace_back("X-Hub-Tx", "tx-7");
    // Queued under the bare path although the URL below carries a query, so the server has to
    // match routes without the query.
    server->enqueue("GET", "/v1/iam/users", reply);

    Request request = get(server->url("/v1/iam/users?x=1%202"));
    request.bearer_token = "access-token";
    request.headers.add("Qnly-Tx-Id", "42");
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->reason, "OK");
    EXPECT_EQ(response->body, R"([{"i":"u1"}])");
    // Looked up in lower case, while the reply below was given its header as `X-Hub-Tx`: lookups
    // in a response must ignore case.
    EXPECT_EQ(response->headers.get("content-type"), "application/json");
    EXPECT_EQ(response->headers.get("x-hub-tx"), "tx-7");
    EXPECT_EQ(response->url, request.url);

    auto seen = server->requests();
    // Must stop the test on a mismatch, because the checks that follow index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The target arrives with its query and with `%20` still encoded; the client must pass it on
    // without decoding or encoding it again.
    EXPECT_EQ(seen[0].target, "/v1/iam/users?x=1%202");
    // The name comes from the certificate presented in the handshake, so this shows that the
    // identity was really used.
    EXPECT_EQ(seen[0].client_common_name, "desktop client");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-token");
    EXPECT_EQ(seen[0].header("User-Agent"), "QuenolyStudio/" QNLY_APP_VERSION);
    EXPECT_EQ(seen[0].header("Qnly-Tx-Id"), "42");
    EXPECT_EQ(seen[0].header("Host"), fmt::format("127.0.0.1:{}", server->port()));
    EXPECT_FALSE(seen[0].header("Content-Type"));
    EXPECT_EQ(seen[0].body, "");
}

// A 401 or 500 comes back as a successful result, and callers have to look at the status
// themselves. The error side is left for exchanges that produced no complete response.
TEST(HttpsClient, AnyStatusIsAResponseNotAnError) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    server->enqueue("GET", "/v1/x", Reply::json(401, R"({"status":401})"));
    server->enqueue("GET", "/v1/x", Reply::text(500, "boom"));
    server->on("GET", "/v1/x",
               [](const auto& req) { return Reply::text(204, req.target == "/v1/x" ? "" : "?"); });

    std::vector<unsigned> statuses;
    // Four sends on purpose: two use up the queue, and two more show that the handler keeps
    // answering where a queued reply is spent after one use.
    for (int i = 0; i < 4; ++i) {
        auto response = client->send(get(server->url("/v1/x")));
        ASSERT_TRUE(response) << response.error().message();
        statuses.push_back(response->status);
    }
    // Queued replies in order, then the route's handler; an unknown route gets the default.
    EXPECT_EQ(statuses, (std::vector<unsigned>{401, 500, 204, 204}));
    auto other = client->send(get(server->url("/nowhere")));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404u);
    EXPECT_EQ(other->reason, "Not Found");
}

TEST(HttpsClient, BodiesCarryTheirContentTypeAndEveryMethodItsName) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    struct Case {
        Method method;
        std::optional<Body> body;
        const char* name;
        // An empty optional means that the header must be missing altogether, which differs from
        // being present with an empty value. The same holds for content_length.
        std::optional<std::string> content_type;
        std::optional<std::string> content_length;
    };
    // Lengths count the bytes of the body: `{"n":"x"}` has nine, `config text` eleven. A POST
    // without a body still has to announce 0, whereas a GET without one announces nothing. A plain
    // text body goes out with no Content-Type.
    const Case cases[] = {
        {Method::Put, Body::json(R"({"n":"x"})"), "PUT", "application/json", "9"},
        {Method::Post, Body::text("config text"), "POST", std::nullopt, "11"},
        {Method::Patch, Body::json("{}"), "PATCH", "application/json", "2"},
        {Method::Delete, Body::json(R"({"i":"1"})"), "DELETE", "application/json", "9"},
        {Method::Post, std::nullopt, "POST", std::nullopt, "0"},
        {Method::Get, std::nullopt, "GET", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto response = client->send(Request{c.method, server->url("/v1/r"), {}, std::nullopt, c.body});
        ASSERT_TRUE(response) << c.name << ": " << response.error().message();
        // The server keeps the requests of earlier rounds too, so the one just sent is the last.
        auto seen = server->requests().back();
        EXPECT_EQ(seen.method, c.name);
        EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.name;
        EXPECT_EQ(seen.header("Content-Length"), c.content_length) << c.name;
        EXPECT_EQ(seen.body, c.body ? c.body->bytes : "") << c.name;
    }
    // A content type the caller sets itself is not doubled.
    Request own{Method::Post, server->url("/v1/r"), {}, std::nullopt, Body::json("[]")};
    // Written in lower case so that the client must recognise it as the same header regardless of
    // case.
    own.headers.add("content-type", "application/problem+json");
    ASSERT_TRUE(client->send(own));
    auto seen = server->requests().back();
    int count = 0;
    // Counts over the raw list, because a lookup by name yields a single value and would hide a
    // second Content-Type.
    for (const auto& [name, value] : seen.headers) count += equals_ignore_case(name, "Content-Type") ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen.header("Content-Type"), "application/problem+json");

    // Likewise a Host or User-Agent of the caller's own replaces the default.
    Request host{Method::Get, server->url("/v1/r"), {}, std::nullopt, std::nullopt};
    host.headers.add("host", "hub.quenoly.test");
    host.headers.add("User-Agent", "probe/1");
    ASSERT_TRUE(client->send(host));
    seen = server->requests().back();
    // Exactly two headers: the caller's values took the place of the defaults instead of joining
    // them, and a GET without a body adds nothing else.
    EXPECT_EQ(seen.headers.size(), 2u);
    EXPECT_EQ(seen.header("Host"), "hub.quenoly.test");
    EXPECT_EQ(seen.header("User-Agent"), "probe/1");
}

// Every way the server's certificate or the client's identity can be wrong
// ends the exchange before anything reaches the server's routes.
TEST(HttpsClient, RefusesServersThatFailVerification) {
    struct Case {
        const char* name;
        const Issued* server_cert;
        const Issued* identity;
        // Goes into the URL and so selects the name to check: an IPv4 address is checked against
        // the configured hub name, `localhost` against itself.
        const char* host;
        const char* error;
    };
    // The end of each message is OpenSSL's own wording for the verification result, so these
    // strings follow the library's text and not just this client's.
    const Case cases[] = {
        {"other CA", &pki().other_ca_server, &pki().client, "127.0.0.1",
         "TLS handshake failed: certificate verify failed: unable to get local issuer certificate"},
        {"other name", &pki().other_name_server, &pki().client, "127.0.0.1",
         "TLS handshake failed: certificate verify failed: hostname mismatch"},
        {"expired", &pki().expired_server, &pki().client, "127.0.0.1",
         "TLS handshake failed: certificate verify failed: certificate has expired"},
        // The address in the URL is never what an IPv4 host is checked against.
        {"address SAN only", &pki().ip_only_server, &pki().client, "127.0.0.1",
         "TLS handshake failed: certificate verify failed: hostname mismatch"},
        // A host name in the URL is checked against itself, not the hub name.
        {"hub cert by name", &pki().hub_server, &pki().client, "localhost",
         "TLS handshake failed: certificate verify failed: hostname mismatch"},
    };
    for (const auto& c : cases) {
        auto server = serve(*c.server_cert);
        auto client = client_with(*c.identity);
        ASSERT_TRUE(server && client);
        std::string url = server->url("/v1/iam/users", c.host);
        auto response = client->send(get(url));
        ASSERT_FALSE(response) << c.name;
        // Compared in full, so that a refusal for some other reason, such as an expired
        // certificate in the wrong-name case, cannot pass as the expected one.
        EXPECT_EQ(response.error().message(),
                  fmt::format("error sending request for url ({}): {}", url, c.error))
            << c.name;
        EXPECT_TRUE(server->requests().empty()) << c.name;
    }
}

TEST(HttpsClient, ServerRefusesAClientCertificateFromAnotherCa) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().other_ca_client);
    ASSERT_TRUE(server && client);
    auto response = client->send(get(server->url("/v1/iam/users")));
    ASSERT_FALSE(response);
    // Only the start of the message is fixed. In TLS 1.3 a client can finish its side of the
    // handshake before the server rejects its certificate, so the refusal may surface while
    // writing or while reading, with different text.
    EXPECT_NE(response.error().message().find("error sending request for url"), std::string::npos);
    // The server notes the failure in its own time, possibly after send() has returned, hence a
    // wait instead of a direct comparison.
    EXPECT_TRUE(server->wait_for_handshake_failures(1, 5s));
    EXPECT_TRUE(server->requests().empty());
}

TEST(HttpsClient, HostNamesAreCheckedAgainstThemselves) {
    auto server = serve(pki().localhost_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    auto by_name = client->send(get(server->url("/ping", "localhost")));
    ASSERT_TRUE(by_name) << by_name.error().message();
    // No route is set up, so the default 404 answers. That is enough here: any response at all
    // proves that the certificate was accepted.
    EXPECT_EQ(by_name->status, 404u);
    EXPECT_EQ(server->requests().at(0).header("Host"), fmt::format("localhost:{}", server->port()));
    // The same certificate by address needs the hub name, which it lacks.
    auto by_address = client->send(get(server->url("/ping")));
    ASSERT_FALSE(by_address);
    EXPECT_NE(by_address.error().message().find("hostname mismatch"), std::string::npos);
}

TEST(HttpsClient, EveryRequestUsesAFreshConnection) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    // The replies are 404s, which still count as successful results. What matters is the count
    // afterwards: three sends must make three connections, so none is kept open for reuse.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send(get(server->url("/v1/x"))));
    EXPECT_EQ(server->connections_accepted(), 3u);
}

TEST(HttpsClient, ConnectTimeOutFiresWhenTheConnectIsNeverAnswered) {
    auto trap = testkit::fake_server::FullBacklogListener::start();
    ASSERT_TRUE(trap) << trap.error().message();
    // The two limits lie far apart, 300 ms and 30 s, so an early end can only come from the
    // connect limit. The message must name that one as well.
    auto client = client_with(pki().client, Timeouts{300ms, 30s});
    ASSERT_TRUE(client);
    std::string url = fmt::format("https://127.0.0.1:{}/v1/x", trap->port());
    auto start = std::chrono::steady_clock::now();
    auto response = client->send(get(url));
    auto elapsed = since(start);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(),
              fmt::format("error sending request for url ({}): connect timed out", url));
    EXPECT_GE(elapsed, 300ms);
}

TEST(HttpsClient, ConnectTimeOutCoversTheTlsHandshake) {
    auto trap = testkit::fake_server::SilentListener::start();
    ASSERT_TRUE(trap) << trap.error().message();
    // Here the handshake is what gets no answer. The wait must still be charged to the 300 ms
    // connect limit; if it fell under the read limit, the test would take 30 s and report a read
    // time-out.
    auto client = client_with(pki().client, Timeouts{300ms, 30s});
    ASSERT_TRUE(client);
    std::string url = fmt::format("https://127.0.0.1:{}/", trap->port());
    auto start = std::chrono::steady_clock::now();
    auto response = client->send(get(url));
    auto elapsed = since(start);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(),
              fmt::format("error sending request for url ({}): connect timed out", url));
    EXPECT_GE(elapsed, 300ms);
}

TEST(HttpsClient, ReadTimeOutFiresBeforeAndDuringTheResponse) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // The second reply has a body of 100 bytes and stops after ten. A partial body must not be
    // handed over as a response, so both cases end in the same error.
    const Case cases[] = {
        {"no response", Reply::stall()},
        {"stalled body after the first bytes", Reply::stall_after_bytes(200, std::string(100, 'x'), 10)},
    };
    auto server = serve(pki().hub_server);
    // The connect limit is generous, so a slow handshake cannot end the exchange before the 300 ms
    // read limit is put to the test.
    auto client = client_with(pki().client, Timeouts{5s, 300ms});
    ASSERT_TRUE(server && client);
    for (const auto& c : cases) {
        server->enqueue("GET", "/slow", c.reply);
        std::string url = server->url("/slow");
        auto start = std::chrono::steady_clock::now();
        auto response = client->send(get(url));
        auto elapsed = since(start);
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().message(),
                  fmt::format("error sending request for url ({}): read timed out", url))
            << c.name;
        EXPECT_GE(elapsed, 300ms) << c.name;
    }
}

TEST(HttpsClient, ReadTimeOutAppliesPerPieceNotToTheWholeResponse) {
    auto server = serve(pki().hub_server);
    // Each piece has three times its pause to arrive, so a busy machine does not time out.
    auto client = client_with(pki().client, Timeouts{30s, 2s});
    ASSERT_TRUE(server && client);
    Reply slow = Reply::text(200, "abcdefghij");
    slow.trickle_piece = 2;
    slow.trickle_pause = 600ms;  // five pieces: the whole body takes longer than one read time-out
    server->enqueue("GET", "/trickle", slow);
    auto start = std::chrono::steady_clock::now();
    auto response = client->send(get(server->url("/trickle")));
    auto elapsed = since(start);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, "abcdefghij");
    // Guards the test itself: if the body arrived within 2 s, a limit on the whole response would
    // pass unnoticed. Ten bytes in pieces of two leave four pauses between them, and four times
    // 600 ms is already 2.4 s.
    EXPECT_GT(elapsed, 2s);
}

TEST(HttpsClient, ReportsDroppedConnectionsAndOversizedBodies) {
    auto server = serve(pki().hub_server);
    // The limit of 64 bytes meets a reply of 65 below, the smallest body that is larger than
    // allowed.
    auto client = client_with(pki().client, Timeouts{2s, 2s}, 64);
    ASSERT_TRUE(server && client);
    server->enqueue("GET", "/drop", Reply::drop());
    server->enqueue("GET", "/big", Reply::text(200, std::string(65, 'x')));
    auto dropped = client->send(get(server->url("/drop")));
    ASSERT_FALSE(dropped);
    // A connection that closes early is an error of its own and must not be taken for an empty
    // response.
    EXPECT_EQ(dropped.error().message(),
              fmt::format("error sending request for url ({}): connection closed before "
                          "the response was complete",
                          server->url("/drop")));
    auto big = client->send(get(server->url("/big")));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(),
              fmt::format("error sending request for url ({}): response body larger than 64 bytes",
                          server->url("/big")));
}

// A server that allows only what a case names: the old suites are refused
// before a byte of the request leaves, the forward-secret AEAD ones connect.
TEST(HttpsClient, OffersOnlyForwardSecretAeadSuites) {
    // The suite decides the kind of key the server needs: RSA-authenticated suites require an RSA
    // certificate, ECDSA ones an elliptic-curve certificate. With the wrong kind, a case would
    // fail for want of a usable key and say nothing about the client's offer.
    const auto& rsa_server = testkit::pki::shared_rsa_hub_server();
    struct Case {
        const char* name;
        const Issued* cert;
        std::string tls12;
        // The value 0 marks the TLS 1.3 case, for which the loop raises min_version instead.
        int max_version;
        bool connects;
    };
    // The older cases stop at TLS 1.2, since otherwise both sides could agree on TLS 1.3 and the
    // listed suite would never be tried.
    const Case cases[] = {
        {"static RSA with AES-CBC and SHA-1", &rsa_server, "AES256-SHA", TLS1_2_VERSION, false},
        {"finite-field DHE with AES-GCM", &rsa_server, "DHE-RSA-AES256-GCM-SHA384", TLS1_2_VERSION, false},
        {"ECDHE with AES-CBC and SHA-1", &pki().hub_server, "ECDHE-ECDSA-AES256-SHA", TLS1_2_VERSION, false},
        {"ECDHE with AES-GCM", &pki().hub_server, "ECDHE-ECDSA-AES128-GCM-SHA256", TLS1_2_VERSION, true},
        {"ECDHE-RSA with ChaCha20-Poly1305", &rsa_server, "ECDHE-RSA-CHACHA20-POLY1305", TLS1_2_VERSION,
         true},
        {"TLS 1.3", &pki().hub_server, "", 0, true},
    };
    auto client = client_with(pki().client);
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are fixed when a server starts, so each case needs a server of its own, while
        // one client serves them all.
        TlsSettings tls{c.cert->cert_pem, c.cert->key_pem, pki().ca.root().cert_der};
        tls.tls12_ciphers = c.tls12;
        tls.max_version = c.max_version;
        if (c.max_version == 0) tls.min_version = TLS1_3_VERSION;
        auto server = FakeServer::start(tls);
        ASSERT_TRUE(server) << server.error().message();
        (*server)->set_default(Reply::text(200, "ok"));
        Request sign_in{
            Method::Post, (*server)->url("/v1/auth"), {}, std::nullopt, Body::json(R"({"p":"secret"})")};
        auto response = client->send(sign_in);
        if (c.connects) {
            ASSERT_TRUE(response) << response.error().message();
            EXPECT_EQ(response->body, "ok");
            continue;
        }
        ASSERT_FALSE(response);
        // Checks the text only up to the handshake failure; the detail after it is left open.
        EXPECT_TRUE(response.error().message().starts_with(
            fmt::format("error sending request for url ({}): TLS handshake failed: ", sign_in.url)))
            << response.error().message();
        // Waiting for the recorded failure first gives the next check its meaning: the server has
        // by then dealt with the connection, so an empty list is not just an early look.
        EXPECT_TRUE((*server)->wait_for_handshake_failures(1, 10s));
        EXPECT_TRUE((*server)->requests().empty());
    }
}

// One byte every 300 ms never trips the read time-out, only the bound of the
// whole exchange, which names the peer and the bound.
TEST(HttpsClient, TheWholeExchangeIsBounded) {
    auto server = serve(pki().hub_server);
    // The third figure bounds the whole exchange. Connect and read get 10 s each, far above the
    // 300 ms pauses, so neither can end it first.
    auto client = client_with(pki().client, Timeouts{10s, 10s, 1500ms});
    ASSERT_TRUE(server && client);
    Reply trickle = Reply::text(200, std::string(1000, 'x'));
    trickle.trickle_piece = 1;
    trickle.trickle_pause = 300ms;
    server->enqueue("GET", "/trickle", trickle);
    const std::string url = server->url("/trickle");
    auto response = client->send(get(url));
    ASSERT_FALSE(response);
    // The few bytes received before the cut do not amount to a further second at the standard
    // rate, so the bound is still reported as 1500 ms.
    EXPECT_EQ(response.error().message(),
              fmt::format("error sending request for url ({}): the exchange with 127.0.0.1:{} took longer "
                          "than its bound of 1500 ms",
                          url, server->port()));
    // The bound grows with the bytes an exchange carries, at a rate of its own.
    const Timeouts standard;
    // The extra time is the number of bytes divided by the rate, in whole seconds. 20 MiB at the
    // standard 32 KiB a second adds 640 s; 4500 bytes at 1000 a second add 4 s, not 4.5, making 6
    // s with the base of 2 s. A rate of 0 means no growth and must not lead to a division by zero.
    EXPECT_EQ(exchange_bound(standard, 0), 300s);
    EXPECT_EQ(exchange_bound(standard, 20 * 1024 * 1024), 300s + 640s);
    EXPECT_EQ(exchange_bound(Timeouts{.exchange = 2s, .bytes_per_second = 1000}, 4500), 6s);
    EXPECT_EQ(exchange_bound(Timeouts{.exchange = 2s, .bytes_per_second = 0}, 1 << 30), 2s);
}

// The bound grows with the body bytes that move and only with those. Replies
// sent steadily above the rate outlast the base, announced or not, and so
// does one that comes late after a large upload. A reply that announces
// megabytes and trickles a byte a second ends at the base; one that sends a
// few kilobytes and then nothing, at the base plus what it sent; either cut
// names the bound it reached. Small figures stand in for 300 s and 32 KiB/s.
TEST(HttpsClient, TheBoundGrowsWithTheBytesThatMove) {
    // With a base of 2 s and a rate of 1 KiB a second, each KiB moved buys one second. The read
    // limit of 10 s lies above the longest cut expected, 6 s, so a stalled reply meets the bound
    // first.
    const Timeouts timeouts{.connect = 10s, .read = 10s, .exchange = 2s, .bytes_per_second = 1024};
    auto server = serve(pki().hub_server);
    // The body limit has to exceed the 8 MiB that some replies announce, or they would be refused
    // for their size before the bound came into play.
    auto client = client_with(pki().client, timeouts, 16 * 1024 * 1024);
    ASSERT_TRUE(server && client);

    // 30 KiB at about 10 KiB/s: three seconds, a bound of 32 s by the end.
    std::string body(30 * 1024, ' ');
    // The letters repeat every 26 bytes, which does not divide 1024, so neighbouring pieces differ
    // and a lost or swapped one shows in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // Chunked framing written by hand: `400` is 1024 in hexadecimal, the size of each piece, and a
    // chunk of size 0 ends the body. The client must strip all of this, since the result is
    // compared with the plain body.
    std::string framed;
    for (std::size_t at = 0; at < body.size(); at += 1024)
        framed += fmt::format("400\r\n{}\r\n", body.substr(at, 1024));
    framed += "0\r\n\r\n";
    auto steady = [](Reply reply) {
        reply.trickle_piece = 1024;
        reply.trickle_pause = 100ms;
        return reply;
    };
    Reply unannounced = steady(Reply::text(200, framed));
    unannounced.headers.emplace_back("Transfer-Encoding", "chunked");
    Reply late = Reply::text(200, body);
    // Three seconds exceed the base of 2 s. The upload of 16 KiB sent beforehand adds 16 s, so the
    // bound stands at 18 s when the reply begins.
    late.delay = 3s;
    // Eight MiB announced, forty bytes sent: at most forty seconds even for a
    // client that believed the announcement, so the case cannot hang.
    Reply promise = Reply::text(200, std::string(40, 'x'));
    promise.headers.emplace_back("Content-Length", std::to_string(8 * 1024 * 1024));
    promise.trickle_piece = 1;
    promise.trickle_pause = 1s;

    struct Case {
        const char* what;
        std::optional<Body> upload;
        Reply reply;
        // Bounds of whole seconds are written in seconds, others in milliseconds. A byte a second
        // does not fill a KiB in time, so the bound stays at `2 s`; 4 KiB received add four
        // seconds and give `6 s`.
        const char* bound;  // the bound the cut names; none: the reply arrives
    };
    const Case cases[] = {
        {"announced length, sent steadily", std::nullopt, steady(Reply::text(200, body)), nullptr},
        {"no announced length, sent steadily", std::nullopt, unannounced, nullptr},
        {"a late reply after a 16 KiB upload", Body::text(std::string(16 * 1024, 'u')), late, nullptr},
        {"8 MiB announced, a byte a second", std::nullopt, promise, "2 s"},
        {"8 MiB announced, 4 KiB sent", std::nullopt,
         Reply::stall_after_bytes(200, std::string(8 * 1024 * 1024, 'x'), 4 * 1024), "6 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->enqueue("POST", "/bound", c.reply);
        const std::string url = server->url("/bound");
        auto start = std::chrono::steady_clock::now();
        auto response = client->send(Request{Method::Post, url, {}, std::nullopt, c.upload});
        auto elapsed = since(start);
        if (c.bound == nullptr) {
            ASSERT_TRUE(response) << response.error().message();
            EXPECT_EQ(response->body, body);
            // Shows that the reply really outlasted the base; a faster one would pass even if the
            // bound never grew.
            EXPECT_GT(elapsed, timeouts.exchange);
            continue;
        }
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message(),
                  fmt::format("error sending request for url ({}): the exchange with 127.0.0.1:{} took "
                              "longer than its bound of {}",
                              url, server->port(), c.bound));
    }
}

// A stalled exchange ends as soon as the client's stop token or the calling
// thread's abort scope is requested, long before its own bounds.
TEST(HttpsClient, StopRequestsEndAStalledExchange) {
    for (bool through_scope : {false, true}) {
        SCOPED_TRACE(through_scope ? "abort scope" : "client's stop token");
        auto server = serve(pki().hub_server);
        ASSERT_TRUE(server);
        std::stop_source stop;
        auto ca = read_ca_root(pki().ca.root().cert_der);
        auto id = read_identity(pki().client.identity_pem());
        ClientOptions options;
        options.hub_host_name = pki().hub_host_name;
        // Ten minutes for every limit, so that within the 60 s allowed below only the stop request
        // can end the exchange.
        options.timeouts = Timeouts{10min, 10min, 10min};
        // Each round connects the stop source by one route alone, so a success cannot be due to
        // the other.
        if (!through_scope) options.stop = stop.get_token();
        auto client = HttpsClient::create(*ca, *id, options);
        ASSERT_TRUE(client);
        server->enqueue("GET", "/stall", Reply::stall());
        std::promise<commons::error::Result<Response>> answered;
        std::thread sender([&] {
            // Created inside the sending thread, because an abort scope acts on the thread that
            // opens it. The optional sits outside the `if` so that the scope lives until send()
            // has returned.
            std::optional<AbortScope> scope;
            if (through_scope) scope.emplace(stop.get_token());
            answered.set_value((*client)->send(get(server->url("/stall"))));
        });
        auto answer = answered.get_future();
        // Only once the request has arrived is the exchange truly stalled.
        testkit::support::eventually([&] { return !server->requests().empty(); }, 10s, 10ms);
        ASSERT_FALSE(server->requests().empty());
        stop.request_stop();
        const bool ended = answer.wait_for(60s) == std::future_status::ready;
        // If the stop had no effect, send() would still be waiting. Stopping the server is meant
        // to release it, so that join() does not wait out the ten-minute limits.
        if (!ended) server->stop();
        sender.join();
        ASSERT_TRUE(ended);
        auto response = answer.get();
        ASSERT_FALSE(response);
        EXPECT_EQ(
            response.error().message(),
            fmt::format("error sending request for url ({}): the exchange with 127.0.0.1:{} was stopped",
                        server->url("/stall"), server->port()));
    }
}

TEST(HttpsClient, RefusesHeadersThatWouldSplitTheRequest) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    struct Case {
        const char* name;
        Request request;
        const char* error;
    };
    // Adding a bad header succeeds; the check happens in send(), so that is where these cases
    // expect the error.
    auto with_header = [&](std::string name, std::string value) {
        Request r = get(server->url("/v1/x"));
        r.headers.add(std::move(name), std::move(value));
        return r;
    };
    Request bad_token = get(server->url("/v1/x"));
    // Written out unchanged, the line break would end the Authorization header and turn the rest
    // into a header of its own.
    bad_token.bearer_token = "tok\r\nX-Admin: 1";
    const Case cases[] = {
        {"line feed in value", with_header("X-A", "v\r\nX-Admin: 1"), "invalid value for header `X-A`"},
        {"space in name", with_header("X A", "v"), "invalid header name `X A`"},
        {"colon in name", with_header("X:A", "v"), "invalid header name `X:A`"},
        {"empty name", with_header("", "v"), "invalid header name ``"},
        {"token", bad_token, "invalid value for header `Authorization`"},
    };
    for (const auto& c : cases) {
        auto response = client->send(c.request);
        ASSERT_FALSE(response) << c.name;
        // These messages lack the usual prefix with the URL, as no exchange was begun. An invalid
        // value is not repeated, just the name of its header, which keeps a token out of the error
        // text.
        EXPECT_EQ(response.error().message(), c.error) << c.name;
    }
    // Headers are checked before connecting, so the server sees no connection at all.
    EXPECT_EQ(server->connections_accepted(), 0u);
}

TEST(HttpsClient, SendsFromSeveralThreadsAtOnce) {
    auto server = serve(pki().hub_server);
    auto client = client_with(pki().client);
    ASSERT_TRUE(server && client);
    server->on("GET", "/echo", [](const auto& req) { return Reply::text(200, req.target); });
    constexpr int kThreads = 4, kEach = 3;
    // Sized before the threads start. Each thread then appends to its own element, so no lock is
    // needed, and the results are read after the joins.
    std::vector<std::vector<std::string>> bodies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto response = client->send(get(server->url(fmt::format("/echo?t={}&i={}", t, i))));
                // An error is stored as text in place of the body, so the comparison on the main
                // thread fails and shows the reason. It also keeps one entry per send, which the
                // indexing below relies on.
                bodies[t].push_back(response ? response->body : response.error().message());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(bodies[t][i], fmt::format("/echo?t={}&i={}", t, i));
    EXPECT_EQ(server->requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a terminating zero that
// its return value leaves out. Five bytes need 8 + 1 = 9 characters of room; the resize to 8 then
// drops the zero.
std::string base64(const std::vector<std::uint8_t>& der) {
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der.data(),
                            static_cast<int>(der.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string installation_json(std::string_view ca_base64) {
    // JSON strings may not contain raw line breaks, and PEM text is full of them. Nothing else is
    // escaped, because PEM has neither quotes nor backslashes.
    auto escape = [](std::string_view text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    };
    // Doubled braces are fmt's way of writing a single one.
    return fmt::format(R"({{"hub_host_name": "{}", "ca_root": {{"base64": "{}"}},
        "client_key": {{"pem": "{}"}}, "client_certificate": {{"pem": "{}"}}}})",
                       pki().hub_host_name, ca_base64, escape(pki().client.key_pem),
                       escape(pki().client.cert_pem));
}

TEST(HttpsClient, MakeTlsClientBuildsFromTheInstallation) {
    auto installation =
        commons::installation::parse(installation_json(base64(pki().ca.root().cert_der)), "/");
    ASSERT_TRUE(installation) << installation.error().message();
    auto client = make_tls_client(*installation, Timeouts{2s, 2s});
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->options().hub_host_name, pki().hub_host_name);
    EXPECT_EQ((*client)->options().user_agent, "QuenolyStudio/" QNLY_APP_VERSION);
    auto server = serve(pki().hub_server);
    ASSERT_TRUE(server);
    auto response = (*client)->send(get(server->url("/v1/x")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(server->requests().at(0).client_common_name, "desktop client");

    // Standard time-outs unless told otherwise.
    auto standard = make_tls_client(*installation);
    ASSERT_TRUE(standard);
    // The overload without time-outs must yield the standard ones, unlike the 2 s passed above.
    EXPECT_EQ((*standard)->options().timeouts.connect, 10s);
    EXPECT_EQ((*standard)->options().timeouts.read, 120s);

    // A CA root that is not a certificate stops the build with that reason.
    auto broken = commons::installation::parse(installation_json("aGVsbG8="), "/");
    // Parsing accepts this value, because the certificate itself is not read until the client is
    // built. The error is therefore expected from make_tls_client().
    ASSERT_TRUE(broken);
    auto refused = make_tls_client(*broken);
    ASSERT_FALSE(refused);
    // With a start position of 0, rfind can match only at the beginning, which makes this a test
    // for a prefix.
    EXPECT_EQ(refused.error().message().rfind("not a DER certificate", 0), 0u) << refused.error().message();
}

}  // namespace

namespace {

// The no-argument form finds the per-user file through XDG_CONFIG_HOME and
// reads the material from files next to it.
TEST(HttpsClient, MakeTlsClientReadsThePerUserInstallationFile) {
    namespace fs = std::filesystem;
    const testkit::support::TempDir temp("qnly-tls");
    const fs::path& dir = temp.path();
    fs::create_directories(dir / "quenolyapp/tls");
    // Binary mode keeps the DER bytes unchanged on every platform. The stream is a temporary, so
    // the file is flushed and closed by the end of the statement, before anything reads it.
    auto write = [&](const fs::path& rel, std::string_view content) {
        std::ofstream(dir / "quenolyapp" / rel, std::ios::binary) << content;
    };
    const auto& der = pki().ca.root().cert_der;
    write("tls/ca.der", std::string(der.begin(), der.end()));
    write("tls/client.key", pki().client.key_pem);
    write("tls/client.pem", pki().client.cert_pem);
    // The paths are relative to the directory of installation.json, not to the working directory
    // of the test.
    write("installation.json", fmt::format(R"({{"hub_host_name": "{}", "ca_root": {{"file": "tls/ca.der"}},
        "client_key": {{"file": "tls/client.key"}}, "client_certificate": {{"file": "tls/client.pem"}}}})",
                                           pki().hub_host_name));
    // Called on the spot so that the changed variable covers nothing but the loading. The exchange
    // below runs outside that scope, on material the client has already read.
    auto client = [&] {
        const testkit::support::EnvScope config_home("XDG_CONFIG_HOME", dir.string());
        return make_tls_client();
    }();

    ASSERT_TRUE(client) << client.error().message();
    auto server = serve(pki().hub_server);
    ASSERT_TRUE(server);
    auto response = (*client)->send(get(server->url("/v1/x")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 404u);
}

}  // namespace
