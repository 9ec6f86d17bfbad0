/*
 * Makes test certificates in memory with OpenSSL: two unrelated self-signed roots and leaves for
 * servers and clients, among them an expired one and one for another name. Authority::create() and
 * issue() take the same path: a new key, make_cert() to fill in and sign, then describe() to turn
 * both into PEM and DER. Failures travel up as Result values, up to shared() and
 * shared_rsa_hub_server(), which abort the process instead. Those two build their material on
 * first use and keep it, so that all callers see the same root.
 */
#include "testkit/pki/test_pki.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

namespace testkit::pki {

using commons::error::fail;
using commons::error::Result;

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::string openssl_error(std::string_view what) {
    // Takes the oldest queued error and drops the rest, so that leftovers are not blamed for a
    // later failure.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
    return fmt::format("{}: {}", what, buf);
}

std::shared_ptr<EVP_PKEY> new_p256_key() {
    // On failure the pointer is null, which callers must test; EVP_PKEY_free accepts null.
    return std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer, which has no terminating NUL, so the text is copied
    // by length while the BIO still lives.
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

// Only reads key and cert; they stay the caller's. The private key is written without encryption,
// as no cipher is passed.
Result<Issued> describe(EVP_PKEY* key, X509* cert, std::string common_name) {
    Issued out;
    out.common_name = std::move(common_name);
    std::unique_ptr<BIO, BioFree> key_bio(BIO_new(BIO_s_mem()));
    // The traditional form is the "EC PRIVATE KEY" (SEC 1) PEM the installation uses.
    if (!PEM_write_bio_PrivateKey_traditional(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        return fail(openssl_error("cannot write key"));
    out.key_pem = bio_text(key_bio.get());
    std::unique_ptr<BIO, BioFree> cert_bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(cert_bio.get(), cert)) return fail(openssl_error("cannot write certificate"));
    out.cert_pem = bio_text(cert_bio.get());
    // A null pointer makes i2d_X509 allocate the buffer itself, hence the OPENSSL_free after
    // copying.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len <= 0) return fail(openssl_error("cannot encode certificate"));
    out.cert_der.assign(der, der + len);
    OPENSSL_free(der);
    return out;
}

Result<void> add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    // The context supplies what some values are computed from: "hash" needs the public key of
    // cert, and "keyid" the key identifier of issuer. No configuration database is attached, so a
    // value must be complete in itself.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return fail(openssl_error("cannot make extension " + value));
    // X509_add_ext stores a copy, so ext is freed whether or not this succeeds; -1 appends it at
    // the end.
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ok) return fail(openssl_error("cannot add extension"));
    return {};
}

// A certificate for `key`, signed by issuer_key (self-signed when issuer is null).
Result<std::shared_ptr<X509>> make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                                        EVP_PKEY* issuer_key, std::chrono::seconds not_before,
                                        std::chrono::seconds not_after,
                                        const std::vector<std::pair<int, std::string>>& exts) {
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    if (!cert) return fail("out of memory");
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit (0xFF becomes 0x7F) keeps the encoded serial within 16 bytes; a DER
    // integer with that bit set needs a leading zero byte to stay positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Both times are offsets in seconds from now, and negative ones lie in the past: minus one
    // hour is -3600.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(not_before.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(not_after.count()));
    // This points into the certificate, so the entries added below change its subject directly.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quenoly Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    // Comes after both entries, because a self-signed certificate copies its own finished subject
    // here.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    // Must precede the extensions, as the subject key identifier is a hash of this key.
    X509_set_pubkey(cert.get(), key);
    // A root acts as its own issuer in the extension context too.
    X509* issuer_cert = issuer != nullptr ? issuer : cert.get();
    for (const auto& [nid, value] : exts) {
        auto ok = add_ext(cert.get(), issuer_cert, nid, value);
        if (!ok) return std::unexpected(ok.error());
    }
    // Signing comes last because the signature covers all the fields above; a change after it
    // would make the certificate invalid. The return value is the signature's size, with 0 for
    // failure.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
        return fail(openssl_error("cannot sign certificate"));
    return cert;
}

}  // namespace

Result<Authority> Authority::create(std::string common_name) {
    Authority out;
    out.key_ = new_p256_key();
    if (!out.key_) return fail(openssl_error("cannot generate key"));
    // One key is both subject and signer, which makes this a root. It is valid from an hour ago,
    // so a clock slightly behind still accepts it, until 30 days from now. CA:TRUE and keyCertSign
    // are what let verifiers accept it as an issuer.
    auto cert = make_cert(out.key_.get(), common_name, nullptr, out.key_.get(), -std::chrono::hours(1),
                          std::chrono::hours(24 * 30),
                          {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                           {NID_subject_key_identifier, "hash"}});
    if (!cert) return std::unexpected(cert.error());
    out.cert_ = *cert;
    auto root = describe(out.key_.get(), out.cert_.get(), common_name);
    if (!root) return std::unexpected(root.error());
    out.root_ = std::move(*root);
    return out;
}

Result<Issued> Authority::issue(const CertSpec& spec) const {
    auto key = spec.rsa ? std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free) : new_p256_key();
    if (!key) return fail(openssl_error("cannot generate key"));
    // Only RSA keys get keyEncipherment, as an EC key here serves for signatures. "keyid:always"
    // fails when the issuer has no key identifier, so it relies on the one that create() puts into
    // each root.
    std::vector<std::pair<int, std::string>> exts = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, spec.rsa ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature"},
        {NID_ext_key_usage, spec.usage == Usage::Server ? "serverAuth" : "clientAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    std::string san;
    for (const auto& dns : spec.dns_names) san += fmt::format("{}DNS:{}", san.empty() ? "" : ",", dns);
    for (const auto& ip : spec.ip_addresses) san += fmt::format("{}IP:{}", san.empty() ? "" : ",", ip);
    if (!san.empty()) exts.emplace_back(NID_subject_alt_name, san);
    auto cert = make_cert(key.get(), spec.common_name, cert_.get(), key_.get(), spec.not_before,
                          spec.not_after, exts);
    if (!cert) return std::unexpected(cert.error());
    // key and cert are released on return; the result holds its own encoded copies.
    return describe(key.get(), cert->get(), spec.common_name);
}

Result<TestPki> TestPki::generate(std::string hub_host_name) {
    auto ca = Authority::create("Quenoly Test Root");
    if (!ca) return std::unexpected(ca.error());
    auto other = Authority::create("Unrelated Test Root");
    if (!other) return std::unexpected(other.error());
    TestPki pki(std::move(*ca), std::move(*other));
    pki.hub_host_name = hub_host_name;

    // Stores a certificate in its place and keeps only success or error, so that all the steps
    // below have one type.
    auto take = [](Result<Issued> r, Issued& into) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        into = std::move(*r);
        return {};
    };
    const auto server = [&](std::string cn, std::vector<std::string> dns, std::vector<std::string> ip = {}) {
        return CertSpec{std::move(cn), std::move(dns), std::move(ip), Usage::Server};
    };
    // The validity ran from 48 to 24 hours ago. Name and root match the regular hub certificate,
    // so the dates are what a verifier should object to.
    CertSpec expired = server("expired hub", {hub_host_name});
    expired.not_before = -std::chrono::hours(48);
    expired.not_after = -std::chrono::hours(24);
    CertSpec client{"desktop client", {}, {}, Usage::Client};
    CertSpec other_client{"stranger client", {}, {}, Usage::Client};

    // The whole list is built, in order, before the loop starts, so a failed step does not stop
    // the later ones; the first error in the list is returned. The impostor carries the hub's own
    // name but comes from the other root, so a name check alone would accept it.
    for (auto step : {take(pki.ca.issue(server("hub", {hub_host_name})), pki.hub_server),
                      take(pki.ca.issue(client), pki.client),
                      take(pki.other_ca.issue(server("impostor hub", {hub_host_name})), pki.other_ca_server),
                      take(pki.other_ca.issue(other_client), pki.other_ca_client),
                      take(pki.ca.issue(server("other", {"other.quenoly.test"})), pki.other_name_server),
                      take(pki.ca.issue(expired), pki.expired_server),
                      take(pki.ca.issue(server("address only", {}, {"127.0.0.1"})), pki.ip_only_server),
                      take(pki.ca.issue(server("localhost", {"localhost"})), pki.localhost_server)}) {
        if (!step) return std::unexpected(step.error());
    }
    return pki;
}

const TestPki& shared() {
    // A local static is initialised once, even when several threads call at the same time; later
    // calls return the same object.
    static const TestPki pki = [] {
        auto made = TestPki::generate();
        if (!made) {
            std::fprintf(stderr, "test PKI: %s\n", made.error().message().c_str());
            std::abort();
        }
        return std::move(*made);
    }();
    return pki;
}

const Issued& shared_rsa_hub_server() {
    static const Issued issued = [] {
        // Calling shared() in here completes that object first, so it is also destroyed after this
        // one. The certificate has the same root and host name as hub_server and differs in its
        // key type and common name.
        CertSpec spec{"rsa hub", {shared().hub_host_name}};
        spec.rsa = true;
        auto made = shared().ca.issue(spec);
        if (!made) {
            std::fprintf(stderr, "test PKI: %s\n", made.error().message().c_str());
            std::abort();
        }
        return std::move(*made);
    }();
    return issued;
}

}  // namespace testkit::pki
