// One io_context per session on its own blocking-pool thread: the read, the
// watchdog and the stop wake-up are each an outstanding operation handled as
// it completes, so none of them can starve the others.
#include "desktop/modules/service/hub_session.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "commons/installation/installation.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/message/ws_message.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/tls/client_context.hpp"
#include "commons/tls/https_client.hpp"

namespace qnly::modules::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using commons::error::Error;
using commons::error::fail;
using commons::error::Result;
using commons::error::UiResult;
using Clock = std::chrono::steady_clock;

// A full-state message of a large installation fits; still bounded.
constexpr std::size_t kMessageMax = 64 * 1024 * 1024;

// Shared as const between connect and the session: the context is filled once and then only used
// to create streams. The name sits beside it because the check against the certificate is set per
// connection, in open().
struct SessionTls {
    ssl::context ctx{ssl::context::tls_client};
    std::string hub_host_name;
};

namespace {

// Reports the newest entry of this thread's OpenSSL error queue and empties the queue, so that a
// later call can't pick up the same error again. The fallback serves both for an empty queue and
// for a code without a reason text.
std::string openssl_error(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? std::string(reason) : std::string(fallback);
}

// These deleters let the early returns in build_session_tls release OpenSSL objects.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // The count goes up before the comparison, so the 64th character of a label is the first
        // one refused.
        if (!ok || ++label > 63) return false;
    }
    // An address is not a name; the hub's certificate is checked against a name.
    beast::error_code ec;
    asio::ip::make_address(std::string(name), ec);
    return ec.failed();
}

}  // namespace

// Builds everything a handshake needs before the task is started, so that bad material is reported
// by connect() itself and not through the outcome channel.
Result<std::shared_ptr<const SessionTls>> build_session_tls(const SessionTlsMaterial& material) {
    // Errors left on this thread by earlier OpenSSL work would otherwise show up in the messages
    // below.
    ERR_clear_error();
    auto tls = std::make_shared<SessionTls>();
    SSL_CTX* ctx = tls->ctx.native_handle();
    if (!is_dns_name(material.hub_host_name))
        return fail(fmt::format("invalid hub certificate name: {:?}", material.hub_host_name));
    tls->hub_host_name = material.hub_host_name;

    const unsigned char* p = material.ca_root_der.data();
    std::unique_ptr<X509, X509Free> ca(
        material.ca_root_der.empty() ? nullptr
                                     : d2i_X509(nullptr, &p, static_cast<long>(material.ca_root_der.size())));
    // d2i_X509 moves p past what it parsed, so p must end exactly at the end of the buffer. With a
    // 900-byte certificate in a 901-byte buffer p stops one byte short, and the root is refused.
    if (!ca || p != material.ca_root_der.data() + material.ca_root_der.size())
        return fail("no usable trust anchor: the CA root is not one DER certificate");
    // A fresh store: the CA root is the only anchor, never the system's roots.
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the certificate, so ca still frees its own. The store
    // itself has no owner yet, hence the explicit free on failure.
    if (store == nullptr || X509_STORE_add_cert(store, ca.get()) != 1) {
        if (store != nullptr) X509_STORE_free(store);
        return fail("no usable trust anchor: " + openssl_error("cannot add the CA root"));
    }
    // From here the context owns the store and frees it; it must not be freed again.
    SSL_CTX_set_cert_store(ctx, store);

    const std::string& pem = material.identity_pem;
    // The BIO reads pem in place without copying it. Reading consumes a BIO, so key and
    // certificate each get their own and may stand in either order in the text. Only the first
    // certificate found is used.
    std::unique_ptr<BIO, BioFree> kb(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<BIO, BioFree> cb(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    // A failed PEM read leaves entries in the queue; they are dropped so that the mismatch message
    // below speaks of its own cause.
    ERR_clear_error();
    if (!key) return fail("no PEM private key found in the client identity");
    if (!cert) return fail("no PEM certificate found in the client identity");
    // The context takes its own references to both objects, so the smart pointers may free theirs
    // on return.
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        return fail("the client key does not belong to the client certificate: " +
                    openssl_error("unknown error"));

    if (auto restricted = commons::tls::restrict_client_context(ctx); !restricted)
        return std::unexpected(restricted.error());
    // Chain, validity and server-auth purpose through the standard verifier;
    // no OCSP, no revocation lists.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    // param is borrowed from the context and must not be freed. Connections created from the
    // context inherit these settings; open() adds the expected host name to each.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // A wildcard must fill the whole leftmost label: "*.example" can match, "h*.example" can't.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // With SSL_VERIFY_PEER on a client, a certificate that fails verification ends the handshake,
    // which open() reports as the "tls" step.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return std::shared_ptr<const SessionTls>(std::move(tls));
}

// The default source of the material: connect() calls it when the settings carry no tls_source.
Result<SessionTlsMaterial> installation_tls_material() {
    auto installation = QNLY_TRY(commons::installation::load());
    SessionTlsMaterial material;
    material.ca_root_der = QNLY_TRY(installation.ca_root_der());
    material.identity_pem = QNLY_TRY(installation.client_identity_pem());
    material.hub_host_name = installation.hub_host_name;
    return material;
}

namespace {

using WsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How one upgrade attempt ended.
struct Refused {
    unsigned status;
};
// step is more than log text: finish() picks a different error message for "request", the step
// used before any connection is tried.
struct Failed {
    std::string step;  // where it failed
    std::string text;
};
using Attempt = std::variant<std::monostate, Refused, Failed>;  // monostate: open

std::string failure_debug(const Failed& f) {
    return fmt::format("WsError {{ step: {:?}, message: {:?} }}", f.step, f.text);
}

// A rejected certificate reaches ec only as a general handshake error, so the verifier's own
// reason goes first. Where verification has nothing to report, the cause lies elsewhere and ec's
// text is used.
std::string tls_failure_text(SSL* ssl, const beast::error_code& ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return fmt::format("invalid peer certificate: {}", X509_verify_cert_error_string(verify));
    return ec.message();
}

// The query is left out of the text, although open() sends it.
std::string url_debug(const commons::tls::WebUrl& url) {
    return fmt::format("Url {{ scheme: {:?}, host: {:?}, port: {}, path: {:?} }}", url.scheme(), url.host(),
                       url.port() ? std::to_string(*url.port()) : std::string("None"), url.path());
}

// Refuses control characters, CR and LF among them, since a line break would end the header line
// early. The loop variable is unsigned so that bytes from 0x80 up aren't negative and taken for
// control characters.
bool header_safe(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Runs one session from connecting to its end, on the thread that calls run(). The handlers all
// run inside ioc_.run() on that thread, so the members need no lock. The waker callbacks come from
// other threads and therefore only request a stop or post to ioc_.
class Session {
  public:
    Session(SessionInputs inputs, ModuleService& service)
        : in_(std::move(inputs)), service_(service), watchdog_(ioc_) {}

    // The outcome is sent once, after the last attempt. A failed connect returns without
    // on_disconnected, which is kept for a connection that had been open.
    void run() {
        start_ = Clock::now();
        QLOG_DEBUG(kLogTarget, "Connecting to {}", url_debug(in_.ws_url));
        // A wake-up always means stop (a request or the handle dropped): it
        // ends the token refresh and the upgrade attempt under way. Cleared on
        // every way out: this session must not be woken once it is gone.
        struct ClearWaker {
            StopWaker& waker;
            ~ClearWaker() { waker.clear(); }
        } clear_waker{*in_.waker};
        // request_stop() acts at once from the waking thread, since a token refresh runs outside
        // ioc_ and would not see a posted handler. Cutting the upgrade touches the socket and so
        // is posted to the session's thread.
        in_.waker->set([this] {
            connect_stop_.request_stop();
            asio::post(ioc_, [this] {
                if (cancel_attempt_) cancel_attempt_();
            });
        });
        UiResult<void> connected;
        {
            commons::tls::AbortScope scope(connect_stop_.get_token());
            connected = try_connect();
        }
        if (!connected) {
            if (!in_.outcome.send(ConnectOutcome(std::unexpected(connected.error()))))
                QLOG_ERROR(kLogTarget, "failed to send ws error info to the caller");
            return;
        }
        // token_data may have been replaced by refresh(), so the caller gets the tokens that were
        // in use when the upgrade succeeded.
        if (!in_.outcome.send(ConnectOutcome(in_.token_data)))
            QLOG_ERROR(kLogTarget, "failed to send ws connect success info to the caller");
        QLOG_DEBUG(kLogTarget, "WS connected");
        // Must be set before main_loop(). Ticks count from start_, before connecting: with a 10 s
        // period and a connect that took 25 s, ticks 0, 1 and 2 are due at once and would find the
        // hub silent against an unset time.
        last_seen_ = Clock::now();
        main_loop();
    }

  private:
    // Connect with one token refresh on a 401.
    UiResult<void> try_connect() {
        if (connect_stop_.stop_requested())
            return std::unexpected(Error::other("error on WSS connection attempt: stopped"));
        // Without an access token the first request goes to the refresh URL. A 401 afterwards
        // still causes another refresh, so this path can refresh twice.
        if (!in_.token_data.access_token) {
            if (auto ok = refresh(); !ok) return ok;
        }
        Attempt first = open(*in_.token_data.access_token);
        if (auto* r = std::get_if<Refused>(&first); r != nullptr && r->status == 401) {
            if (auto ok = refresh(); !ok) return ok;
            // The second attempt goes straight to finish(), so another 401 is returned as an error
            // and there is no loop.
            return finish(open(*in_.token_data.access_token));
        }
        return finish(std::move(first));
    }

    // On success an access token is present: a reply without one counts as a failure, because
    // try_connect() dereferences it right after.
    UiResult<void> refresh() {
        auto fresh = commons::tls::call_refresh_token(in_.token_data, in_.refresh_url, in_.client);
        if (!fresh) {
            QLOG_ERROR(kLogTarget, "failed to refresh token: {}", fresh.error().message());
            return std::unexpected(Error::other("failed to refresh token"));
        }
        in_.token_data = std::move(*fresh);
        if (!in_.token_data.access_token) return std::unexpected(Error::other("failed to refresh token"));
        return {};
    }

    // Turns the end of the last attempt into the caller's result: open is success, a refusal
    // becomes the problem error for its status, a failure becomes a text. A 401 is returned
    // without a log line here.
    UiResult<void> finish(Attempt attempt) {
        if (std::holds_alternative<std::monostate>(attempt)) return {};
        if (auto* r = std::get_if<Refused>(&attempt)) {
            if (r->status != 401)
                QLOG_ERROR(kLogTarget, "Error on WSS connection attempt - status: {} {}", r->status,
                           std::string_view(http::obsolete_reason(http::int_to_status(r->status))));
            return std::unexpected(commons::qhub::problem::into_error(
                commons::qhub::problem::ProblemDetails::new_(static_cast<std::uint16_t>(r->status))));
        }
        auto& f = std::get<Failed>(attempt);
        if (f.step == "request")
            return std::unexpected(Error::other("failed to create ws connect request: " + f.text));
        QLOG_ERROR(kLogTarget, "Error on WSS connection attempt: {}", failure_debug(f));
        return std::unexpected(Error::other("error on WSS connection attempt: " + f.text));
    }

    // Resolve, TCP, TLS and the upgrade, all under one time limit.
    Attempt open(const std::string& access_token) {
        const auto& url = in_.ws_url;
        if (url.scheme() != "wss")
            return Failed{"request", fmt::format("unsupported URL scheme {:?}", url.scheme())};
        if (!header_safe(access_token))
            return Failed{"request", "the access token is not a valid header value"};

        // A TLS stream serves one connection, so the retry after a 401 needs a new one.
        ws_.reset();
        // The stream's constructor takes a non-const context; what differs per connection is set
        // on ssl_handle, not on the shared context.
        ws_.emplace(ioc_, const_cast<ssl::context&>(in_.tls->ctx));
        SSL* ssl_handle = ws_->next_layer().native_handle();
        // The hub's certificate carries its configured name whatever host the URL dials.
        if (SSL_set1_host(ssl_handle, in_.tls->hub_host_name.c_str()) != 1)
            return Failed{"tls", "cannot set the expected server name"};
        if (url.host_kind() == commons::tls::WebUrl::HostKind::Name)
            SSL_set_tlsext_host_name(ssl_handle, url.host().c_str());

        // Holds the token by reference; the handshake that calls it ends before open() returns,
        // and token_data isn't changed meanwhile.
        ws_->set_option(websocket::stream_base::decorator([&access_token](websocket::request_type& req) {
            req.set(http::field::authorization, "Bearer " + access_token);
        }));
        // Our own watchdog watches the hub; no idle time-out, no pings from us.
        ws_->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                        websocket::stream_base::none(), false});
        ws_->read_message_max(kMessageMax);

        std::optional<Failed> failed;
        websocket::response_type response;
        bool done = false;
        bool timed_out = false;
        bool stopped = false;
        tcp::resolver resolver(ioc_);
        asio::steady_timer limit(ioc_);
        // Ends the attempt from outside the chain of steps. The first reason wins, and after done
        // nothing is cut. The step under way then completes with an error and lets run() finish.
        auto cut = [&](bool& why) {
            if (done || timed_out || stopped) return;
            why = true;
            resolver.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(*ws_).socket().close(ignored);
        };
        limit.expires_after(std::chrono::duration_cast<Clock::duration>(in_.connect_limit));
        // A cancelled timer arrives with an error and is ignored. An expiry already queued when
        // the attempt finished arrives without one, and cut() stops it by looking at done.
        limit.async_wait([&](beast::error_code ec) {
            if (!ec) cut(timed_out);
        });
        cancel_attempt_ = [&] { cut(stopped); };
        if (connect_stop_.stop_requested()) cut(stopped);
        // The timer has to be cancelled too: as outstanding work it would keep run() from
        // returning until the whole limit had passed.
        auto fail_at = [&](std::string step, std::string text) {
            done = true;
            limit.cancel();
            failed = Failed{std::move(step), std::move(text)};
        };
        std::string host = url.host();
        std::string target = url.path();
        if (url.query()) target += "?" + *url.query();
        // The port appears only where the URL names one: "hub.local" alone, but "hub.local:8443".
        // The resolver below always gets a port, the scheme's default if need be.
        std::string host_header = url.port() ? fmt::format("{}:{}", host, *url.port()) : host;
        resolver.async_resolve(
            host, std::to_string(url.port_or_default()),
            [&](beast::error_code ec, tcp::resolver::results_type results) {
                if (ec) return fail_at("resolve", fmt::format("cannot resolve {}: {}", host, ec.message()));
                beast::get_lowest_layer(*ws_).async_connect(results, [&](beast::error_code ec2,
                                                                         const tcp::endpoint&) {
                    if (ec2) return fail_at("tcp", fmt::format("cannot connect: {}", ec2.message()));
                    ws_->next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code ec3) {
                        if (ec3)
                            return fail_at("tls", fmt::format("TLS handshake failed: {}",
                                                              tls_failure_text(ssl_handle, ec3)));
                        ws_->async_handshake(response, host_header, target, [&](beast::error_code ec4) {
                            // A declined upgrade is an answer, not a failure: failed stays empty
                            // and the status is taken from response after the run.
                            if (ec4 == websocket::error::upgrade_declined) {
                                done = true;
                                limit.cancel();
                                return;
                            }
                            if (ec4) return fail_at("upgrade", ec4.message());
                            done = true;
                            limit.cancel();
                        });
                    });
                });
            });
        // An io_context that ran out of work stays stopped, and run() would return at once.
        // Restarting here and after the run readies it for the second attempt and for main_loop().
        ioc_.restart();
        ioc_.run();
        ioc_.restart();
        // The callback refers to locals of this call. A wake-up handled later finds it null and
        // cuts nothing.
        cancel_attempt_ = nullptr;
        // The two cuts are checked before failed, because a cut also makes the current step fail,
        // and its text would only say that the operation was aborted.
        if (stopped) return Failed{"stopped", "stopped"};
        if (timed_out)
            return Failed{
                "timeout",
                fmt::format("connect timed out: {} did not complete within {}", host_header,
                            commons::tls::bound_text(
                                std::chrono::duration_cast<std::chrono::milliseconds>(in_.connect_limit)))};
        if (failed) return *failed;
        if (response.result_int() != 101) return Refused{response.result_int()};
        return std::monostate{};
    }

    void main_loop() {
        // Called by Beast from within an outstanding read, so control frames are noticed only
        // while read() is active. They count as signs of life.
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            const char* name = kind == websocket::frame_type::ping   ? "Ping"
                               : kind == websocket::frame_type::pong ? "Pong"
                                                                     : "Close";
            QLOG_DEBUG(kLogTarget, "other msg {}({:?})", name, std::string_view(payload));
            last_seen_ = Clock::now();
        });
        // Replaces the connect-time callback: from now on a wake-up means looking into the stop
        // channel.
        in_.waker->set([this] { asio::post(ioc_, [this] { check_stop(); }); });
        check_stop();  // a stop that came while connecting
        if (!ended_) {
            read();
            tick(0);
        }
        // Returns once end() has cancelled the timer and closed the socket and their last handlers
        // have run.
        ioc_.run();
        in_.waker->clear();
    }

    void end() {
        if (ended_) return;
        // Set before the cancel and the close, so that the handlers these complete with an error
        // return quietly instead of reporting a broken connection.
        ended_ = true;
        watchdog_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);  // no closing handshake
    }

    // The end caused by the hub: a read error or silence. It alone calls on_disconnected; a
    // requested stop goes through end() directly.
    void broken() {
        if (ended_) return;
        QLOG_ERROR(kLogTarget, "connection broken");
        end();
        if (in_.on_disconnected) in_.on_disconnected();
    }

    // A Stop message and a closed channel both end the session, so dropping the sender is enough
    // to stop it. An empty channel means there is nothing to do.
    void check_stop() {
        if (ended_) return;
        auto got = in_.stop.try_recv();
        if (got) {
            QLOG_DEBUG(kLogTarget, "disconnect command received");
        } else if (got.error() == commons::concurrency::RecvError::Closed) {
            QLOG_ERROR(kLogTarget, "disconnect receiver channel closed");
        } else {
            return;
        }
        end();
    }

    // Ticks at start + k·period; late ones come back to back.
    void tick(std::uint64_t k) {
        // Due times come from start_ and k, not from now, so delays in handling don't add up.
        watchdog_.expires_at(start_ + std::chrono::duration_cast<Clock::duration>(in_.watchdog_period * k));
        watchdog_.async_wait([this, k](beast::error_code ec) {
            if (ec || ended_) return;
            // Silence is noticed at a tick, not the moment it grows too long. With a 10 s period
            // and the last sign at 11 s, the tick at 20 s sees 9 s and passes; the one at 30 s
            // sees 19 s and ends the session.
            if (Clock::now() - last_seen_ > in_.watchdog_period) return broken();
            tick(k + 1);
        });
    }

    // One read is outstanding at a time and the next starts after the message is handled, so
    // messages are applied in the order they arrive. A close by the hub also shows up as an error
    // here.
    void read() {
        ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ended_) return;
            if (ec) {
                QLOG_ERROR(kLogTarget, "some error");
                return broken();
            }
            std::string data = beast::buffers_to_string(buffer_.data());
            // Beast appends to the buffer, so without this the next message would start with the
            // old one.
            buffer_.consume(buffer_.size());
            if (ws_->got_text()) {
                on_text(data);
            } else {
                QLOG_DEBUG(kLogTarget, "other msg Binary({} bytes)", data.size());
                last_seen_ = Clock::now();
            }
            if (!ended_) read();
        });
    }

    // A text that can't be parsed or converted is logged and dropped; the connection stays up.
    void on_text(const std::string& text) {
        auto message = commons::qhub::WsMessage::from_text(text);
        if (!message) {
            QLOG_ERROR(kLogTarget, "{}", message.error().message());
            return;
        }
        namespace mbed = commons::qhub::mbed::module;
        namespace model = commons::modules::model;
        std::visit(
            [&](auto& content) {
                using T = std::decay_t<decltype(content)>;
                if constexpr (std::is_same_v<T, mbed::MbedModule>) {
                    auto module = model::Module::try_from(std::move(content));
                    if (!module) {
                        QLOG_ERROR(kLogTarget, "{}", module.error().message());
                        return;
                    }
                    // The generation ties the write to the registry state this session was started
                    // for; disconnect() and a later connect() both raise it.
                    service_.write_registry_if_current(in_.generation, [&](state::ModuleRepository& repo) {
                        const auto& stored = repo.add_module(std::move(*module));
                        if (in_.on_module) in_.on_module(stored);
                        last_seen_ = Clock::now();
                    });
                } else if constexpr (std::is_same_v<T, mbed::MbedRegistryUpdate> ||
                                     std::is_same_v<T, mbed::MbedConfigUpdate>) {
                    auto update = model::try_from(std::move(content));
                    if (!update) {
                        QLOG_ERROR(kLogTarget, "{}", update.error().message());
                        return;
                    }
                    service_.write_registry_if_current(in_.generation, [&](state::ModuleRepository& repo) {
                        // A null result means there is no changed module to report. The sign of
                        // life below is recorded either way.
                        if (const auto* changed = repo.update(std::move(update->first), update->second);
                            changed != nullptr && in_.on_module)
                            in_.on_module(*changed);
                        last_seen_ = Clock::now();
                    });
                } else if constexpr (std::is_same_v<T, mbed::MbedRegisterNameUpdate>) {
                    QLOG_DEBUG(kLogTarget, "Registry name changed to: {}", content.n);
                    service_.write_registry_if_current(in_.generation, [&](state::ModuleRepository& repo) {
                        if (const auto* changed =
                                repo.update_registry_name(model::ModuleId{content.m}, content.i, content.n);
                            changed != nullptr && in_.on_module)
                            in_.on_module(*changed);
                    });
                } else {
                    // The remaining kinds of content don't touch the registry but go on as events.
                    // A failed send is logged and the session carries on.
                    if (!in_.events.send(qnly::events::descriptor::EventsControl::single(std::move(content))))
                        QLOG_ERROR(kLogTarget, "failed to send event to the service");
                }
            },
            message->content);
    }

    SessionInputs in_;
    ModuleService& service_;
    // Declared before ws_ and watchdog_, so it is destroyed after them; both are bound to it and
    // must not outlive it.
    asio::io_context ioc_;
    std::optional<WsStream> ws_;
    asio::steady_timer watchdog_;
    beast::flat_buffer buffer_;
    Clock::time_point start_;
    // Moved by control frames, binary frames and the module, register and config updates handled
    // in on_text(); name updates and forwarded events leave it alone.
    Clock::time_point last_seen_;
    bool ended_ = false;
    std::stop_source connect_stop_;
    std::function<void()> cancel_attempt_;  // set while an upgrade attempt runs
};

}  // namespace

// Blocks the calling thread for the whole life of the session.
void run_session(SessionInputs inputs, ModuleService& service) {
    Session session(std::move(inputs), service);
    session.run();
}

}  // namespace qnly::modules::service
