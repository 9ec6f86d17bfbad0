// One io_context on one thread serves every connection, so connection objects
// need no locks of their own; State::mutex guards what tests read and script.
#include "testkit/fake_server/fake_server.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include "commons/text/ascii.hpp"

namespace testkit::fake_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using commons::error::fail;
using commons::error::Result;

namespace {

// Builds the key shared by enqueue(), on() and choose(), for example "GET /status". The match is
// exact, so the method's case matters and the path must carry no query string.
std::string route_key(std::string_view method, std::string_view path) {
    return fmt::format("{} {}", method, path);
}

// What stop() must be able to close: HTTP connections and WebSocket sessions.
class Closable {
  public:
    virtual ~Closable() = default;
    virtual void close() = 0;
};

}  // namespace

// Everything the server thread and the tests share. FakeServer holds it by shared_ptr until the
// thread has been joined, which is why the thread and the connections may use plain pointers and
// references to it.
struct FakeServer::State : std::enable_shared_from_this<FakeServer::State> {
    ssl::context ctx{ssl::context::tls_server};
    asio::io_context ioc;
    // Built from ioc, so it must stay declared after it.
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    // Written before the thread starts and constant afterwards, so port() and url() read it
    // without the lock.
    std::uint16_t port = 0;

    // Server thread only.
    bool stopping = false;
    // Weak, because a connection is kept alive by the handlers of its own pending operations. Once
    // no operation is pending, it goes away by itself and its entry here expires.
    std::vector<std::weak_ptr<Closable>> connections;

    mutable std::mutex mutex;  // guards everything below
    // One condition variable serves the different waits, so each waiter passes a predicate and is
    // woken for changes that don't concern it.
    mutable std::condition_variable changed;
    std::map<std::string, std::deque<Reply>> queues;
    std::map<std::string, Handler> handlers;
    Reply fallback = Reply::text(404, "no route");
    Handler fallback_handler;
    std::vector<RecordedRequest> recorded;
    std::size_t handshake_failures = 0;
    std::size_t accepted = 0;
    // Makes a second stop() return early. It is separate from stopping, which belongs to the
    // server thread and is read there without the lock.
    bool stopped = false;
    std::map<std::string, std::deque<WsAnswer>> ws_queues;
    std::map<std::string, WsHandler> ws_handlers;
    std::vector<std::shared_ptr<WsSession>> ws_sessions;

    // A path counts as a WebSocket route as soon as it has an entry in either map, even when its
    // queue has been used up. Entries are not removed, so the answer still holds when
    // choose_websocket() takes the lock again.
    bool is_websocket_route(const std::string& path) {
        std::lock_guard lock(mutex);
        return ws_queues.contains(path) || ws_handlers.contains(path);
    }

    // Records the upgrade request, then picks the answer: the next queued one, else the path's
    // handler, else a 404 refusal. With one queued answer and no handler, the first client gets
    // that answer and the second gets the 404.
    WsAnswer choose_websocket(const RecordedRequest& request) {
        WsHandler handler;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            changed.notify_all();
            auto path = request.path();
            if (auto q = ws_queues.find(path); q != ws_queues.end() && !q->second.empty()) {
                WsAnswer answer = std::move(q->second.front());
                q->second.pop_front();
                return answer;
            }
            auto h = ws_handlers.find(path);
            if (h == ws_handlers.end()) return WsAnswer::refuse(404, "no route");
            // Copied so that it can run after the lock is released. A handler that calls back into
            // the server, say to enqueue another answer, would otherwise deadlock on this
            // non-recursive mutex.
            handler = h->second;
        }
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return WsAnswer::refuse(500, std::string("handler failed: ") + e.what());
        } catch (...) {
            return WsAnswer::refuse(500, "handler failed");
        }
    }

    void track(const std::shared_ptr<Closable>& closable) {
        // Drops the entries of connections that are already gone, so that the list doesn't grow
        // with the number of connections served.
        std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(closable);
    }

    // Picks the reply for a plain HTTP request in a fixed order: queued reply, route handler,
    // fallback handler, fallback reply. The request is recorded first, so a test that has seen the
    // reply also finds the request in requests().
    Reply choose(const RecordedRequest& request) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            changed.notify_all();
            auto key = route_key(request.method, request.path());
            if (auto q = queues.find(key); q != queues.end() && !q->second.empty()) {
                // A queued reply is used once. With two queued replies and a handler on the same
                // route, the third request is the first to reach the handler.
                Reply reply = std::move(q->second.front());
                q->second.pop_front();
                return reply;
            }
            if (auto h = handlers.find(key); h != handlers.end()) {
                handler = h->second;
            } else if (fallback_handler) {
                handler = fallback_handler;
            } else {
                return fallback;
            }
        }
        // A throwing test handler must not take the server thread down.
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return Reply::text(500, std::string("handler failed: ") + e.what());
        } catch (...) {
            return Reply::text(500, "handler failed");
        }
    }

    void note_handshake_failure() {
        std::lock_guard lock(mutex);
        ++handshake_failures;
        changed.notify_all();
    }

    void accept();
    void close_all();
};

// State of one WebSocket session, shared by the WsSession that tests hold and the WsConnection on
// the server thread. It has its own mutex, and it outlives the connection for as long as a test
// keeps the session, so the frames can still be read after the end.
struct WsSession::Impl {
    RecordedRequest request;
    // Set before the session is handed out; posts one step to the server's thread.
    std::function<void(WsStep)> perform;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<WsFrame> frames;
    bool ended = false;

    void add(WsFrame frame) {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
        changed.notify_all();
    }

    // Records the peer's answer to a close that the server began. If the last frame is already a
    // Close, the control callback has recorded it and a second entry would spoil the tests' frame
    // counts.
    void add_close_reply(WsFrame frame) {
        std::lock_guard lock(mutex);
        if (frames.empty() || frames.back().kind != WsFrame::Kind::Close) frames.push_back(std::move(frame));
        changed.notify_all();
    }

    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
};

namespace {

struct WsShared;
void open_websocket(FakeServer::State& state, beast::ssl_stream<beast::tcp_stream> stream,
                    http::request<http::string_body> request, RecordedRequest recorded, WsAnswer answer);

// One TLS connection speaking HTTP/1.1: handshake, then a loop of read, choose a reply and send
// it. Each asynchronous step captures shared_from_this(), so the object lives as long as an
// operation is pending and must be created through make_shared. When a handler returns without
// starting another step, the last reference goes and the socket closes with it.
class Connection : public Closable, public std::enable_shared_from_this<Connection> {
  public:
    Connection(FakeServer::State& state, tcp::socket socket)
        : state_(state), stream_(std::move(socket), state.ctx), timer_(state.ioc) {}

    void start() {
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->state_.note_handshake_failure();
                return;
            }
            // The certificate is known once the handshake is done and stays the same for the
            // connection, so it is read once and copied into each recorded request.
            self->common_name_ = self->peer_common_name();
            self->read();
        });
    }

    void close() override {
        // After an upgrade the stream has been moved into the WsConnection, which is tracked
        // separately, so there is nothing left to close here.
        if (upgraded_) return;
        beast::error_code ec;
        // Cancelling the timer ends a delayed or trickled reply. The pending wait would otherwise
        // keep this object alive, and the io_context running, until the time ran out.
        timer_.cancel();
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream_).socket().close(ec);
    }

  private:
    std::string peer_common_name() {
        // A borrowed pointer that must not be freed. It is null when the client sent no
        // certificate, and the name is then empty.
        X509* cert = SSL_get0_peer_certificate(stream_.native_handle());
        if (cert == nullptr) return {};
        char buf[256] = {};
        // Returns the length without the terminating null, or a negative number when the subject
        // has no common name. A name is cut at 255 bytes, since the buffer also holds the null.
        int len = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
        return len > 0 ? std::string(buf, static_cast<std::size_t>(len)) : std::string();
    }

    void read() {
        request_ = {};
        // A Beast parser handles a single message, so each request gets a new one. buffer_ is
        // kept, because it may already hold the first bytes of the next request.
        parser_.emplace();
        // 64 * 1024 * 1024 is 67,108,864 bytes. Beast's own default for requests is 1 MiB, which
        // would turn larger uploads into read errors.
        parser_->body_limit(64 * 1024 * 1024);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             self->request_ = self->parser_->release();
                             self->on_request();
                         });
    }

    void on_request() {
        RecordedRequest recorded;
        recorded.method = std::string(request_.method_string());
        recorded.target = std::string(request_.target());
        for (const auto& field : request_) recorded.headers.emplace_back(field.name_string(), field.value());
        recorded.body = request_.body();
        recorded.client_common_name = common_name_;
        // Taken now because an upgrade moves request_ away, and after_response() needs it to
        // choose between another read and a close.
        keep_alive_ = request_.keep_alive();
        // Both conditions are needed: an upgrade request to a path without a WebSocket entry, or a
        // plain request to a path that has one, goes through the HTTP routes.
        if (websocket::is_upgrade(request_) && state_.is_websocket_route(recorded.path())) {
            on_upgrade(std::move(recorded));
            return;
        }
        reply_ = state_.choose(recorded);
        respond();
    }

    void on_upgrade(RecordedRequest recorded) {
        WsAnswer answer = state_.choose_websocket(recorded);
        if (state_.stopping) return;
        switch (answer.mode) {
            case WsAnswer::Mode::Stall: hold(); return;
            case WsAnswer::Mode::Refuse:
                reply_ = Reply::text(answer.status, std::move(answer.body));
                // The refusal is the last thing sent here: after_response() closes the connection
                // instead of waiting for another request.
                keep_alive_ = false;
                respond();
                return;
            case WsAnswer::Mode::Accept:
                // Set before the stream is moved out, so that a later close() doesn't touch the
                // moved-from stream.
                upgraded_ = true;
                open_websocket(state_, std::move(stream_), std::move(request_), std::move(recorded),
                               std::move(answer));
                return;
        }
    }

    // Applies the reply's delay before sending it. Drop and Stall ignore the delay, so a Drop with
    // a 200 ms delay still closes at once, while a normal reply waits the 200 ms.
    void respond() {
        if (state_.stopping) return;
        if (reply_.delay.count() > 0 && reply_.mode != Reply::Mode::Drop &&
            reply_.mode != Reply::Mode::Stall) {
            timer_.expires_after(std::exchange(reply_.delay, std::chrono::milliseconds{0}));
            timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
                // Checked as well as the error, because a wait that had already expired when
                // close() cancelled it still reports success.
                if (!ec && !self->state_.stopping) self->send_reply();
            });
            return;
        }
        send_reply();
    }

    void send_reply() {
        switch (reply_.mode) {
            case Reply::Mode::Drop: close(); return;
            case Reply::Mode::Stall: hold(); return;
            case Reply::Mode::StallAfterBytes: {
                auto head = head_text();
                // The head announces the whole body, but just the first part follows. With a
                // 10-byte body and stall_after 4, the client is told 10, gets 4 and waits for the
                // other 6. A stall_after of 50 is cut to 10, so the whole body goes out before the
                // stall.
                out_ = head + reply_.body.substr(0, std::min(reply_.stall_after, reply_.body.size()));
                asio::async_write(stream_, asio::buffer(out_),
                                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                      if (!ec) self->hold();
                                  });
                return;
            }
            case Reply::Mode::Respond:
                if (reply_.trickle_piece > 0) {
                    // The head goes out by itself and trickle() sends the body. out_ is a member
                    // because asio doesn't copy the buffer: it must stay unchanged until the write
                    // completes.
                    out_ = head_text();
                    sent_ = 0;
                    asio::async_write(stream_, asio::buffer(out_),
                                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                          if (!ec) self->trickle();
                                      });
                } else {
                    out_ = head_text() + reply_.body;
                    asio::async_write(stream_, asio::buffer(out_),
                                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                          if (!ec) self->after_response();
                                      });
                }
                return;
        }
    }

    // Sends the body in pieces, with a pause before each one, the first included. A 10-byte body
    // with trickle_piece 4 goes out as 4, 4 and 2 bytes while sent_ moves through 4, 8 and 10; the
    // next call then finishes the response. An empty body finishes at once.
    void trickle() {
        if (sent_ >= reply_.body.size()) {
            after_response();
            return;
        }
        timer_.expires_after(reply_.trickle_pause);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->state_.stopping) return;
            std::size_t n = std::min(self->reply_.trickle_piece, self->reply_.body.size() - self->sent_);
            self->out_ = self->reply_.body.substr(self->sent_, n);
            self->sent_ += n;
            asio::async_write(self->stream_, asio::buffer(self->out_),
                              [self](beast::error_code wec, std::size_t) {
                                  if (!wec) self->trickle();
                              });
        });
    }

    void after_response() {
        if (keep_alive_ && !state_.stopping) {
            read();
        } else {
            close();
        }
    }

    // Keeps the connection open without answering until the peer or stop() closes it.
    void hold() {
        // Keeps reading and throws the bytes away. The pending read holds the connection open and
        // also reports when the peer leaves; its error ends the loop and lets go of the object.
        stream_.async_read_some(asio::buffer(sink_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec && !self->state_.stopping) self->hold();
                                });
    }

    // Builds the status line and headers. Reply::text(404, "no route") gives "HTTP/1.1 404 Not
    // Found", its Content-Type and a computed "Content-Length: 8". A length set by the test is
    // sent as it stands, even if it doesn't match the body.
    std::string head_text() const {
        auto status = http::int_to_status(reply_.status);
        std::string head =
            fmt::format("HTTP/1.1 {} {}\r\n", reply_.status, std::string_view(http::obsolete_reason(status)));
        // A reply that frames its own body (chunks) announces no length.
        bool has_length = false;
        for (const auto& [name, value] : reply_.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
            if (commons::text::ascii_iequals(name, "Content-Length") ||
                commons::text::ascii_iequals(name, "Transfer-Encoding"))
                has_length = true;
        }
        if (!has_length) head += fmt::format("Content-Length: {}\r\n", reply_.body.size());
        head += "\r\n";
        return head;
    }

    FakeServer::State& state_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::request<http::string_body> request_;
    std::string common_name_;
    bool keep_alive_ = false;
    bool upgraded_ = false;  // the stream now belongs to a WebSocket session
    Reply reply_;
    std::string out_;
    std::size_t sent_ = 0;
    std::array<char, 512> sink_{};
};

// Owns the stream after an accepted upgrade: one read loop recording what the
// client sends, one queue of outgoing steps written one at a time.
class WsConnection : public Closable, public std::enable_shared_from_this<WsConnection> {
  public:
    WsConnection(FakeServer::State& state, beast::ssl_stream<beast::tcp_stream> stream,
                 std::shared_ptr<WsSession::Impl> shared)
        : state_(state), ws_(std::move(stream)), timer_(state.ioc), shared_(std::move(shared)) {}

    void start(http::request<http::string_body> request, WsAnswer answer) {
        // No keep-alive pings of our own: tests count every frame the client sees.
        ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
        ws_.read_message_max(64 * 1024 * 1024);
        // Beast calls this while a read is in progress, for control frames that async_read()
        // doesn't return. It captures a plain this because ws_ owns the callback; a shared_ptr
        // would form a cycle and the connection would never be freed.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            WsFrame frame;
            frame.data = std::string(payload);
            switch (kind) {
                case websocket::frame_type::ping: frame.kind = WsFrame::Kind::Ping; break;
                case websocket::frame_type::pong: frame.kind = WsFrame::Kind::Pong; break;
                case websocket::frame_type::close:
                    frame.kind = WsFrame::Kind::Close;
                    // The payload of a close frame arrives here as its reason text alone, so the
                    // code has to be fetched from the stream.
                    frame.close_code = ws_.reason().code;
                    break;
            }
            shared_->add(std::move(frame));
        });
        // Stored before the accept starts, because run_script() reads it from the member as soon
        // as the handshake succeeds.
        script_ = std::move(answer.script);
        ws_.async_accept(
            request, [self = shared_from_this(), on_open = std::move(answer.on_open)](beast::error_code ec) {
                if (ec || self->state_.stopping) {
                    self->finish();
                    return;
                }
                auto session = std::make_shared<WsSession>(self->shared_);
                {
                    // The session is published before on_open runs and before the first read, so a
                    // test woken by wait_for_websocket_sessions() can already use it. The lock is
                    // released before the callback, which may therefore call the server's own
                    // methods.
                    std::lock_guard lock(self->state_.mutex);
                    self->state_.ws_sessions.push_back(session);
                    self->state_.changed.notify_all();
                }
                if (on_open) {
                    try {
                        on_open(session);
                    } catch (...) {
                        // A throwing test callback must not take the server thread down.
                    }
                }
                self->read();
                self->run_script(0);
            });
    }

    // Entry point for steps from the script and from WsSession, both on the server thread. Drop
    // takes effect at once, ahead of steps still waiting in outgoing_; the others join the queue,
    // and a write is started if none is running. After the end, steps are ignored.
    void perform(WsStep step) {
        if (finished_) return;
        if (step.kind == WsStep::Kind::Drop) {
            close();
            return;
        }
        outgoing_.push_back(std::move(step));
        if (!writing_) write_next();
    }

    // Cuts the TCP connection without a WebSocket close frame. Pending reads and writes fail as a
    // result, and finish() wakes the tests waiting in wait_ended().
    void close() override {
        beast::error_code ec;
        timer_.cancel();
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
        finish();
    }

  private:
    // Several paths lead here, such as a failed read followed by close_all(), so the flag makes
    // the calls after the first do nothing.
    void finish() {
        if (finished_) return;
        finished_ = true;
        shared_->end();
    }

    void read() {
        // async_read() completes with a whole message, so a message that the client split into
        // fragments is recorded as one frame. A normal close by the peer also arrives as an error
        // and ends the loop.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            WsFrame frame;
            frame.kind = self->ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
            frame.data = beast::buffers_to_string(self->buffer_.data());
            // Without this, the next message would be appended to the old one and both would be
            // recorded together.
            self->buffer_.consume(self->buffer_.size());
            self->shared_->add(std::move(frame));
            self->read();
        });
    }

    // Runs the script one step at a time. Each delay counts from the moment the step before was
    // handed to perform(), not from the opening: delays of 100 ms and 50 ms act at about 100 ms
    // and 150 ms. It doesn't wait for the earlier write to finish.
    void run_script(std::size_t index) {
        if (index >= script_.size() || finished_) return;
        timer_.expires_after(script_[index].delay);
        timer_.async_wait([self = shared_from_this(), index](beast::error_code ec) {
            if (ec || self->state_.stopping) return;
            self->perform(self->script_[index]);
            self->run_script(index + 1);
        });
    }

    // Takes the next step off the queue and writes it. Beast allows one write at a time on a
    // stream, so writing_ stays true until the queue is empty and the completion handler starts
    // the step that follows.
    void write_next() {
        if (outgoing_.empty() || finished_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        // Moved into a member because the write refers to its data until it completes.
        current_ = std::move(outgoing_.front());
        outgoing_.pop_front();
        // The trailing pack lets one handler serve both message writes, which also report a byte
        // count, and pings, which don't.
        auto done = [self = shared_from_this()](beast::error_code ec, auto&&...) {
            if (ec) {
                self->writing_ = false;
                return;
            }
            self->write_next();
        };
        switch (current_.kind) {
            case WsStep::Kind::Text:
                ws_.text(true);
                ws_.async_write(asio::buffer(current_.data), done);
                return;
            case WsStep::Kind::Binary:
                ws_.binary(true);
                ws_.async_write(asio::buffer(current_.data), done);
                return;
            case WsStep::Kind::Ping: ws_.async_ping(websocket::ping_data(current_.data), done); return;
            case WsStep::Kind::Close:
                // The peer's reply ends our close, not a read, so the control callback misses it.
                ws_.async_close(websocket::close_reason(
                                    static_cast<websocket::close_code>(current_.close_code), current_.data),
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (!ec) {
                                        WsFrame frame{WsFrame::Kind::Close,
                                                      std::string(self->ws_.reason().reason.c_str()),
                                                      self->ws_.reason().code};
                                        self->shared_->add_close_reply(std::move(frame));
                                    }
                                    self->close();
                                });
                return;
            case WsStep::Kind::Drop: close(); return;
        }
    }

    FakeServer::State& state_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    asio::steady_timer timer_;
    std::shared_ptr<WsSession::Impl> shared_;
    beast::flat_buffer buffer_;
    std::vector<WsStep> script_;
    std::deque<WsStep> outgoing_;
    WsStep current_;
    bool writing_ = false;
    bool finished_ = false;
};

void open_websocket(FakeServer::State& state, beast::ssl_stream<beast::tcp_stream> stream,
                    http::request<http::string_body> request, RecordedRequest recorded, WsAnswer answer) {
    auto shared = std::make_shared<WsSession::Impl>();
    shared->request = std::move(recorded);
    auto connection = std::make_shared<WsConnection>(state, std::move(stream), shared);
    // Holds the server state and the connection weakly, so a test that keeps a session keeps
    // neither of them alive. A step sent after they are gone is dropped silently. It must be set
    // before start(), since on_open may send at once.
    shared->perform = [weak_state = std::weak_ptr<FakeServer::State>(state.shared_from_this()),
                       weak = std::weak_ptr<WsConnection>(connection)](WsStep step) {
        auto s = weak_state.lock();
        if (!s) return;
        // Tests call from their own threads, but the connection has no lock, so the step is
        // carried over to the server thread.
        asio::post(s->ioc, [weak, step = std::move(step)]() mutable {
            if (auto c = weak.lock()) c->perform(std::move(step));
        });
    };
    // Tracked before the handshake, so that stop() can also close a session that is still opening.
    state.track(connection);
    connection->start(std::move(request), std::move(answer));
}

}  // namespace

// Accepts one connection and then arms itself again. An error ends the loop, which is how closing
// the acceptor in close_all() stops it.
void FakeServer::State::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec || stopping) return;
        {
            std::lock_guard lock(mutex);
            // Counted before the TLS handshake, so a client whose handshake fails raises both this
            // count and handshake_failures.
            ++accepted;
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        track(connection);
        connection->start();
        accept();
    });
}

void FakeServer::State::close_all() {
    // Set first, so that handlers already queued with a success code see it and start nothing new.
    // With the acceptor and the connections closed, the io_context runs out of work and run()
    // returns, which lets stop() join the thread.
    stopping = true;
    beast::error_code ec;
    acceptor.close(ec);
    for (auto& weak : connections)
        if (auto connection = weak.lock()) connection->close();
    connections.clear();
}

// For "/a?x=1" the '?' is at 2 and the result is "/a". Without a '?', find() returns npos and the
// whole target is kept.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

// Ignores the case of the name and returns the first match; a repeated header has to be looked up
// in headers.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (commons::text::ascii_iequals(n, name)) return v;
    return std::nullopt;
}

Reply Reply::json(unsigned status, std::string body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

Reply Reply::text(unsigned status, std::string body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
}

Reply Reply::drop() {
    Reply r;
    r.mode = Mode::Drop;
    return r;
}

Reply Reply::stall() {
    Reply r;
    r.mode = Mode::Stall;
    return r;
}

// Built on text(), so the reply is announced as text/plain. send_reply() limits bytes to the size
// of the body.
Reply Reply::stall_after_bytes(unsigned status, std::string body, std::size_t bytes) {
    Reply r = text(status, std::move(body));
    r.mode = Mode::StallAfterBytes;
    r.stall_after = bytes;
    return r;
}

WsStep WsStep::text(std::string data, std::chrono::milliseconds delay) {
    return WsStep{Kind::Text, std::move(data), delay};
}

WsStep WsStep::binary(std::string data, std::chrono::milliseconds delay) {
    return WsStep{Kind::Binary, std::move(data), delay};
}

// Takes the delay first, unlike text() and binary(), because a ping usually has no payload. The
// protocol caps a control frame's payload at 125 bytes.
WsStep WsStep::ping(std::chrono::milliseconds delay, std::string payload) {
    return WsStep{Kind::Ping, std::move(payload), delay};
}

// Leaves the reason text empty; WsSession::close() fills it in through data.
WsStep WsStep::close(std::chrono::milliseconds delay, std::uint16_t code) {
    return WsStep{Kind::Close, {}, delay, code};
}

WsStep WsStep::drop(std::chrono::milliseconds delay) { return WsStep{Kind::Drop, {}, delay}; }

WsAnswer WsAnswer::accept(std::vector<WsStep> script) {
    WsAnswer a;
    a.script = std::move(script);
    return a;
}

WsAnswer WsAnswer::refuse(unsigned status, std::string body) {
    WsAnswer a;
    a.mode = Mode::Refuse;
    a.status = status;
    a.body = std::move(body);
    return a;
}

WsAnswer WsAnswer::stall() {
    WsAnswer a;
    a.mode = Mode::Stall;
    return a;
}

WsSession::WsSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The send methods return once the step has been posted, before anything is written, and they
// don't report whether it was sent.
void WsSession::send_text(std::string data) { impl_->perform(WsStep::text(std::move(data))); }
void WsSession::send_binary(std::string data) { impl_->perform(WsStep::binary(std::move(data))); }
void WsSession::ping(std::string payload) { impl_->perform(WsStep::ping({}, std::move(payload))); }

void WsSession::close(std::uint16_t code, std::string reason) {
    WsStep step = WsStep::close({}, code);
    step.data = std::move(reason);
    impl_->perform(std::move(step));
}

void WsSession::drop() { impl_->perform(WsStep::drop()); }

const RecordedRequest& WsSession::upgrade_request() const { return impl_->request; }

// Returns a copy, since the server thread may add frames as soon as the lock is released.
std::vector<WsFrame> WsSession::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

// n is the total since the session opened, with pings, pongs and closes included, not the number
// of new frames. It returns at once if that many are there, and false at the limit; the session's
// end doesn't cut the wait short.
bool WsSession::wait_received(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->frames.size() >= n; });
}

bool WsSession::ended() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}

bool WsSession::wait_ended(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->ended; });
}

// Sets up TLS, binds to the loopback address and starts the server thread. Asio reports problems
// by exceptions, caught below, while the direct OpenSSL calls return codes that are checked one by
// one; both become an error Result. No thread runs yet at that point, so a failure needs no
// stop().
Result<std::unique_ptr<FakeServer>> FakeServer::start(TlsSettings tls) {
    auto state = std::make_shared<State>();
    try {
        state->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3);
        state->ctx.use_certificate_chain(asio::buffer(tls.cert_pem));
        state->ctx.use_private_key(asio::buffer(tls.key_pem), ssl::context::pem);
        SSL_CTX* native = state->ctx.native_handle();
        // A version of 0 leaves the library's own limit in place.
        if (tls.min_version != 0 && SSL_CTX_set_min_proto_version(native, tls.min_version) != 1)
            return fail("cannot set the lowest TLS version");
        if (tls.max_version != 0 && SSL_CTX_set_max_proto_version(native, tls.max_version) != 1)
            return fail("cannot set the highest TLS version");
        // Security level 0 lets a case offer what a modern default would hide.
        if (!tls.tls12_ciphers.empty() &&
            SSL_CTX_set_cipher_list(native, (tls.tls12_ciphers + ":@SECLEVEL=0").c_str()) != 1)
            return fail("unknown TLS 1.2 cipher list: " + tls.tls12_ciphers);
        // TLS 1.3 suites need their own call, because OpenSSL's cipher list covers TLS 1.2 and
        // below.
        if (!tls.tls13_suites.empty() && SSL_CTX_set_ciphersuites(native, tls.tls13_suites.c_str()) != 1)
            return fail("unknown TLS 1.3 suite list: " + tls.tls13_suites);
        if (tls.require_client_cert) {
            if (!tls.client_ca_der.empty()) {
                // d2i_X509() moves the pointer it is given past the parsed bytes, so it gets a
                // local copy.
                const unsigned char* p = tls.client_ca_der.data();
                X509* ca = d2i_X509(nullptr, &p, static_cast<long>(tls.client_ca_der.size()));
                if (ca == nullptr) return fail("client CA is not a DER certificate");
                int ok = X509_STORE_add_cert(SSL_CTX_get_cert_store(state->ctx.native_handle()), ca);
                // The store takes its own reference to the certificate, so ours is released
                // whether or not the call succeeded.
                X509_free(ca);
                if (ok != 1) return fail("cannot add the client CA");
            }
            // verify_peer alone would accept a client that sends no certificate; the second flag
            // makes the handshake fail in that case.
            state->ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        } else {
            state->ctx.set_verify_mode(ssl::verify_none);
        }
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), tls.port);
        state->acceptor.open(endpoint.protocol());
        state->acceptor.set_option(tcp::acceptor::reuse_address(true));
        state->acceptor.bind(endpoint);
        state->acceptor.listen();
        // With tls.port 0 the system picks a free port, so the real number is read back from the
        // socket.
        state->port = state->acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        return fail(fmt::format("fake server cannot start: {}", e.what()));
    }
    // Must come before the thread starts: run() returns at once when the io_context has no work,
    // and the pending accept is that work.
    state->accept();
    state->thread = std::thread([s = state.get()] { s->ioc.run(); });
    std::unique_ptr<FakeServer> server(new FakeServer());
    server->state_ = std::move(state);
    return server;
}

FakeServer::~FakeServer() { stop(); }

// May be called more than once, and the destructor calls it too. state_ is kept afterwards, so
// tests can still read the recorded requests and sessions of a stopped server.
void FakeServer::stop() {
    if (!state_) return;
    {
        // Held just for the flag. The server thread takes the same mutex to finish its handlers,
        // so holding it during the join would deadlock.
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    // Posted rather than called, because the connections and the acceptor belong to the server
    // thread.
    asio::post(state_->ioc, [s = state_.get()] { s->close_all(); });
    if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t FakeServer::port() const { return state_->port; }

std::string FakeServer::url(std::string_view path, std::string_view host) const {
    return fmt::format("https://{}:{}{}", host, state_->port, path);
}

// Replies for a route are used in the order they were added, ahead of a handler set with on().
void FakeServer::enqueue(std::string_view method, std::string_view path, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queues[route_key(method, path)].push_back(std::move(reply));
}

// Replaces an earlier handler for the same route; replies already queued there still go first.
void FakeServer::on(std::string_view method, std::string_view path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[route_key(method, path)] = std::move(handler);
}

void FakeServer::set_default(Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(reply);
    // choose() prefers the fallback handler, so one left in place would hide the new reply.
    state_->fallback_handler = nullptr;
}

// An empty handler brings the fallback reply back into use.
void FakeServer::set_fallback(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback_handler = std::move(handler);
}

// Also turns the path into a WebSocket route for good: when the queue is empty and there is no
// handler, later upgrades get a 404.
void FakeServer::enqueue_websocket(std::string_view path, WsAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->ws_queues[std::string(path)].push_back(std::move(answer));
}

void FakeServer::on_websocket(std::string_view path, WsHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->ws_handlers[std::string(path)] = std::move(handler);
}

// In the order of opening. Ended sessions stay in the list, so an index keeps its meaning
// throughout a test.
std::vector<std::shared_ptr<WsSession>> FakeServer::websocket_sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->ws_sessions;
}

bool FakeServer::wait_for_websocket_sessions(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->ws_sessions.size() >= n; });
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

std::size_t FakeServer::handshake_failures() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshake_failures;
}

std::size_t FakeServer::connections_accepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

// Failures are counted on the server thread, possibly after the client has seen its own error, so
// a test should wait here rather than read the count straight away.
bool FakeServer::wait_for_handshake_failures(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->handshake_failures >= n; });
}

}  // namespace testkit::fake_server
