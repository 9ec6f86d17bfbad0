// Parsing of the TLS material: one DER certificate, and a PEM key with its
// certificate. Errors say what is missing rather than OpenSSL's codes alone.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fmt/format.h>

#include "commons/tls/openssl_handles.hpp"

namespace commons::tls {

using commons::error::fail;
using commons::error::Result;

std::string take_openssl_error(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? std::string(reason) : std::string(buf);
}

Result<Certificate> read_ca_root(std::span<const std::uint8_t> der) {
    ERR_clear_error();
    if (der.empty()) return fail("empty certificate");
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return fail("not a DER certificate: " + take_openssl_error("unreadable"));
    if (p != der.data() + der.size())
        return fail(fmt::format("not a DER certificate: {} bytes after the certificate",
                                der.data() + der.size() - p));
    return Certificate(std::make_shared<Certificate::Impl>(Certificate::Impl{std::move(cert)}));
}

Result<Identity> read_identity(std::string_view pem) {
    ERR_clear_error();
    auto open = [&] { return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); };

    // Each reader skips PEM blocks of other kinds, so the order does not matter.
    auto key_bio = open();
    if (!key_bio) return fail("out of memory");
    PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, const_cast<char*>("")));
    if (!key) {
        ERR_clear_error();
        return fail("no PEM private key found");
    }

    auto cert_bio = open();
    std::vector<X509Ptr> certs;
    while (X509* raw = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(raw);
    ERR_clear_error();  // the end of input reads as an error
    if (certs.empty()) return fail("no PEM certificate found");

    if (X509_check_private_key(certs.front().get(), key.get()) != 1) {
        ERR_clear_error();
        return fail("the private key does not belong to the certificate");
    }
    auto impl = std::make_shared<Identity::Impl>();
    impl->key = std::move(key);
    impl->cert = std::move(certs.front());
    for (std::size_t i = 1; i < certs.size(); ++i) impl->chain.push_back(std::move(certs[i]));
    return Identity(std::move(impl));
}

}  // namespace commons::tls
