// One exchange per send: its own io_context, resolve, connect and handshake
// under the connect deadline, then every write and read under a fresh read
// deadline, and all of it under the exchange bound and the stop requests. Each step runs the io_context only
// until its own handler ran, so a send never waits longer than the step it is in allows.
#include <algorithm>
#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "commons/text/header.hpp"
#include "commons/tls/client_context.hpp"
#include "commons/tls/openssl_handles.hpp"
#include "commons/tls/url.hpp"

namespace commons::tls {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using commons::error::fail;
using commons::error::Result;

void Headers::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equals_ignore_case(f.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (equals_ignore_case(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [n, v] : fields_)
        if (equals_ignore_case(n, name)) out.emplace_back(v);
    return out;
}

std::string_view status_reason(unsigned status) {
    if (status > 999) return {};
    const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
    return phrase == "<unknown-status>" ? std::string_view() : std::string_view(phrase.data(), phrase.size());
}

std::string expected_server_name(std::string_view url_host, std::string_view hub_host_name) {
    return is_ipv4_literal(url_host) ? std::string(hub_host_name) : std::string(url_host);
}

std::chrono::milliseconds exchange_bound(const Timeouts& timeouts, std::size_t bytes) {
    if (timeouts.bytes_per_second == 0) return timeouts.exchange;
    return timeouts.exchange + std::chrono::seconds(bytes / timeouts.bytes_per_second);
}

std::string bound_text(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0) return fmt::format("{} s", bound.count() / 1000);
    return fmt::format("{} ms", bound.count());
}

namespace {
thread_local std::stop_token abort_token;
}  // namespace

AbortScope::AbortScope(std::stop_token stop) : previous_(std::exchange(abort_token, std::move(stop))) {}
AbortScope::~AbortScope() { abort_token = std::move(previous_); }
std::stop_token current_abort_token() { return abort_token; }

namespace {

http::verb to_verb(Method method) {
    switch (method) {
        case Method::Get: return http::verb::get;
        case Method::Post: return http::verb::post;
        case Method::Put: return http::verb::put;
        case Method::Patch: return http::verb::patch;
        case Method::Delete: return http::verb::delete_;
    }
    return http::verb::get;
}

// Header names must be tokens and values free of line breaks, or a caller's
// text could add fields or whole requests of its own.
Result<void> check_field(std::string_view name, std::string_view value) {
    if (!commons::text::is_header_name(name)) return fail(fmt::format("invalid header name `{}`", name));
    if (!commons::text::is_header_value_safe(value))
        return fail(fmt::format("invalid value for header `{}`", name));
    return {};
}

// Runs the io_context until the handler of the operation that `start` began
// has run; leftover timer handlers of earlier steps are harmless.
// `transferred`, when given, receives the byte count the handler reports.
template <class Start>
beast::error_code run_step(asio::io_context& ioc, Start&& start, std::size_t* transferred = nullptr) {
    beast::error_code result = asio::error::would_block;
    bool done = false;
    start([&](beast::error_code ec, auto&&... rest) {
        result = ec;
        done = true;
        if (transferred != nullptr) ((*transferred = static_cast<std::size_t>(rest)), ...);
    });
    ioc.restart();
    while (!done && ioc.run_one() > 0) {}
    return result;
}

std::string verify_failure_text(SSL* ssl) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    return {};
}

std::string tls_error_text(const beast::error_code& ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
        const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
        if (reason != nullptr) return reason;
    }
    if (ec == asio::ssl::error::stream_truncated) return "connection closed without TLS close";
    return ec.message();
}

}  // namespace

struct HttpsClient::Impl {
    ClientOptions options;
    ssl::context ctx{ssl::context::tls_client};
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

const ClientOptions& HttpsClient::options() const { return impl_->options; }

Result<std::shared_ptr<HttpsClient>> HttpsClient::create(const Certificate& ca_root, const Identity& identity,
                                                         ClientOptions options) {
    try {
        ERR_clear_error();
        auto impl = std::make_unique<Impl>();
        impl->options = std::move(options);
        SSL_CTX* ctx = impl->ctx.native_handle();
        if (auto restricted = restrict_client_context(ctx); !restricted)
            return std::unexpected(restricted.error());
        // The CA root is the only trust anchor: every server this client talks
        // to (hub, relay, firmware server) carries a certificate it signed.
        if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca_root.impl().cert.get()) != 1)
            return fail("cannot add the CA root: " + take_openssl_error("unknown error"));
        const auto& id = identity.impl();
        if (SSL_CTX_use_certificate(ctx, id.cert.get()) != 1)
            return fail("cannot use the client certificate: " + take_openssl_error("unknown error"));
        for (const auto& extra : id.chain) {
            if (SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1)
                return fail("cannot use the client certificate chain: " +
                            take_openssl_error("unknown error"));
        }
        if (SSL_CTX_use_PrivateKey(ctx, id.key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
            return fail("cannot use the client key: " + take_openssl_error("unknown error"));
        impl->ctx.set_verify_mode(ssl::verify_peer);
        if (impl->options.hub_host_name.empty()) return fail("no hub host name given");
        return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(impl)));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<Response> HttpsClient::send(const Request& request) const {
    auto url_result = parse_url(request.url);
    if (!url_result) return std::unexpected(url_result.error());
    const Url& url = *url_result;
    auto failed = [&](std::string_view detail) {
        return fail(fmt::format("error sending request for url ({}): {}", request.url, detail));
    };

    for (const auto& [name, value] : request.headers.fields()) {
        if (auto ok = check_field(name, value); !ok) return std::unexpected(ok.error());
    }
    if (request.bearer_token) {
        if (auto ok = check_field("Authorization", *request.bearer_token); !ok)
            return std::unexpected(ok.error());
    }
    if (request.body && request.body->content_type) {
        if (auto ok = check_field("Content-Type", *request.body->content_type); !ok)
            return std::unexpected(ok.error());
    }

    const Timeouts& timeouts = impl_->options.timeouts;
    // Body bytes sent and received so far; the bound grows only with these,
    // never with a length the peer merely announces.
    std::size_t moved = 0;
    auto bound = exchange_bound(timeouts, moved);
    auto count_moved = [&](std::size_t bytes) {
        moved += bytes;
        bound = exchange_bound(timeouts, moved);
    };
    try {
        asio::io_context ioc;
        beast::ssl_stream<beast::tcp_stream> stream(ioc, impl_->ctx);
        auto& lowest = beast::get_lowest_layer(stream);
        const auto started = std::chrono::steady_clock::now();
        auto deadline = started + timeouts.connect;

        // Resolve: addresses need none; names get the rest of the connect deadline.
        std::vector<tcp::endpoint> endpoints;
        beast::error_code ec;
        auto address = asio::ip::make_address(url.host, ec);
        if (!ec) {
            endpoints.emplace_back(address, url.port);
        }
        // These outlive every later step: a timer handler that was already
        // queued when the resolve finished may still run in one of them.
        tcp::resolver resolver(ioc);
        asio::steady_timer timer(ioc, deadline);
        bool timed_out = false;

        // The whole-exchange bound and the two stop requests end whatever step
        // is under way by closing the connection; each step then checks why.
        enum class Cut { None, Bound, Stopped };
        Cut cut = Cut::None;
        auto cut_off = [&](Cut why) {
            if (cut != Cut::None) return;
            cut = why;
            resolver.cancel();
            lowest.close();
        };
        // The bound grows while body bytes move; the timer then wakes at the
        // old end and waits on to the new one.
        asio::steady_timer whole(ioc, started + bound);
        std::function<void(beast::error_code)> on_whole = [&](beast::error_code wait_ec) {
            if (wait_ec) return;
            if (std::chrono::steady_clock::now() < started + bound) {
                whole.expires_at(started + bound);
                whole.async_wait(on_whole);
                return;
            }
            cut_off(Cut::Bound);
        };
        whole.async_wait(on_whole);
        auto on_stop = [&] { asio::post(ioc, [&] { cut_off(Cut::Stopped); }); };
        std::stop_callback<decltype(on_stop)> exit_stop(impl_->options.stop, on_stop);
        std::stop_callback<decltype(on_stop)> scope_stop(abort_token, on_stop);
        auto interrupted = [&]() -> std::optional<std::unexpected<commons::error::InternalError>> {
            if (cut == Cut::Bound)
                return failed(fmt::format("the exchange with {} took longer than its bound of {}",
                                          url.authority(), bound_text(bound)));
            if (cut == Cut::Stopped)
                return failed(fmt::format("the exchange with {} was stopped", url.authority()));
            return std::nullopt;
        };
        if (endpoints.empty()) {
            timer.async_wait([&](beast::error_code wait_ec) {
                if (!wait_ec) {
                    timed_out = true;
                    resolver.cancel();
                }
            });
            tcp::resolver::results_type results;
            ec = run_step(ioc, [&](auto handler) {
                resolver.async_resolve(
                    url.host, std::to_string(url.port),
                    [&, handler](beast::error_code e, tcp::resolver::results_type r) mutable {
                        results = std::move(r);
                        handler(e);
                    });
            });
            timer.cancel();
            if (auto why = interrupted()) return *why;
            if (timed_out) return failed("connect timed out");
            if (ec) return failed(fmt::format("cannot resolve {}: {}", url.host, ec.message()));
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        }

        lowest.expires_at(deadline);
        ec = run_step(ioc, [&](auto handler) {
            lowest.async_connect(endpoints, [handler](beast::error_code e, auto&&) mutable { handler(e); });
        });
        if (auto why = interrupted()) return *why;
        if (ec == beast::error::timeout) return failed("connect timed out");
        if (ec) return failed(fmt::format("cannot connect to {}: {}", url.authority(), ec.message()));

        SSL* ssl_handle = stream.native_handle();
        std::string server_name = expected_server_name(url.host, impl_->options.hub_host_name);
        if (url.host_kind == Url::HostKind::Ipv6) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), url.host.c_str()) != 1)
                return failed("cannot set the expected server address");
        } else {
            X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl_handle), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(ssl_handle, server_name.c_str()) != 1)
                return failed("cannot set the expected server name");
            // No SNI for address hosts: a server name must not be an IP literal.
            if (url.host_kind == Url::HostKind::Name)
                SSL_set_tlsext_host_name(ssl_handle, server_name.c_str());
        }

        ec = run_step(ioc, [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
        if (auto why = interrupted()) return *why;
        if (ec == beast::error::timeout) return failed("connect timed out");
        if (ec) {
            std::string verify = verify_failure_text(ssl_handle);
            return failed(
                fmt::format("TLS handshake failed: {}", verify.empty() ? tls_error_text(ec) : verify));
        }

        // The body is sent from the caller's bytes, not from a copy: an upload
        // can be tens of megabytes.
        using SpanBody = http::span_body<const char>;
        http::request<SpanBody> req{to_verb(request.method), url.target, 11};
        req.set(http::field::host, url.authority());
        for (const auto& [name, value] : request.headers.fields()) {
            if (equals_ignore_case(name, "Host")) {
                req.set(http::field::host, value);  // one Host line, the caller's
            } else {
                req.insert(name, value);
            }
        }
        if (!request.headers.contains("User-Agent"))
            req.set(http::field::user_agent, impl_->options.user_agent);
        if (request.bearer_token) req.set(http::field::authorization, "Bearer " + *request.bearer_token);
        if (request.body) {
            if (request.body->content_type && !request.headers.contains("Content-Type"))
                req.set(http::field::content_type, *request.body->content_type);
            req.body() = SpanBody::value_type(request.body->bytes.data(), request.body->bytes.size());
        }
        req.prepare_payload();

        // Split, so that the header's bytes are not counted as body sent.
        http::request_serializer<SpanBody> serializer{req};
        serializer.split(true);
        while (!serializer.is_done()) {
            const bool in_body = serializer.is_header_done();
            std::size_t written = 0;
            lowest.expires_after(timeouts.read);
            ec = run_step(
                ioc, [&](auto handler) { http::async_write_some(stream, serializer, handler); }, &written);
            if (auto why = interrupted()) return *why;
            if (ec == beast::error::timeout) return failed("write timed out");
            if (ec) return failed(fmt::format("cannot write the request: {}", tls_error_text(ec)));
            if (in_body) count_moved(written);
        }

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(impl_->options.max_body_bytes);
        std::size_t received = 0;
        while (!parser.is_done()) {
            lowest.expires_after(timeouts.read);
            ec = run_step(ioc, [&](auto handler) { http::async_read_some(stream, buffer, parser, handler); });
            if (auto why = interrupted()) return *why;
            if (ec == beast::error::timeout) return failed("read timed out");
            if (ec == http::error::body_limit)
                return failed(
                    fmt::format("response body larger than {} bytes", impl_->options.max_body_bytes));
            if (ec == http::error::end_of_stream || ec == asio::error::eof ||
                ec == ssl::error::stream_truncated)
                return failed("connection closed before the response was complete");
            if (ec) return failed(fmt::format("cannot read the response: {}", tls_error_text(ec)));
            // What arrived counts, announced or not: a download that keeps
            // coming gets its room as it comes, one that only promises gets none.
            const std::size_t body_now = parser.get().body().size();
            count_moved(body_now - received);
            received = body_now;
        }
        // The connection is not kept for another request.
        lowest.socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest.close();

        auto& res = parser.get();
        Response out;
        out.url = request.url;
        out.status = res.result_int();
        out.reason = res.reason().empty() ? std::string(http::obsolete_reason(res.result()))
                                          : std::string(res.reason());
        for (const auto& field : res)
            out.headers.add(std::string(field.name_string()), std::string(field.value()));
        out.body = std::move(res.body());
        return out;
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

}  // namespace commons::tls
