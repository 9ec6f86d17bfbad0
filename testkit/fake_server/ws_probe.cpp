/*
 * Drives one TLS WebSocket connection to a loopback port from the calling thread, with no thread
 * of its own. connect() runs the TCP, TLS and upgrade steps to their end before it hands out a
 * probe. After that the I/O context moves only inside next(), which starts a read when none is
 * pending and runs handlers until a frame is queued, the stream ends or the limit passes. Data
 * messages and control frames go into one queue, so a pong or close frame is noticed only by
 * calling next().
 */
#include "testkit/fake_server/ws_probe.hpp"

#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

namespace testkit::fake_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using commons::error::fail;
using commons::error::Result;

// The context comes first so that it is destroyed last, after the stream and the buffer its
// pending handlers refer to. `reading` is true while a read is outstanding, and `ended` is set
// once, by the read that fails.
struct WsProbe::Impl {
    asio::io_context ioc;
    ssl::context ctx{ssl::context::tls_client};
    // Made after ctx is set up: a TLS stream copies its context's identity when created.
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>>& ws() { return *ws_; }
    beast::flat_buffer buffer;
    std::deque<WsFrame> seen;
    bool reading = false;
    std::optional<std::string> ended;
};

// Defined here because the unique_ptr needs the complete Impl to delete it.
WsProbe::~WsProbe() = default;

Result<std::unique_ptr<WsProbe>> WsProbe::connect(const WsProbeOptions& options) {
    auto probe = std::unique_ptr<WsProbe>(new WsProbe());
    probe->impl_ = std::make_unique<Impl>();
    Impl& im = *probe->impl_;
    try {
        im.ctx.set_verify_mode(ssl::verify_none);  // a probe of the server, not a client of it
        // The one PEM text has to hold both the private key and the certificate chain. These calls
        // throw when either cannot be read, and the catch below turns that into a failed result.
        im.ctx.use_private_key(asio::buffer(options.identity_pem), ssl::context::pem);
        im.ctx.use_certificate_chain(asio::buffer(options.identity_pem));
        im.ws_.emplace(im.ioc, im.ctx);
        auto& tcp_stream = beast::get_lowest_layer(im.ws());
        // Runs while the upgrade request is being built. set() replaces a field of the same name,
        // so the later of two equal names wins.
        im.ws().set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            for (const auto& [name, value] : options.headers) req.set(name, value);
        }));
        // Called from within a read, so a ping that arrives between the fragments of a message is
        // queued ahead of that message.
        im.ws().control_callback([&im](websocket::frame_type kind, beast::string_view payload) {
            WsFrame frame;
            frame.data = std::string(payload);
            frame.kind = kind == websocket::frame_type::ping   ? WsFrame::Kind::Ping
                         : kind == websocket::frame_type::pong ? WsFrame::Kind::Pong
                                                               : WsFrame::Kind::Close;
            if (frame.kind == WsFrame::Kind::Close) frame.close_code = im.ws().reason().code;
            im.seen.push_back(std::move(frame));
        });
        // Async steps under one expiry, so a stalling server cannot hold the probe.
        websocket::response_type response;
        // Starts as an error, so only the last handshake's handler can turn it into success.
        beast::error_code ec = asio::error::would_block;
        tcp_stream.expires_after(options.timeout);
        tcp_stream.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port), [&](beast::error_code e) {
                if (e) {
                    ec = e;
                    return;
                }
                im.ws().next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e2) {
                    if (e2) {
                        ec = e2;
                        return;
                    }
                    im.ws().async_handshake(response, "hub", options.target,
                                            [&](beast::error_code e3) { ec = e3; });
                });
            });
        // Returns once no handler is left, which is why the handlers may capture the locals above
        // by reference.
        im.ioc.run();
        if (ec) {
            // The handshake has filled `response` by then, so an upgrade answered with 401 fails
            // as "status 401".
            if (ec == websocket::error::upgrade_declined)
                return fail(fmt::format("status {}", response.result_int()));
            return fail(ec.message());
        }
        // The expiry would otherwise stay armed and break off later reads in next().
        tcp_stream.expires_never();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return probe;
}

// Queued frames go out before the end is reported: after a close frame the first call returns that
// frame and later ones fail with "closed". A timeout leaves the read pending, and the next call
// carries on with it instead of starting a second one.
Result<WsFrame> WsProbe::next(std::chrono::milliseconds limit) {
    Impl& im = *impl_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (im.seen.empty() && !im.ended) {
        if (!im.reading) {
            im.reading = true;
            im.ws().async_read(im.buffer, [&im](beast::error_code ec, std::size_t) {
                im.reading = false;
                if (ec) {
                    im.ended = ec == websocket::error::closed ? "closed" : ec.message();
                    return;
                }
                WsFrame frame;
                frame.kind = im.ws().got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
                frame.data = beast::buffers_to_string(im.buffer.data());
                // A read appends to the buffer, so without this "a" followed by "b" would come out
                // as "a" and "ab".
                im.buffer.consume(im.buffer.size());
                im.seen.push_back(std::move(frame));
            });
        }
        // A context that ran out of work stays stopped and would run nothing more until restarted.
        im.ioc.restart();
        // Runs at most one handler, and a message may need several, so the loop goes on under the
        // one deadline. A zero before the deadline only means there was no work left, hence the
        // look at the clock.
        if (im.ioc.run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline)
            return fail("timed out");
    }
    if (!im.seen.empty()) {
        WsFrame frame = std::move(im.seen.front());
        im.seen.pop_front();
        return frame;
    }
    return fail(*im.ended);
}

Result<void> WsProbe::send_text(const std::string& data) {
    beast::error_code ec;
    impl_->ws().text(true);
    impl_->ws().write(asio::buffer(data), ec);
    if (ec) return fail(ec.message());
    return {};
}

Result<void> WsProbe::ping() {
    beast::error_code ec;
    impl_->ws().ping({}, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace testkit::fake_server
