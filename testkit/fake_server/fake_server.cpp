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

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include "commons/text/ascii.hpp"

namespace testkit::fake_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using commons::error::fail;
using commons::error::Result;

namespace {

std::string route_key(std::string_view method, std::string_view path) {
    return fmt::format("{} {}", method, path);
}

class Connection;

}  // namespace

struct FakeServer::State {
    ssl::context ctx{ssl::context::tls_server};
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;

    // Server thread only.
    bool stopping = false;
    std::vector<std::weak_ptr<Connection>> connections;

    mutable std::mutex mutex;  // guards everything below
    mutable std::condition_variable changed;
    std::map<std::string, std::deque<Reply>> queues;
    std::map<std::string, Handler> handlers;
    Reply fallback = Reply::text(404, "no route");
    Handler fallback_handler;
    std::vector<RecordedRequest> recorded;
    std::size_t handshake_failures = 0;
    std::size_t accepted = 0;
    bool stopped = false;

    Reply choose(const RecordedRequest& request) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            changed.notify_all();
            auto key = route_key(request.method, request.path());
            if (auto q = queues.find(key); q != queues.end() && !q->second.empty()) {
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

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(FakeServer::State& state, tcp::socket socket)
        : state_(state), stream_(std::move(socket), state.ctx), timer_(state.ioc) {}

    void start() {
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->state_.note_handshake_failure();
                return;
            }
            self->common_name_ = self->peer_common_name();
            self->read();
        });
    }

    void close() {
        beast::error_code ec;
        timer_.cancel();
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream_).socket().close(ec);
    }

  private:
    std::string peer_common_name() {
        X509* cert = SSL_get0_peer_certificate(stream_.native_handle());
        if (cert == nullptr) return {};
        char buf[256] = {};
        int len = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
        return len > 0 ? std::string(buf, static_cast<std::size_t>(len)) : std::string();
    }

    void read() {
        request_ = {};
        parser_.emplace();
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
        keep_alive_ = request_.keep_alive();
        reply_ = state_.choose(recorded);
        if (state_.stopping) return;
        if (reply_.delay.count() > 0 && reply_.mode != Reply::Mode::Drop &&
            reply_.mode != Reply::Mode::Stall) {
            timer_.expires_after(std::exchange(reply_.delay, std::chrono::milliseconds{0}));
            timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
                if (!ec && !self->state_.stopping) self->respond();
            });
            return;
        }
        respond();
    }

    void respond() {
        switch (reply_.mode) {
            case Reply::Mode::Drop: close(); return;
            case Reply::Mode::Stall: hold(); return;
            case Reply::Mode::StallAfterBytes: {
                auto head = head_text();
                out_ = head + reply_.body.substr(0, std::min(reply_.stall_after, reply_.body.size()));
                asio::async_write(stream_, asio::buffer(out_),
                                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                      if (!ec) self->hold();
                                  });
                return;
            }
            case Reply::Mode::Respond:
                if (reply_.trickle_piece > 0) {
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
        stream_.async_read_some(asio::buffer(sink_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec && !self->state_.stopping) self->hold();
                                });
    }

    std::string head_text() const {
        auto status = http::int_to_status(reply_.status);
        std::string head =
            fmt::format("HTTP/1.1 {} {}\r\n", reply_.status, std::string_view(http::obsolete_reason(status)));
        bool has_length = false;
        for (const auto& [name, value] : reply_.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
            if (commons::text::ascii_iequals(name, "Content-Length")) has_length = true;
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
    Reply reply_;
    std::string out_;
    std::size_t sent_ = 0;
    std::array<char, 512> sink_{};
};

}  // namespace

void FakeServer::State::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec || stopping) return;
        {
            std::lock_guard lock(mutex);
            ++accepted;
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(connection);
        connection->start();
        accept();
    });
}

void FakeServer::State::close_all() {
    stopping = true;
    beast::error_code ec;
    acceptor.close(ec);
    for (auto& weak : connections)
        if (auto connection = weak.lock()) connection->close();
    connections.clear();
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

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

Reply Reply::stall_after_bytes(unsigned status, std::string body, std::size_t bytes) {
    Reply r = text(status, std::move(body));
    r.mode = Mode::StallAfterBytes;
    r.stall_after = bytes;
    return r;
}

Result<std::unique_ptr<FakeServer>> FakeServer::start(TlsSettings tls) {
    auto state = std::make_shared<State>();
    try {
        state->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3);
        state->ctx.use_certificate_chain(asio::buffer(tls.cert_pem));
        state->ctx.use_private_key(asio::buffer(tls.key_pem), ssl::context::pem);
        if (tls.require_client_cert) {
            if (!tls.client_ca_der.empty()) {
                const unsigned char* p = tls.client_ca_der.data();
                X509* ca = d2i_X509(nullptr, &p, static_cast<long>(tls.client_ca_der.size()));
                if (ca == nullptr) return fail("client CA is not a DER certificate");
                int ok = X509_STORE_add_cert(SSL_CTX_get_cert_store(state->ctx.native_handle()), ca);
                X509_free(ca);
                if (ok != 1) return fail("cannot add the client CA");
            }
            state->ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        } else {
            state->ctx.set_verify_mode(ssl::verify_none);
        }
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), tls.port);
        state->acceptor.open(endpoint.protocol());
        state->acceptor.set_option(tcp::acceptor::reuse_address(true));
        state->acceptor.bind(endpoint);
        state->acceptor.listen();
        state->port = state->acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        return fail(fmt::format("fake server cannot start: {}", e.what()));
    }
    state->accept();
    state->thread = std::thread([s = state.get()] { s->ioc.run(); });
    std::unique_ptr<FakeServer> server(new FakeServer());
    server->state_ = std::move(state);
    return server;
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    asio::post(state_->ioc, [s = state_.get()] { s->close_all(); });
    if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t FakeServer::port() const { return state_->port; }

std::string FakeServer::url(std::string_view path, std::string_view host) const {
    return fmt::format("https://{}:{}{}", host, state_->port, path);
}

void FakeServer::enqueue(std::string_view method, std::string_view path, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queues[route_key(method, path)].push_back(std::move(reply));
}

void FakeServer::on(std::string_view method, std::string_view path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[route_key(method, path)] = std::move(handler);
}

void FakeServer::set_default(Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(reply);
    state_->fallback_handler = nullptr;
}

void FakeServer::set_fallback(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback_handler = std::move(handler);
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

bool FakeServer::wait_for_handshake_failures(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->handshake_failures >= n; });
}

}  // namespace testkit::fake_server
