/*
 * Checks the fake server's WebSocket side from both ends: a probe client dials /v1/ws and sees
 * frames, while the server's session object shows what arrived and can send in turn. Each test
 * sets up an answer by queue or handler before dialling, because the upgrade is decided as soon as
 * the request comes in. Sessions are registered on the server's thread, so tests wait for one
 * before taking it from the list. Frames are turned into short strings so that a whole
 * conversation can be compared at once.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testkit/fake_server/fake_server.hpp"
#include "testkit/fake_server/raw_client.hpp"
#include "testkit/fake_server/ws_probe.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace testkit::fake_server;
using namespace std::chrono_literals;
using Kind = WsFrame::Kind;

const testkit::pki::TestPki& ws_pki() { return testkit::pki::shared(); }

// A null result has already been reported as a test failure; callers assert on the pointer before
// using it.
std::unique_ptr<FakeServer> serve_ws() {
    auto server = FakeServer::start(
        TlsSettings{ws_pki().hub_server.cert_pem, ws_pki().hub_server.key_pem, ws_pki().ca.root().cert_der});
    if (!server) ADD_FAILURE() << server.error().message();
    return server ? std::move(*server) : nullptr;
}

commons::error::Result<std::unique_ptr<WsProbe>> dial(const FakeServer& server, Fields headers = {}) {
    return WsProbe::connect(
        WsProbeOptions{server.port(), "/v1/ws", ws_pki().client.identity_pem(), std::move(headers)});
}

// Frames until the stream ends; the end's text last.
std::vector<std::string> drain(WsProbe& probe) {
    std::vector<std::string> out;
    // The cap of 20 frames, with 3 s for each, keeps a session that never ends from hanging the
    // test.
    for (int i = 0; i < 20; ++i) {
        auto frame = probe.next(3s);
        if (!frame) {
            out.push_back("end: " + frame.error().message());
            break;
        }
        // Indexed by the numeric value of WsFrame::Kind, so the order must match that enum: Ping
        // is 2 and gives "ping".
        static constexpr const char* names[] = {"text", "binary", "ping", "pong", "close"};
        out.push_back(fmt::format("{} {}", names[static_cast<int>(frame->kind)], frame->data));
    }
    return out;
}

TEST(FakeWebSocket, RunsAScriptAfterAcceptingAndRecordsTheUpgrade) {
    auto server = serve_ws();
    ASSERT_TRUE(server);
    // The two 10 ms delays count from the step before, so the close goes out about 20 ms after the
    // binary frame.
    server->enqueue_websocket(
        "/v1/ws", WsAnswer::accept({WsStep::text(R"({"t":"h"})"), WsStep::binary("\x01"), WsStep::ping(10ms),
                                    WsStep::close(10ms, 1001)}));
    auto probe = dial(*server, {{"Authorization", "Bearer abc"}});
    ASSERT_TRUE(probe) << probe.error().message();
    // The ping and the close carry no payload here, which leaves the trailing space after their
    // names.
    EXPECT_EQ(drain(**probe), (std::vector<std::string>{"text {\"t\":\"h\"}", "binary \x01", "ping ",
                                                        "close ", "end: closed"}));
    ASSERT_TRUE(server->wait_for_websocket_sessions(1, 2s));
    auto session = server->websocket_sessions().front();
    // The header was sent as "Authorization"; the lookup in another case must still find it.
    EXPECT_EQ(session->upgrade_request().header("authorization"), "Bearer abc");
    EXPECT_EQ(session->upgrade_request().client_common_name, "desktop client");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].path(), "/v1/ws");
    // The probe's automatic reply to the close comes back as a recorded close frame.
    ASSERT_TRUE(session->wait_ended(2s));
    auto got = session->received();
    ASSERT_FALSE(got.empty());
    // Only the kind of the last frame is checked, since the probe may also have answered the ping
    // before the close.
    EXPECT_EQ(got.back().kind, Kind::Close);
}

TEST(FakeWebSocket, RecordsWhatTheClientSendsControlFramesIncluded) {
    auto server = serve_ws();
    ASSERT_TRUE(server);
    // An accept without a script keeps the session open and quiet, so each later frame has a known
    // cause.
    server->on_websocket("/v1/ws", [](const RecordedRequest&) { return WsAnswer::accept(); });
    auto probe = dial(*server);
    ASSERT_TRUE(probe) << probe.error().message();
    ASSERT_TRUE((*probe)->send_text("hello"));
    ASSERT_TRUE((*probe)->ping());
    ASSERT_TRUE(server->wait_for_websocket_sessions(1, 2s));
    auto session = server->websocket_sessions().front();
    // Frames reach the session on the server's thread, so the list is compared only once both have
    // arrived.
    ASSERT_TRUE(session->wait_received(2, 2s));
    EXPECT_EQ(session->received(), (std::vector<WsFrame>{{Kind::Text, "hello"}, {Kind::Ping, ""}}));
    // The server's automatic pong is the only frame the probe sees; then the callback side drives.
    auto pong = (*probe)->next(2s);
    ASSERT_TRUE(pong) << pong.error().message();
    EXPECT_EQ(pong->kind, Kind::Pong);
    // The pong has already been taken, so a failure here means the 200 ms passed with nothing more
    // to read.
    EXPECT_FALSE((*probe)->next(200ms)) << "a session without a script stays silent";
    session->send_text("later");
    // Sends are queued in call order, so the text still goes out before the connection is cut.
    session->drop();
    EXPECT_EQ(drain(**probe).front(), "text later");
    EXPECT_TRUE(session->wait_ended(2s));
}

TEST(FakeWebSocket, OnOpenGetsTheSessionBeforeTheScript) {
    auto server = serve_ws();
    ASSERT_TRUE(server);
    auto answer = WsAnswer::accept({WsStep::text("scripted"), WsStep::drop(20ms)});
    // Queued from the callback, before the script's first step, so "opened" must arrive ahead of
    // "scripted".
    answer.on_open = [](std::shared_ptr<WsSession> session) { session->send_text("opened"); };
    server->enqueue_websocket("/v1/ws", std::move(answer));
    auto probe = dial(*server);
    ASSERT_TRUE(probe) << probe.error().message();
    auto frames = drain(**probe);
    // Two text frames and the line for the end of the stream.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "text opened");
    EXPECT_EQ(frames[1], "text scripted");
    EXPECT_NE(frames[2], "end: closed") << "a drop has no closing handshake";
}

TEST(FakeWebSocket, RefusesWithAStatusOrStalls) {
    auto server = serve_ws();
    ASSERT_TRUE(server);
    // The two refusals are used in the order queued, one for each dial.
    server->enqueue_websocket("/v1/ws", WsAnswer::refuse(401));
    server->enqueue_websocket("/v1/ws", WsAnswer::refuse(403, "no"));
    auto first = dial(*server);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "status 401");
    auto second = dial(*server);
    ASSERT_FALSE(second);
    // The probe reports only the status, so the "no" body does not appear in the message.
    EXPECT_EQ(second.error().message(), "status 403");
    // No handler left: a WebSocket route without answers says so.
    auto third = dial(*server);
    // The path stays a WebSocket route after its queue has run dry, so the upgrade gets a 404.
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), "status 404");

    server->enqueue_websocket("/v1/ws", WsAnswer::stall());
    // The last field limits the probe to 300 ms, as the server will never answer this upgrade.
    auto stalled =
        WsProbe::connect(WsProbeOptions{server->port(), "/v1/ws", ws_pki().client.identity_pem(), {}, 300ms});
    ASSERT_FALSE(stalled);
    // Neither the refusals nor the stall became sessions; the list holds accepted upgrades only.
    EXPECT_EQ(server->websocket_sessions().size(), 0u);
}

// The same path has both a WebSocket handler and an HTTP queue, and the request's upgrade headers
// decide between them. This request has none, so the queued reply must win.
TEST(FakeWebSocket, PlainRequestsOnAWebSocketPathGoToHttpRoutes) {
    auto server = serve_ws();
    ASSERT_TRUE(server);
    server->on_websocket("/v1/ws", [](const RecordedRequest&) { return WsAnswer::accept(); });
    server->enqueue("GET", "/v1/ws", Reply::text(200, "plain"));
    auto got = raw_exchange(RawExchange{server->port(),
                                        "GET /v1/ws HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n",
                                        ws_pki().client.identity_pem()});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *got;
}

TEST(FakeWebSocket, StopEndsOpenSessions) {
    auto server = serve_ws();
    ASSERT_TRUE(server);
    server->enqueue_websocket("/v1/ws", WsAnswer::accept());
    auto probe = dial(*server);
    ASSERT_TRUE(probe) << probe.error().message();
    ASSERT_TRUE(server->wait_for_websocket_sessions(1, 2s));
    auto session = server->websocket_sessions().front();
    server->stop();
    // Checked without waiting: sessions must already be marked as ended when stop() returns.
    EXPECT_TRUE(session->ended());
    EXPECT_FALSE((*probe)->next(2s));
    // The shared pointer keeps the session object alive after its connection is gone, so a late
    // send must be tolerated.
    session->send_text("after stop");  // harmless
}

}  // namespace
