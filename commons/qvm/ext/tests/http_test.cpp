/*
 * Drives the HTTP client and the script-facing http functions over real loopback sockets and
 * checks what goes over the wire, what the caller gets back and what is logged. A small in-process
 * server runs on its own thread and shares its record of requests with the test thread under a
 * mutex. The client tests call the exchange directly with time and size limits; the call tests run
 * script source in a World and read the outcome as a callback from its receiver. The test that
 * ends a running exchange first waits for the server's record to show the request.
 */
#include "commons/qvm/ext/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/qvm/ext/tests/fixture.hpp"

namespace commons::qvm::ext::testing {
namespace {

using namespace std::chrono_literals;
using commons::logger::Capture;
using commons::logger::Level;
namespace http = commons::qvm::ext::http;
namespace cb = commons::logic::callback;

// A loopback server answering each connection with the next canned reply
// (an empty one: hold the connection open and say nothing until the client
// drops it), keeping what each request sent.
class Server {
  public:
    explicit Server(std::vector<std::string> replies) : replies_(std::move(replies)) {
        // The port in `a` stays 0, so bind picks a free one and getsockname reads it back for
        // url(). Tests can therefore run side by side without agreeing on ports.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, in the constructor body: by then the socket is listening and the members
        // declared after thread_ are initialized, so serve() may use all of them. A client that
        // connects before the first accept waits in the listen backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        // Set before the join, since a held connection leaves its loop only on this flag or when
        // the client closes. The shutdown of the listening socket is what wakes an accept still
        // waiting for a connection that never came.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        // Returns a copy made under the lock, so the caller can look through it while the server
        // thread goes on appending.
        std::lock_guard g(mutex_);
        return requests_;
    }
    // True once `n` requests have arrived within the limit.
    bool wait_requests(std::size_t n, std::chrono::seconds limit) {
        std::unique_lock g(mutex_);
        // The predicate is checked before the first wait, so a request that arrived before this
        // call counts too and no notification can be missed.
        return changed_.wait_for(g, limit, [&] { return requests_.size() >= n; });
    }
    // True once the client has closed a held connection within the limit.
    bool wait_dropped(std::chrono::seconds limit) {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, limit, [&] { return dropped_ > 0; });
    }

  private:
    void serve() {
        // One connection per reply, in order, and the thread ends after the last one. A test must
        // list as many replies as the client will open connections, redirects included.
        for (const auto& reply : replies_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string got;
            char buf[4096];
            // Head, then as many body bytes as Content-Length says.
            for (;;) {
                const auto head_end = got.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::size_t length = 0;
                    // Only a match before the blank line counts, so body text that looks like the
                    // header is ignored. The 16 is the length of "Content-Length: ". With the head
                    // ending at 100 and a length of 7, reading stops once 111 bytes are in. The
                    // match is case-sensitive; without one the length stays 0 and the request ends
                    // with its head.
                    if (auto at = got.find("Content-Length: "); at != std::string::npos && at < head_end)
                        length = std::stoul(got.substr(at + 16));
                    if (got.size() >= head_end + 4 + length) break;
                }
                const auto n = ::recv(c, buf, sizeof buf, 0);
                // A client that closes early ends the read as well, and what had arrived by then
                // is still recorded as a request.
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            {
                // Recorded before the reply goes out, so a client that already has its response
                // finds its own request in requests().
                std::lock_guard g(mutex_);
                requests_.push_back(got);
            }
            changed_.notify_all();
            if (reply.empty()) {
                while (!stop_) {
                    // The 50 ms poll keeps the loop coming back to stop_; a plain recv here would
                    // block the destructor's join for as long as the client stayed connected.
                    pollfd p{c, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0) continue;
                    // Zero or an error means the client has gone. Further bytes from it are read
                    // and thrown away, and the connection stays held.
                    if (::recv(c, buf, sizeof buf, 0) <= 0) {
                        {
                            std::lock_guard g(mutex_);
                            ++dropped_;
                        }
                        changed_.notify_all();
                        break;
                    }
                }
            } else {
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    std::vector<std::string> replies_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Atomic because the server thread reads it without taking mutex_.
    std::atomic<bool> stop_{false};
    // Guards requests_ and dropped_; changed_ is notified after either of them grows.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    int dropped_ = 0;
};

// `head` is the status line without the protocol, optionally followed by more header lines, and
// has no line break at its end. The length is computed from the body, so reply("200 OK", "hi")
// announces 2. "Connection: close" matches the server, which handles a single request per
// connection.
std::string reply(const std::string& head, const std::string& body) {
    return "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// For exchanges meant to fail: a stalled server ends them soon.
http::ClientLimits quick() {
    http::ClientLimits l;
    l.connect = 500ms;
    l.exchange = 700ms;
    // Half the size of the 2048-byte body that the failure test serves, so that reply must break
    // the bound.
    l.max_body = 1024;
    return l;
}

// For exchanges meant to succeed: a busy machine may take its time, and only
// a hang runs into these.
http::ClientLimits patient() {
    // Leaves the connect and exchange times at the defaults of ClientLimits and narrows only the
    // body size.
    http::ClientLimits l;
    l.max_body = 1024;
    return l;
}

// One exchange checked from both ends: first the response after decoding and header clean-up, then
// the raw bytes the server received.
TEST(HttpClient, RequestAsSentAndResponseAsTheScriptSeesIt) {
    Server server({reply(
        "201 Created\r\nX-Dup: first\r\nContent-Type: text/plain; charset=ISO-8859-2\r\nX-Dup: second\r\n"
        "X-Bin: caf\xe9",
        "\xb1\xbf")});
    const auto r = http::execute_http_request({"PATCH",
                                               server.url("/a/b?q=1"),
                                               "{\"x\":1}",
                                               {{"X-Token", "t"}, {"Content-Type", "application/json"}}},
                                              patient());
    EXPECT_EQ(r.status, 201);
    // The two bytes b1 bf are read as ISO-8859-2 and come out as four bytes of UTF-8, while the
    // content-length header below still gives the 2 that were sent.
    EXPECT_EQ(r.body, "\xc4\x85\xc5\xbc");  // "ąż"
    // Repeated names stay in their order; values outside visible ASCII give "".
    EXPECT_EQ(r.headers, (http::HeaderList{{"x-dup", "first"},
                                           {"x-dup", "second"},
                                           {"content-type", "text/plain; charset=ISO-8859-2"},
                                           {"x-bin", ""},
                                           {"content-length", "2"},
                                           {"connection", "close"}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_TRUE(sent.starts_with("PATCH /a/b?q=1 HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nX-Token: t\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Host: 127.0.0.1:"), std::string::npos) << sent;
    // The body {"x":1} is 7 bytes long; the client adds this header itself, as the request does
    // not set it.
    EXPECT_NE(sent.find("\r\nContent-Length: 7\r\n"), std::string::npos) << sent;
    EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"x\":1}")) << sent;
}

TEST(HttpClient, BodyDecoding) {
    struct Case {
        const char* what;
        std::string body;
        std::string content_type;
        std::string expected;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: "\xffb"
    // would be one escape instead of a byte and a letter. The BOM case passes its length of 4,
    // since the text ends in a zero byte that a plain C string would lose. There ff fe marks
    // UTF-16 little-endian and outweighs the declared charset.
    const Case cases[] = {
        {"no charset: UTF-8", "\xc5\xbc", "text/plain", "\xc5\xbc"},
        {"malformed UTF-8",
         "a\xff"
         "b",
         "text/plain; charset=utf-8",
         "a\xef\xbf\xbd"
         "b"},
        {"unknown charset: UTF-8", "\xc5\xbc", "text/plain; charset=no-such", "\xc5\xbc"},
        {"quoted charset", "\xe9", "text/html; charset=\"windows-1252\"", "\xc3\xa9"},
        {"a BOM decides",
         std::string("\xff\xfe"
                     "a\0",
                     4),
         "text/plain; charset=iso-8859-1", "a"},
        {"UTF-8 BOM dropped", "\xef\xbb\xbfok", "", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http::decode_body(c.body, c.content_type), c.expected);
    }
}

// Whatever goes wrong, the caller sees one shape: status 0, an empty body, no headers and a single
// logged error with a fixed prefix.
TEST(HttpClient, FailuresAnswerLikeASendError) {
    // A port nobody listens on.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Binding to port 0 yields a free port number; once the socket is closed, nothing accepts
    // there and a connection is refused.
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

    Server stalled({""});
    Server big({reply("200 OK", std::string(2048, 'x'))});
    // Two replies for two connections: with max_redirects at 1 the first 302 is followed, and the
    // second one exceeds the limit.
    Server loop({reply("302 Found\r\nLocation: /again", ""), reply("302 Found\r\nLocation: /again", "")});
    struct Case {
        const char* what;
        std::string url;
        http::ClientLimits limits;
    };
    auto no_redirects = quick();
    no_redirects.max_redirects = 1;
    const Case cases[] = {
        {"refused port", refused, quick()},
        {"stalled server", stalled.url("/"), quick()},
        {"body over the bound", big.url("/"), quick()},
        {"too many redirects", loop.url("/"), no_redirects},
        {"another scheme", "ftp://127.0.0.1/x", quick()},
        {"a web socket", "ws://127.0.0.1:1/", quick()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case, so the single message expected below belongs to this
        // exchange alone.
        commons::logger::Capture capture(commons::logger::Level::Error);
        // The bounds end each one; a hang is the entry's time-out.
        const auto r = http::execute_http_request({"GET", c.url, "", {}}, c.limits);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.body, "");
        EXPECT_TRUE(r.headers.empty());
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with("http_call: send error ")) << messages[0];
    }
}

TEST(HttpClient, RedirectsAreFollowed) {
    Server server({reply("301 Moved\r\nLocation: /next", ""), reply("200 OK", "done")});
    const auto r =
        http::execute_http_request({"GET", server.url("/first"), "", {{"Authorization", "a"}}}, patient());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "done");
    const auto requests = server.requests();
    // The redirect opens a second connection, as the first reply closed its own, so the server
    // holds both requests in order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].starts_with("GET /next HTTP/1.1\r\n"));
    EXPECT_NE(requests[1].find("Authorization: a"), std::string::npos) << "same host keeps it";
}

TEST(HttpCall, TheResponseArrivesAsACallback) {
    Server server({reply("200 OK\r\nX-A: 1\r\nX-A: 2", "hi")});
    World w;
    w.http_limits = patient();
    Capture capture(Level::Error);
    EXPECT_EQ(w.run("r = http::client()\nhttp::set_method(r, \"POST\")\nhttp::set_body(r, \"b\")\n"
                    "http::set_header(r, \"X-K\", \"v\")\nhttp::call(r, \"" +
                    server.url("/p") + "\")\n"),
              0);
    // The script returns as soon as the call is taken, and the exchange runs on its own. Waiting
    // for idle first means the callback is due by the time it is read.
    http::wait_idle();
    auto action = w.receiver->recv_for(30s);
    ASSERT_TRUE(action);
    auto& callback = std::get<cb::Schedule>(*action).callback;
    ASSERT_TRUE(callback.invocation);
    EXPECT_EQ(callback.invocation->function_id,
              qulang::vm::VirtualMachine::calculate_function_id("http::on_response"));
    ASSERT_EQ(callback.invocation->args.size(), 3u);
    EXPECT_EQ(value_as_int(callback.invocation->args[0].get()), 200);
    // The body is rebuilt from pointer and length, so the comparison does not depend on a
    // terminating zero.
    std::uint32_t n = 0;
    const char* body = value_as_string(callback.invocation->args[1].get(), &n);
    EXPECT_EQ(std::string(body, n), "hi") << value_is_string(callback.invocation->args[1].get()) << " " << n;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /p HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("\r\nX-K: v\r\n"), std::string::npos);
    EXPECT_TRUE(capture.entries().empty());
}

// At exit an exchange in flight must not hold the process for its whole bound.
TEST(HttpCall, ShutdownEndsAnExchangeInFlightWithoutAnAnswer) {
    Server stalled({""});
    World w;
    // With quick() the 700 ms bound would end the exchange by itself, and the test could pass
    // without shutdown doing anything.
    w.http_limits = patient();
    EXPECT_EQ(w.run("http::call(http::client(), \"" + stalled.url("/held") + "\")\n"), 0);
    // Shutdown must meet an exchange that is really under way; without this wait it could run
    // before the request was sent.
    ASSERT_TRUE(stalled.wait_requests(1, 30s));
    // Run on another thread so that the wait below can report a shutdown that does not return in
    // time.
    auto ended = std::async(std::launch::async, [] { http::shutdown(); });
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "shutdown waits for the exchange";
    EXPECT_TRUE(stalled.wait_dropped(30s));
    EXPECT_FALSE(w.receiver->try_recv()) << "an ended exchange is not answered";
    // A marker left behind would stand for a callback that never arrives.
    EXPECT_FALSE(w.state.contains(commons::logic::state::StateKey::PendingCallback()));

    // The next call starts the pool again.
    Server after({reply("200 OK", "again")});
    EXPECT_EQ(w.run("http::call(http::client(), \"" + after.url("/") + "\")\n"), 0);
    auto action = w.receiver->recv_for(30s);
    ASSERT_TRUE(action);
    auto& callback = std::get<cb::Schedule>(*action).callback;
    ASSERT_TRUE(callback.invocation);
    EXPECT_EQ(value_as_int(callback.invocation->args[0].get()), 200);
}

// Calls the scheduling step directly, without any network, to check the pending marker against the
// id of the callback that was sent.
TEST(HttpCall, TheTaskMarksTheCallbackBeforeSendingIt) {
    auto map = std::make_shared<commons::logic::state::StateMap>();
    auto [tx, rx] = commons::concurrency::unbounded_channel<cb::CallbackExecutionAction>();
    http::Response response;
    response.status = 204;
    response.headers = {{"x-a", "1"}, {"x-a", "2"}};
    http::schedule_callback(tx, "b1", map, response);
    auto action = rx.try_recv();
    ASSERT_TRUE(action);
    const auto id = std::get<cb::Schedule>(*action).callback.id;
    EXPECT_EQ(map->get(commons::logic::state::StateKey::PendingCallback()),
              VariableValue(Number::Int(static_cast<std::int64_t>(id))));
    // Nobody listening: the marker goes again, so callback::set is not blocked.
    { auto gone = std::move(rx); }
    http::schedule_callback(tx, "b1", map, response);
    EXPECT_FALSE(map->contains(commons::logic::state::StateKey::PendingCallback()));
    // A block whose map is gone still gets nothing written.
    std::weak_ptr<commons::logic::state::StateMap> gone;
    // The weak pointer is empty, so there is no map to mark; the call only has to return without
    // touching one.
    http::schedule_callback(tx, "b1", gone, response);
}

// These calls are turned down while the script runs: the run ends with code 313 and exactly one
// error is logged, so no server is needed.
TEST(HttpCall, Refusals) {
    struct Case {
        std::string source;
        const char* message;
    };
    const Case cases[] = {
        {"http::call(http::client(), 1)", "http_call: incorrect argument type"},
        {"http::call(http::client(), \"not a url\")", "http_call: invalid url: not a url"},
        {"http::call(http::client(), \"http://\")", "http_call: invalid url: http://"},
        {"r = http::client()\nhttp::set_method(r, \"GE T\")\nhttp::call(r, \"http://127.0.0.1/\")",
         "http_call: invalid method: GE T"},
        {"http::call(1, \"http://127.0.0.1/\")", "http_call: the first argument must be an http request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        World w;
        Capture capture(Level::Error);
        EXPECT_EQ(w.run(c.source + "\n"), 313);
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
    }
    // Other schemes are URLs: the call is taken and fails in its task.
    EXPECT_TRUE(http::is_absolute_url("mailto:someone@example.org"));
    // A URL scheme must begin with a letter, so a leading digit makes this no absolute URL.
    EXPECT_FALSE(http::is_absolute_url("1http://x"));
}

}  // namespace
}  // namespace commons::qvm::ext::testing
