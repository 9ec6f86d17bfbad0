/*
 * Narrows a caller-supplied OpenSSL context one setting at a time, stopping at the first one
 * OpenSSL rejects and returning an error.
 */
#include "commons/tls/client_context.hpp"

#include <string>

#include <openssl/ssl.h>

#include "commons/tls/openssl_handles.hpp"

namespace commons::tls {

using commons::error::fail;

// A failure leaves earlier settings applied, so the context must then be discarded, as
// HttpsClient::create does.
commons::error::Result<void> restrict_client_context(ssl_ctx_st* ctx) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return fail("cannot set the TLS protocol versions: " + take_openssl_error("unknown error"));
    // OpenSSL keeps TLS 1.3 suites apart from the older cipher list, hence two calls; the
    // std::string copies supply the terminating NUL a string_view does not promise.
    if (SSL_CTX_set_ciphersuites(ctx, std::string(kTls13Suites).c_str()) != 1 ||
        SSL_CTX_set_cipher_list(ctx, std::string(kTls12Suites).c_str()) != 1)
        return fail("cannot set the TLS cipher suites: " + take_openssl_error("unknown error"));
    if (SSL_CTX_set1_sigalgs_list(ctx, std::string(kSignatureSchemes).c_str()) != 1)
        return fail("cannot set the signature schemes: " + take_openssl_error("unknown error"));
    // No renegotiation: a peer could otherwise move to other parameters mid-exchange.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    return {};
}

}  // namespace commons::tls
