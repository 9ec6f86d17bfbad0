/*
 * Runs one blocking TLS exchange against a loopback port and returns the raw bytes, so a test can
 * assert on the exact text. The steps are strictly ordered: context and optional identity, TCP
 * connect with time-outs, handshake, one write, then reads until the peer ends the stream. Each
 * step returns early with its own message prefix, which tests match on. OpenSSL reports through a
 * per-thread error queue, so the code empties that queue at the start and whenever it has read a
 * reason from it.
 */
#include "testkit/fake_server/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

namespace testkit::fake_server {

using commons::error::fail;
using commons::error::Result;

namespace {

// Takes the oldest queued error, the one nearest the cause, and clears the rest so they cannot
// colour a later call. An empty queue means OpenSSL had nothing to report, which here is read as
// the peer having gone away.
std::string ssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "connection closed";
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "unknown error";
}

std::unexpected<commons::error::InternalError> timed_out(const std::string& received) {
    if (received.empty()) return fail("read timed out");
    return fail(fmt::format("read timed out after {} bytes", received.size()));
}

// Closes the socket on every early return. The -1 guard covers a failed socket() call.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::string> raw_exchange(const RawExchange& exchange) {
    // Errors left by earlier OpenSSL work on this thread would otherwise be taken for this
    // exchange's and mislead SSL_get_error.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return fail("cannot make a TLS context");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (exchange.identity_pem) {
        const std::string& pem = *exchange.identity_pem;
        // The key and the certificate are read through separate BIOs because reading consumes a
        // memory BIO. Each reader skips PEM blocks of other kinds, so the two may come in either
        // order.
        std::unique_ptr<BIO, decltype(&BIO_free)> kb(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> cb(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
        if (!key || !cert || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
            return fail("cannot use the identity: " + ssl_error_text());
    }

    Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 ms becomes tv_sec 1 and tv_usec
    // 500000. A zero time-out would mean waiting without limit.
    tv.tv_sec = static_cast<time_t>(exchange.timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((exchange.timeout.count() % 1000) * 1000);
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(exchange.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(fmt::format("connect: {}", std::strerror(errno)));

    // Declared after sock, so the SSL object is freed before the descriptor it uses is closed;
    // SSL_set_fd does not take ownership of it.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), sock.fd);
    // Under TLS 1.3 this can succeed before the server has judged the client certificate; the
    // refusal then shows up as a failed read below.
    if (SSL_connect(ssl.get()) != 1) return fail("handshake failed: " + ssl_error_text());
    if (!exchange.request.empty() &&
        SSL_write(ssl.get(), exchange.request.data(), static_cast<int>(exchange.request.size())) <= 0)
        return fail("write failed: " + ssl_error_text());
    std::string received;
    char buf[4096];
    while (true) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n > 0) {
            received.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        int err = SSL_get_error(ssl.get(), n);
        if (err == SSL_ERROR_ZERO_RETURN) break;
        // A socket time-out surfaces as a retry on a blocking socket.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return timed_out(received);
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return timed_out(received);
            break;  // closed without close_notify
        }
        // OpenSSL 3 reports a close without close_notify as this error. It counts as a normal end,
        // so a dropped connection yields the bytes so far, possibly none.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            break;
        }
        return fail("read failed: " + ssl_error_text());
    }
    return received;
}

}  // namespace testkit::fake_server
