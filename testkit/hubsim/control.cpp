// One io_context on one thread; each connection answers one request and closes.
#include "testkit/hubsim/control.hpp"

#include <array>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/text/ascii.hpp"
#include "commons/text/base64.hpp"

namespace testkit::hubsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = commons::json;
using tcp = asio::ip::tcp;
using commons::error::fail;
using commons::error::Result;

namespace {

// Both fields are optional so that control() can tell a missing field from a zero one. The rule
// that exactly one is given is enforced there, not in the record.
struct ClockBody {
    std::optional<std::uint64_t> fixed;
    std::optional<std::int64_t> advance;
    static const json::Record<ClockBody>& json_record() {
        // Built on the first call and shared afterwards; as a function-local static it does not
        // depend on the initialisation order of other files.
        static const auto r = json::Record<ClockBody>(
            "ClockBody",
            {json::field("fixed", &ClockBody::fixed), json::field("advance", &ClockBody::advance)});
        return r;
    }
};

struct StrictBody {
    bool on = false;
    static const json::Record<StrictBody>& json_record() {
        static const auto r = json::Record<StrictBody>("StrictBody", {json::field("on", &StrictBody::on)});
        return r;
    }
};

// The defaults stand twice, as member initialisers and in or_default, so change both together.
// `route` and `kind` are given none.
struct FaultBody {
    std::string route;
    std::string kind;
    std::uint32_t times = 1;
    std::uint16_t status = 500;
    std::uint8_t instance = 9;
    // Stays optional all the way into Fault, so an absent code is not confused with code 0.
    std::optional<std::int32_t> code;
    std::string body;
    std::uint32_t ms = 0;
    std::uint32_t piece = 1;
    static const json::Record<FaultBody>& json_record() {
        static const auto r = json::Record<FaultBody>(
            "FaultBody", {
                             json::field("route", &FaultBody::route),
                             json::field("kind", &FaultBody::kind),
                             json::field("times", &FaultBody::times).or_default(1u),
                             json::field("status", &FaultBody::status).or_default(std::uint16_t{500}),
                             json::field("instance", &FaultBody::instance).or_default(std::uint8_t{9}),
                             json::field("code", &FaultBody::code),
                             json::field("body", &FaultBody::body).or_default(),
                             json::field("ms", &FaultBody::ms).or_default(),
                             json::field("piece", &FaultBody::piece).or_default(1u),
                         });
        return r;
    }
};

struct UpgradeBody {
    std::string kind;
    std::uint32_t times = 1;
    std::uint16_t status = 503;
    static const json::Record<UpgradeBody>& json_record() {
        static const auto r = json::Record<UpgradeBody>(
            "UpgradeBody", {
                               json::field("kind", &UpgradeBody::kind),
                               json::field("times", &UpgradeBody::times).or_default(1u),
                               json::field("status", &UpgradeBody::status).or_default(std::uint16_t{503}),
                           });
        return r;
    }
};

// One shape serves eight kinds: control() reads `data` for close, text and binary, and `code` for
// close alone.
struct StreamBody {
    std::string kind;
    std::string data;  // text as sent; for "binary", base64
    std::uint16_t code = 1000;
    static const json::Record<StreamBody>& json_record() {
        static const auto r = json::Record<StreamBody>(
            "StreamBody", {
                              json::field("kind", &StreamBody::kind),
                              json::field("data", &StreamBody::data).or_default(),
                              json::field("code", &StreamBody::code).or_default(std::uint16_t{1000}),
                          });
        return r;
    }
};

// The message goes through the JSON writer, so quotes in a parser's message are escaped and the
// reply stays valid JSON.
ControlAnswer bad(std::string message) {
    return {400, json::compact(
                     json::Value::object({{"error", json::Value::from_string(std::move(message)), {}}}))};
}

// Matches the exact lower-case word; an empty result lets control() name the unknown word in its
// 400.
std::optional<Fault::Kind> fault_kind(std::string_view k) {
    if (k == "status") return Fault::Kind::Status;
    if (k == "body") return Fault::Kind::Body;
    if (k == "delay") return Fault::Kind::Delay;
    if (k == "trickle") return Fault::Kind::Trickle;
    if (k == "stall") return Fault::Kind::Stall;
    if (k == "drop") return Fault::Kind::Drop;
    return std::nullopt;
}

// An empty list gives the text [] and not an empty body, so a reader can parse the reply in both
// cases.
ControlAnswer texts(const std::vector<std::string>& list) {
    std::vector<json::Value> items;
    for (const auto& s : list) items.push_back(json::Value::from_string(s));
    return {200, json::compact(json::Value::array(std::move(items)))};
}

}  // namespace

// Tries the GET routes first, then turns away other methods, then compares POST paths. Bodies are
// read and checked before the simulator is touched, so a 400 changes nothing; /event is the
// exception, handing its raw body to the simulator to judge. A default ControlAnswer, 204 with no
// body, reports success for a POST.
ControlAnswer control(HubSim& sim, std::string_view method, std::string_view path, std::string_view body) {
    if (method == "GET" && path == "/state") return {200, sim.state()};
    if (method == "GET" && path == "/frames") return texts(sim.frames());
    if (method == "GET" && path == "/requests") {
        std::vector<json::Value> items;
        for (const auto& r : sim.requests())
            items.push_back(json::Value::object({{"method", json::Value::from_string(r.method), {}},
                                                 {"target", json::Value::from_string(r.target), {}},
                                                 {"status", json::Value::from_u64(r.status), {}}}));
        return {200, json::compact(json::Value::array(std::move(items)))};
    }
    if (method == "GET" && path == "/clock")
        return {200, json::compact(json::Value::object({{"now", json::Value::from_u64(sim.now()), {}}}))};
    // Past this point the method is POST. A known path with another method, such as PUT /clock,
    // therefore gets 404 and not 405.
    if (method != "POST") return {404, {}};
    if (path == "/clock") {
        auto b = json::read_text<ClockBody>(body);
        if (!b) return bad(b.error().message());
        // Equal presence means both or neither, so {} and {"fixed": 5, "advance": 3} are refused.
        // Presence is compared, not value, so {"fixed": 0} is accepted.
        if (b->fixed.has_value() == b->advance.has_value()) return bad("give one of `fixed` and `advance`");
        if (b->fixed)
            sim.fix_clock(*b->fixed);
        else
            sim.advance_clock(*b->advance);
        return {};
    }
    // The comma runs the call and then yields the 204. The request body is ignored on this path
    // and the next.
    if (path == "/expire-access") return sim.expire_access_tokens(), ControlAnswer{};
    if (path == "/revoke-refresh") return sim.revoke_refresh_tokens(), ControlAnswer{};
    if (path == "/strict") {
        auto b = json::read_text<StrictBody>(body);
        if (!b) return bad(b.error().message());
        sim.set_strict(b->on);
        return {};
    }
    if (path == "/fault") {
        auto b = json::read_text<FaultBody>(body);
        if (!b) return bad(b.error().message());
        auto kind = fault_kind(b->kind);
        if (!kind) return bad(fmt::format("unknown fault kind `{}`", b->kind));
        // "GET /v1/events" has its space at 3, giving "GET" and "/v1/events". The npos test must
        // come first: npos + 1 wraps to 0, and the later tests would then look at the start of the
        // text.
        auto space = b->route.find(' ');
        if (space == std::string::npos || b->route.substr(space + 1).empty() || b->route[space + 1] != '/')
            return bad("route is \"METHOD /path\"");
        // Values are matched by position, so this order has to follow the fields of Fault.
        Fault f{*kind,   b->times, b->status, b->instance, b->code, b->body, std::chrono::milliseconds(b->ms),
                b->piece};
        sim.add_fault(b->route.substr(0, space), b->route.substr(space + 1), std::move(f));
        return {};
    }
    if (path == "/event") {
        auto added = sim.add_event(body);
        if (!added) return bad(added.error().message());
        return {};
    }
    if (path == "/stream") {
        auto b = json::read_text<StreamBody>(body);
        if (!b) return bad(b.error().message());
        // Paired words share one switch: the first of the pair passes true, the second false.
        if (b->kind == "silent" || b->kind == "resume")
            return sim.set_silent(b->kind == "silent"), ControlAnswer{};
        if (b->kind == "hold" || b->kind == "release")
            return sim.hold_frames(b->kind == "hold"), ControlAnswer{};
        if (b->kind == "close")
            return sim.stream_fault({StreamFault::Kind::Close, b->data, b->code}), ControlAnswer{};
        if (b->kind == "drop") return sim.stream_fault({StreamFault::Kind::Drop}), ControlAnswer{};
        if (b->kind == "text") return sim.stream_fault({StreamFault::Kind::Text, b->data}), ControlAnswer{};
        if (b->kind == "binary") {
            // A JSON string cannot carry arbitrary bytes, hence base64 here, while "text" above is
            // passed on as it came.
            auto bytes = commons::text::base64_decode(b->data);
            if (!bytes) return bad("binary `data` is padded base64: " + bytes.error().text());
            // The iterator pair keeps zero bytes inside the payload; building from a C string
            // would cut it at the first one.
            sim.stream_fault({StreamFault::Kind::Binary, std::string(bytes->begin(), bytes->end())});
            return {};
        }
        return bad(fmt::format("unknown stream fault `{}`", b->kind));
    }
    if (path == "/upgrade-fault") {
        auto b = json::read_text<UpgradeBody>(body);
        if (!b) return bad(b.error().message());
        if (b->kind != "refuse" && b->kind != "stall")
            return bad(fmt::format("unknown upgrade fault `{}`", b->kind));
        // The check above leaves two words, so whatever is not "refuse" is "stall" here. A new
        // kind has to be added in both places.
        sim.add_upgrade_fault({b->kind == "refuse" ? UpgradeFault::Kind::Refuse : UpgradeFault::Kind::Stall,
                               b->times, b->status});
        return {};
    }
    return {404, {}};
}

// Holds what the server thread works with. Handlers capture `this`, so an Impl must keep its
// address and outlive the running loop, and the simulator must outlive both. control() runs on
// `thread`, not on the thread that called start().
struct ControlServer::Impl {
    HubSim& sim;
    std::string token;
    asio::io_context ioc;
    // Declared after `ioc` because it is built from it; reverse destruction then closes the
    // acceptor before the context goes.
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;

    Impl(HubSim& s, std::string t) : sim(s), token(std::move(t)) {}

    // Accepts the scheme in any letter case, so "bearer abc" is compared as "abc". The sizes are
    // compared first because CRYPTO_memcmp reads the same number of bytes from both sides; its
    // running time does not depend on where they differ.
    bool authorised(const http::request<http::string_body>& req) const {
        auto it = req.find(http::field::authorization);
        if (it == req.end()) return false;
        std::string_view v = it->value();
        if (v.size() < 7 || !commons::text::ascii_iequals(v.substr(0, 7), "Bearer ")) return false;
        v.remove_prefix(7);
        return v.size() == token.size() && CRYPTO_memcmp(v.data(), token.data(), v.size()) == 0;
    }

    // Keeps one accept pending and renews it after each connection. An error ends the chain, and
    // run() returns once no other work is left.
    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            // serve() merely starts the read and returns, so the next accept is armed at once and
            // a slow client does not hold up others.
            serve(std::make_shared<tcp::socket>(std::move(socket)));
            accept();
        });
    }

    // The operations return before they finish, so socket, buffer and request live in shared
    // pointers that the handler captures; as locals they would be gone when the data arrives.
    void serve(std::shared_ptr<tcp::socket> socket) {
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto req = std::make_shared<http::request<http::string_body>>();
        http::async_read(
            *socket, *buffer, *req, [this, socket, buffer, req](beast::error_code ec, std::size_t) {
                // Returning drops the last references, which closes the socket without an answer.
                if (ec) return;
                auto res = std::make_shared<http::response<http::string_body>>();
                res->version(11);
                // Tells the client not to reuse the connection, since serve() reads one request
                // per socket.
                res->keep_alive(false);
                // Comes before any routing, so an unknown path without the token also gets 401.
                if (!authorised(*req)) {
                    res->result(http::status::unauthorized);
                } else {
                    std::string_view target = req->target();
                    // The query is cut off: "/state?x=1" is routed as "/state". Without a '?',
                    // find gives npos and substr keeps the whole target.
                    auto answer =
                        control(sim, req->method_string(), target.substr(0, target.find('?')), req->body());
                    res->result(answer.status);
                    if (!answer.body.empty()) res->set(http::field::content_type, "application/json");
                    res->body() = std::move(answer.body);
                }
                // Derives the length header from the body and status, so it has to follow both.
                res->prepare_payload();
                // async_write keeps just a reference to the response, so the handler holds `res`
                // until the write ends. The connection is shut down whether or not the write
                // succeeded.
                http::async_write(*socket, *res, [socket, res](beast::error_code, std::size_t) {
                    beast::error_code ignored;
                    socket->shutdown(tcp::socket::shutdown_both, ignored);
                });
            });
    }
};

// Port 0 lets the system choose a free port, which is read back after binding for url(). The
// throwing Asio calls become an error result, and the half-built server is destroyed without a
// thread to join.
Result<std::unique_ptr<ControlServer>> ControlServer::start(HubSim& sim, std::string token) {
    std::unique_ptr<ControlServer> server(new ControlServer());
    server->impl_ = std::make_unique<Impl>(sim, std::move(token));
    Impl& impl = *server->impl_;
    try {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        impl.acceptor.open(endpoint.protocol());
        impl.acceptor.bind(endpoint);
        impl.acceptor.listen();
        impl.port = impl.acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        return fail(fmt::format("control port cannot start: {}", e.what()));
    }
    // Must come before the thread starts: run() returns at once when the context has no pending
    // work.
    impl.accept();
    // The reference stays good when `server` is returned, because the Impl is on the heap and
    // moving the pointer does not move it.
    impl.thread = std::thread([&impl] { impl.ioc.run(); });
    return server;
}

// Destroying a std::thread that is still joinable ends the process, so the loop is stopped and
// joined before impl_ goes.
ControlServer::~ControlServer() { stop(); }

// Can be called repeatedly: after the first join the thread is no longer joinable. Stopping the
// context abandons unfinished requests instead of waiting for them.
void ControlServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->ioc.stop();
    impl_->thread.join();
}

std::string ControlServer::url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

Result<std::string> new_control_token() {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes returns 1 on success; anything else becomes an error, so that no token is made
    // from the zeroed array.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("no random bytes for the token");
    std::string out;
    // The two-digit width keeps leading zeros, so byte 10 becomes "0a" and the token has 64
    // characters.
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace testkit::hubsim
