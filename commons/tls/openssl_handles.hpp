// RAII owners of the OpenSSL objects behind Certificate and Identity. Internal
// to commons::tls: only its .cpp files include this.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "commons/tls/https_client.hpp"

namespace commons::tls {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct Certificate::Impl {
    X509Ptr cert;
};

struct Identity::Impl {
    PkeyPtr key;
    X509Ptr cert;                // the leaf, belonging to key
    std::vector<X509Ptr> chain;  // further certificates, in the order given
};

// The last OpenSSL error of this thread as text (and the queue cleared), or
// `fallback` when there is none.
std::string take_openssl_error(std::string_view fallback);

}  // namespace commons::tls
