// What every client of the hub, its relay and the firmware server offers in
// the TLS handshake: TLS 1.2 and 1.3, forward-secret AEAD suites only, and
// one list of signature schemes. Trust anchors and identities stay with each
// client. Takes the OpenSSL context by its C name so callers need no OpenSSL
// header here.
#pragma once

#include <string_view>

#include "commons/result/internal_error.hpp"

struct ssl_ctx_st;

namespace commons::tls {

// TLS 1.3's suites (all AEAD, always forward secret).
inline constexpr std::string_view kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
// TLS 1.2: ECDHE key exchange with AES-GCM or ChaCha20-Poly1305 only; no
// static RSA, no DHE, no CBC.
inline constexpr std::string_view kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
// The handshake signature schemes offered and accepted, in order of preference.
inline constexpr std::string_view kSignatureSchemes =
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512:"
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ed25519";

// Sets the versions, suites and signature schemes above on a client context.
commons::error::Result<void> restrict_client_context(ssl_ctx_st* ctx);

}  // namespace commons::tls
