/*
 * Checks the fake server's HTTP side by sending hand-written request bytes through the raw client
 * and comparing both the answer and what the server recorded. Each test starts its own server, so
 * queues, routes and counters begin empty, while the certificates come from one shared test PKI.
 * Requests that expect an ordinary answer end with Connection: close, because the raw client reads
 * until the server closes. The other cases rely on the server dropping, stalling or stopping, with
 * short client time-outs where silence is the expected result.
 */
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "testkit/fake_server/fake_server.hpp"
#include "testkit/fake_server/raw_client.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace testkit::fake_server;
using namespace std::chrono_literals;
using commons::error::Result;
using testkit::pki::TestPki;

const TestPki& pki() { return testkit::pki::shared(); }

// Returns null after recording the failure, since a fatal assertion cannot be used in a function
// that returns a value. Callers therefore check the pointer first with ASSERT_TRUE.
std::unique_ptr<FakeServer> serve() {
    auto server = FakeServer::start(
        TlsSettings{pki().hub_server.cert_pem, pki().hub_server.key_pem, pki().ca.root().cert_der});
    if (!server) ADD_FAILURE() << server.error().message();
    return server ? std::move(*server) : nullptr;
}

// Presents the PKI's regular client identity unless told otherwise; std::nullopt connects with no
// certificate at all.
Result<std::string> send_raw(const FakeServer& server, std::string request,
                             std::optional<std::string> identity = pki().client.identity_pem(),
                             std::chrono::milliseconds timeout = 5s) {
    return raw_exchange(RawExchange{server.port(), std::move(request), std::move(identity), timeout});
}

TEST(FakeServer, RecordsRequestsExactlyAsReceived) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->enqueue("POST", "/v1/logic", Reply::json(201, R"({"ok":true})"));
    // The escaped query, the odd header case and the short body are each there to reveal any
    // normalising by the server.
    auto got =
        send_raw(*server,
                 "POST /v1/logic?tx=a%20b HTTP/1.1\r\nHost: hub\r\nx-MiXeD: Value\r\nContent-Length: 5\r\n"
                 "Connection: close\r\n\r\nhello");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << *got;
    EXPECT_NE(got->find("\r\n\r\n{\"ok\":true}"), std::string::npos);

    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/logic?tx=a%20b");
    EXPECT_EQ(seen[0].path(), "/v1/logic");
    EXPECT_EQ(seen[0].body, "hello");
    EXPECT_EQ(seen[0].client_common_name, "desktop client");
    // Host, x-MiXeD, Content-Length and Connection, so index 1 below is the mixed-case one.
    ASSERT_EQ(seen[0].headers.size(), 4u);
    EXPECT_EQ(seen[0].headers[1], (std::pair<std::string, std::string>{"x-MiXeD", "Value"}));
    // Lookup ignores case although the stored name keeps its spelling.
    EXPECT_EQ(seen[0].header("X-MIXED"), "Value");
}

// Five of the requests go to /a or /b and one to a throwing route, and their order matters: the
// first two GETs on /a use up the queue before the handler gets a turn.
TEST(FakeServer, QueuesComeFirstThenHandlersThenTheDefault) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->enqueue("GET", "/a", Reply::text(201, "first"));
    server->enqueue("GET", "/a", Reply::text(202, "second"));
    server->on("GET", "/a",
               [](const RecordedRequest& r) { return Reply::text(200, "handler saw " + r.target); });
    server->on("GET", "/throws",
               [](const RecordedRequest&) -> Reply { throw std::runtime_error("scripted"); });
    server->set_default(Reply::text(503, "default"));
    // Joins the status line and the body with a space and leaves out the headers, so a 201 with
    // body "first" reads "HTTP/1.1 201 Created first". A failed exchange returns its error text,
    // which then shows in the comparison.
    auto status_line = [&](std::string target, std::string method = "GET") {
        auto got = send_raw(
            *server, fmt::format("{} {} HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", method, target));
        if (!got) return got.error().message();
        return got->substr(0, got->find("\r\n")) + " " + got->substr(got->find("\r\n\r\n") + 4);
    };
    EXPECT_EQ(status_line("/a"), "HTTP/1.1 201 Created first");
    // The query plays no part in matching, so this still takes the second queued reply for /a.
    EXPECT_EQ(status_line("/a?q=1"), "HTTP/1.1 202 Accepted second");
    EXPECT_EQ(status_line("/a?q=2"), "HTTP/1.1 200 OK handler saw /a?q=2");
    // The method is part of the route, so a PUT misses the GET handler and falls to the default.
    EXPECT_EQ(status_line("/a", "PUT"), "HTTP/1.1 503 Service Unavailable default");
    EXPECT_EQ(status_line("/b"), "HTTP/1.1 503 Service Unavailable default");
    // An exception in a handler becomes a 500 carrying its message, rather than ending the
    // server's thread.
    EXPECT_EQ(status_line("/throws"), "HTTP/1.1 500 Internal Server Error handler failed: scripted");
}

TEST(FakeServer, RequiresAClientCertificateFromItsCa) {
    auto server = serve();
    ASSERT_TRUE(server);
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    auto none = send_raw(*server, request, std::nullopt);
    ASSERT_FALSE(none);
    // The text comes from the TLS alert the server sends back, so this shows why the connection
    // was refused and not merely that it was.
    EXPECT_NE(none.error().message().find("certificate required"), std::string::npos)
        << none.error().message();
    auto stranger = send_raw(*server, request, pki().other_ca_client.identity_pem());
    ASSERT_FALSE(stranger);
    EXPECT_NE(stranger.error().message().find("unknown ca"), std::string::npos) << stranger.error().message();
    // The server counts failures on its own thread, possibly after the client has seen the alert,
    // hence the wait. Two are expected: one for no certificate, one for the foreign CA.
    EXPECT_TRUE(server->wait_for_handshake_failures(2, 5s));
    EXPECT_TRUE(server->requests().empty());
}

TEST(FakeServer, DropsAndStallsOnRequest) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->enqueue("GET", "/drop", Reply::drop());
    server->enqueue("GET", "/stall", Reply::stall());
    auto dropped = send_raw(*server, "GET /drop HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(dropped) << dropped.error().message();
    // The raw client treats a close as a normal end, so a drop is a success with zero bytes, not
    // an error.
    EXPECT_EQ(*dropped, "");
    auto stalled =
        send_raw(*server, "GET /stall HTTP/1.1\r\nHost: h\r\n\r\n", pki().client.identity_pem(), 300ms);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message(), "read timed out");
    // Both requests were recorded although neither got an answer.
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST(FakeServer, StallAfterBytesSendsTheHeadAndOnlyTheFirstBodyBytes) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->enqueue("GET", "/part", Reply::stall_after_bytes(200, std::string(100, 'x'), 10));
    auto got = send_raw(*server, "GET /part HTTP/1.1\r\nHost: h\r\n\r\n", pki().client.identity_pem(), 300ms);
    ASSERT_FALSE(got);
    // The head announces all 100 body bytes even though only 10 follow. It is 66 bytes long, so
    // the expected message says 76 bytes.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n";
    EXPECT_EQ(got.error().message(), fmt::format("read timed out after {} bytes", head.size() + 10));
}

TEST(FakeServer, KeepsAConnectionOpenForFurtherRequests) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->on("GET", "/n", [](const RecordedRequest& r) { return Reply::text(200, r.target); });
    // Both requests go out in a single write. Only the second asks to close, so the server must
    // answer the first and carry on reading the same connection.
    auto got = send_raw(
        *server,
        "GET /n?1 HTTP/1.1\r\nHost: h\r\n\r\nGET /n?2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(got) << got.error().message();
    // The first body is followed directly by the second status line, which shows the answers came
    // back in order on one stream.
    EXPECT_NE(got->find("/n?1HTTP/1.1 200 OK"), std::string::npos) << *got;
    EXPECT_EQ(got->substr(got->size() - 4), "/n?2");
    EXPECT_EQ(server->connections_accepted(), 1u);
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST(FakeServer, StopClosesStalledConnectionsAndIsIdempotent) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->set_default(Reply::stall());
    // The client's 20 s limit is longer than the 10 s wait below, so finishing in time can only be
    // the work of stop().
    auto pending = std::async(std::launch::async, [&] {
        return send_raw(*server, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n", pki().client.identity_pem(), 20s);
    });
    // Stopping before the request is recorded would test an idle connection rather than a stalled
    // one.
    testkit::support::eventually([&] { return !server->requests().empty(); }, 2s, 10ms);
    ASSERT_EQ(server->requests().size(), 1u);
    server->stop();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto result = pending.get();
    // How the close looks to the client depends on timing, so either an error or an empty answer
    // is accepted; response bytes are not.
    EXPECT_TRUE(!result || result->empty());
    // The second call must return without harm, and the destructor follows it.
    server->stop();
}

}  // namespace
