// RS256 signatures with a key the script supplies.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "commons/qvm/ext/conventions.hpp"
#include "commons/qvm/ext/functions.hpp"
#include "commons/text/base64.hpp"

namespace commons::qvm::ext {

using detail::arg;
using detail::has_args;
using detail::refuse;

namespace {

// Takes the oldest entry of the thread's OpenSSL error queue, usually the root cause, and drops
// the rest so that they cannot turn up in a later message. The fallback serves when the queue is
// empty.
std::string openssl_error(const char* fallback) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return fallback;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace

namespace crypto {

// Returns the signature as base64url text. On failure it returns nothing and puts the reason in
// error, which stays untouched on success.
std::optional<std::string> sign(const std::string& data, const std::string& pem, std::string& error) {
    // Errors left on this thread by earlier OpenSSL calls would otherwise be reported as the cause
    // of a failure here.
    ERR_clear_error();
    // The BIO reads straight from pem without a copy, so pem must stay unchanged while the BIO is
    // in use.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    if (!bio) {
        error = openssl_error("out of memory");
        return std::nullopt;
    }
    // Only the unencrypted PKCS#8 form: "BEGIN PRIVATE KEY".
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, nullptr, nullptr), PKCS8_PRIV_KEY_INFO_free);
    if (!info) {
        error = openssl_error("no PKCS#8 private key in PEM");
        return std::nullopt;
    }
    // The key is a new object, freed separately from info.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
    if (!key) {
        error = openssl_error("invalid PKCS#8 private key");
        return std::nullopt;
    }
    // Without this check an elliptic-curve key would also sign with SHA-256 below, but the result
    // would not be RS256.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        error = "not an RSA private key";
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // The call with a null buffer only asks how many bytes to reserve: 256 for a 2048-bit key. For
    // a plain RSA key the default padding is PKCS#1 v1.5, which RS256 requires.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
        error = openssl_error("signing failed");
        return std::nullopt;
    }
    std::vector<std::uint8_t> signature(length);
    if (EVP_DigestSign(md.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        error = openssl_error("signing failed");
        return std::nullopt;
    }
    // The first length was an upper bound and the second call sets the real one, so the buffer is
    // cut to it before encoding. 256 bytes become 342 characters.
    signature.resize(length);
    return commons::text::base64_encode(signature, commons::text::Base64Alphabet::Url,
                                        commons::text::Base64Padding::Unpadded);
}

// Needs no context, since the key comes with the call. The result slot is written only after
// signing has succeeded; a refusal leaves it alone and logs the reason.
std::int32_t rs256_sign(std::uint8_t argc, qlng_value* args, qlng_value* ret, void*) {
    const char* T = kCryptoTarget;
    return detail::guarded(T, "crypto_rs256_sign", [&] {
        if (!has_args(argc, args, 2))
            return refuse(T, "crypto_rs256_sign: two arguments required (data, private_key_pem)");
        if (ret == nullptr) return refuse(T, "crypto_rs256_sign: ret_val is required");
        auto data = qulang::value_as_string(arg(args, 0));
        if (!data) return refuse(T, "crypto_rs256_sign: first argument must be a string");
        auto pem = qulang::value_as_string(arg(args, 1));
        if (!pem) return refuse(T, "crypto_rs256_sign: second argument must be a string (PEM)");
        std::string error;
        auto signature = sign(*data, *pem, error);
        if (!signature) return refuse(T, "crypto_rs256_sign: " + error);
        qulang::value_set_string(ret, *signature);
        return 0;
    });
}

}  // namespace crypto
}  // namespace commons::qvm::ext
