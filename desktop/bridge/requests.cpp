#include "desktop/bridge/requests.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <memory>

#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "desktop/bridge/server.hpp"
#include "desktop/context/asset_request.hpp"
#include "desktop/context/message.hpp"
#include "desktop/registry/command.hpp"
#include "desktop/registry/registry.hpp"

namespace qnly::bridge {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "qnly::bridge";
constexpr auto kCommandTimeout = 120s;
constexpr auto kKeepAlive = 15s;
// How often a waiting stream looks for its reader's close.
constexpr auto kPeerCheck = 200ms;
constexpr ssize_t kTimedOut = -2;
// The registry's commands with their argument keys, for the tests that compare
// the page's map with them.
constexpr std::string_view kCommandsPath = "/commands";

using Clock = std::chrono::steady_clock;

// One recv within the request's deadline: its count, 0 at the peer's close
// or an error, kTimedOut past the deadline. Gives up when the bridge stops.
ssize_t receive(int fd, char* into, std::size_t size, Clock::time_point deadline,
                const std::atomic<bool>& stopping) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return kTimedOut;
        if (stopping) return 0;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min(left, 200ms).count()));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready <= 0) continue;
        ssize_t n = ::recv(fd, into, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

// The port the connection came in on: the bridge's own, whichever it bound.
std::uint16_t local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// A stream's reader sends nothing: readable means it closed (or broke the
// protocol), either way the stream is over.
bool peer_gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

using context::CommandResult;
using Json = nlohmann::json;

void Bridge::serve(int fd, const std::atomic<bool>& stopping, Slot& slot) {
    const auto deadline = Clock::now() + kRequestDeadline;
    std::string buffer;
    auto head_end = std::string::npos;
    char chunk[4096];
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeadBytes) {
            discard_head(fd);
            send_all(fd, refusal({431, "request head too large"}));
            return;
        }
        auto n = receive(fd, chunk, sizeof chunk, deadline, stopping);
        if (n == kTimedOut) send_all(fd, refusal({408, "the request took too long"}));
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    slot.head_read();
    auto request = parse_head(std::string_view(buffer).substr(0, head_end));
    if (!request) {
        send_all(fd, refusal(request.error()));
        return;
    }
    const bool events = request->path == "/events";
    const bool listing = request->path == kCommandsPath;
    // Every other GET is the page's own files, served as the window serves them.
    const bool page = !events && !listing && request->method == "GET" && request->path != "/ipc" &&
                      !request->path.starts_with("/invoke/");
    const Credential credential = authenticate(*request, token_, events || page);
    if (credential == Credential::none) {
        QLOG_WARN(kLogTarget, "refused {} {}: no valid token", log_safe(request->method),
                  log_safe(request->path));
        send_all(fd, json_response(401, Json{{"error", "unauthorized"}}));
        return;
    }
    if (events) {
        if (request->method != "GET") {
            send_all(fd, refusal({405, "GET only"}));
            return;
        }
        if (!slot.enter_stream()) {
            send_all(fd, refusal({503, "too many event streams"}));
            return;
        }
        // The header form is the named one; the page's EventSource reads unnamed messages.
        stream_events(fd, request->headers.contains("authorization"), stopping);
        return;
    }

    std::string body = buffer.substr(head_end + 4);
    if (body.size() > request->content_length) {
        send_all(fd, refusal({400, "body longer than its content length"}));
        return;
    }
    while (body.size() < request->content_length) {
        auto n = receive(fd, chunk, std::min(sizeof chunk, request->content_length - body.size()), deadline,
                         stopping);
        if (n == kTimedOut) send_all(fd, refusal({408, "the request took too long"}));
        if (n <= 0) return;
        body.append(chunk, static_cast<std::size_t>(n));
    }

    // Read after the body, so that the refusal is not lost to a reset.
    const bool command =
        request->method == "POST" && (request->path == "/ipc" || request->path.starts_with("/invoke/"));
    if (command && credential == Credential::cookie && !from_own_origin(*request, local_port(fd))) {
        const auto origin = request->headers.find("origin");
        QLOG_WARN(kLogTarget, "refused {} {}: the token cookie from {}", log_safe(request->method),
                  log_safe(request->path),
                  origin == request->headers.end() ? std::string("no origin") : log_safe(origin->second));
        send_all(fd, refusal({403, "a command with the token cookie only comes from the bridge's own page"}));
        return;
    }

    if (listing) {
        if (request->method != "GET") {
            send_all(fd, refusal({405, "GET only"}));
            return;
        }
        Json listed = Json::array();
        for (const registry::Entry& e : registry::commands()) {
            Json args = Json::array();
            for (const registry::ArgKey& a : e.args)
                args.push_back(Json{{"key", std::string(a.key)}, {"optional", a.optional}});
            listed.push_back(Json{{"name", std::string(e.name)}, {"args", std::move(args)}});
        }
        send_all(fd, json_response(200, listed));
    } else if (request->path == "/ipc") {
        if (request->method != "POST") {
            send_all(fd, refusal({405, "POST only"}));
            return;
        }
        send_all(fd, ipc(body));
    } else if (request->path.starts_with("/invoke/")) {
        if (request->method != "POST") {
            send_all(fd, refusal({405, "POST only"}));
            return;
        }
        send_all(fd, invoke(*request, body));
    } else if (page) {
        send_all(fd, asset(*request, credential == Credential::query));
    } else {
        send_all(fd, refusal({404, "no such path"}));
    }
}

std::string Bridge::refusal(const Refusal& r) { return json_response(r.status, Json{{"error", r.reason}}); }

// A page load that brought the token in its query leaves it as a cookie for
// the page's scripts, styles and calls, which cannot carry it themselves.
std::string Bridge::asset(const Request& request, bool set_cookie) const {
    auto served = context::resolve_asset(assets_, request.path);
    if (!served) return refusal({404, "no such path"});
    std::string_view body(reinterpret_cast<const char*>(served->bytes.data()), served->bytes.size());
    const std::string cookie = set_cookie ? fmt::format("Set-Cookie: {}\r\n", token_cookie(token_)) : "";
    return response(200, served->content_type, body, cookie);
}

// Runs one command on the main loop and waits for its answer.
std::expected<CommandResult, Refusal> Bridge::call(std::string name, context::Payload args) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    // Only the posted work, then its answer, holds the promise: whatever the loop
    // drops once it has ended breaks it, and the caller hears at once that the
    // backend is stopping instead of waiting out the timeout.
    loop_.post(
        [this, name = std::move(name), args = std::move(args), promise = std::move(promise)]() mutable {
            dispatcher_.dispatch(std::move(name), std::move(args), context::Caller{},
                                 [promise](CommandResult r) { promise->set_value(std::move(r)); });
        });
    if (answer.wait_for(kCommandTimeout) != std::future_status::ready)
        return std::unexpected(Refusal{504, "the command did not answer in time"});
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(Refusal{503, "the backend is stopping"});
    }
}

std::string Bridge::ipc(std::string_view body) {
    if (!nested_within(body, kMaxBodyDepth)) return refusal({400, "the body is nested too deeply"});
    auto message = context::parse_message(body);
    if (!message) return json_response(400, Json{{"error", message.error()}});
    auto result = call(std::move(message->command), std::move(message->args));
    if (!result) return refusal(result.error());
    return response(200, "application/json", ipc_answer(*result));
}

// The page's loopback transport: the name in the path, the arguments as the body.
std::string Bridge::invoke(const Request& request, std::string_view body) {
    auto name = percent_decode(std::string_view(request.path).substr(std::string_view("/invoke/").size()));
    if (!name || name->empty()) return refusal({400, "malformed command name"});
    context::Payload args;
    auto type = request.headers.find("content-type");
    if (type != request.headers.end() && type->second.starts_with("application/octet-stream")) {
        args = context::RawBytes(body.begin(), body.end());
    } else {
        if (!nested_within(body, kMaxBodyDepth)) return refusal({400, "the body is nested too deeply"});
        auto value = body.empty() ? commons::error::Result<context::Value>(context::Value::object())
                                  : commons::json::parse(body);
        if (!value) return refusal({400, "the body is not JSON"});
        args = std::move(*value);
    }
    auto result = call(std::move(*name), std::move(args));
    if (!result) return refusal(result.error());
    return response(200, "application/json", context::envelope_text(*result));
}

void Bridge::stream_events(int fd, bool named, const std::atomic<bool>& stopping) {
    auto subscriber = feed_.subscribe();
    struct Leave {
        EventFeed& feed;
        std::shared_ptr<EventFeed::Subscriber> s;
        ~Leave() { feed.unsubscribe(s); }
    } leave{feed_, subscriber};
    // Subscribed before the head goes out: a client that has the head gets every later event.
    if (!send_all(fd, sse_head())) return;
    auto quiet_since = Clock::now();
    while (!stopping) {
        std::deque<std::pair<std::string, std::string>> batch;
        {
            std::unique_lock lock(subscriber->mutex);
            subscriber->ready.wait_for(lock, kPeerCheck,
                                       [&] { return subscriber->closed || !subscriber->queue.empty(); });
            if (subscriber->closed && subscriber->queue.empty()) return;
            batch.swap(subscriber->queue);
        }
        // A reader that went away gives its place back now, not at the next failed write.
        if (peer_gone(fd)) return;
        if (batch.empty() && Clock::now() - quiet_since < kKeepAlive) continue;
        quiet_since = Clock::now();
        std::string text;
        for (const auto& [event, payload] : batch)
            text += named ? sse_named(event, payload) : sse_message(event, payload);
        // The comment finds a reader that went away while nothing happened.
        if (text.empty()) text = ": keep-alive\n\n";
        if (!send_all(fd, text)) return;
    }
}

}  // namespace qnly::bridge
