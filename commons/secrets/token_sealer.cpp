// AES-256-GCM sealing over OpenSSL's EVP interface.
#include "commons/secrets/token_sealer.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "commons/logger/log.hpp"
#include "commons/text/base64.hpp"

namespace commons::secrets {

namespace {

constexpr const char* kTarget = "commons::secrets";
// Nonce and tag add 28 bytes to every text, and seal and open both compute their offsets from
// these sizes. Changing one makes texts already sealed unreadable.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

// Frees the context on every return path; EVP_CIPHER_CTX_free also clears the key material held in
// it and accepts null.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

TokenSealer::TokenSealer(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

// OPENSSL_cleanse is used because a plain memset on memory about to die may be optimized away.
TokenSealer::~TokenSealer() { OPENSSL_cleanse(key_.data(), key_.size()); }

// Looks at the prefix only, so a true result does not promise that open will succeed.
bool TokenSealer::is_sealed(std::string_view text) { return text.starts_with(kSealedPrefix); }

// Also true before the first seal or open, when no key has been looked for yet.
bool TokenSealer::key_is_persistent() {
    std::lock_guard lock(mutex_);
    return persistent_;
}

// The caller must hold mutex_. The key comes from the store if it has one, is made and stored if
// it has none and create is set, and is a random one in memory if the store fails or its item is
// malformed.
bool TokenSealer::ensure_key(bool create) {
    // The first key settled on stays for the object's life, so a store that comes back later is
    // not asked again and the warning is not repeated.
    if (has_key_) return true;
    auto use_run_key = [&](std::string_view why) {
        QLOG_WARN(kTarget,
                  "token key not available from the credential store ({}); tokens saved in this run "
                  "are protected with a key kept in memory and cannot be read after a restart",
                  why);
        // If no random bytes can be had, has_key_ stays false and the next call starts over.
        if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) return false;
        has_key_ = true;
        persistent_ = false;
        return true;
    };

    auto found = store_->lookup(kKeyItemName);
    // This applies to open as well: with the store unreachable it gets a fresh key, under which
    // texts from earlier runs fail the tag check and give none.
    if (!found) return use_run_key(found.error().message());
    if (found->has_value()) {
        auto decoded = commons::text::base64_decode(**found);  // strict: padded standard alphabet
        OPENSSL_cleanse((*found)->data(), (*found)->size());
        // An unusable item is left alone: replacing it could destroy a key that
        // another version still reads.
        if (!decoded || decoded->size() != kKeySize) return use_run_key("the stored key is malformed");
        std::copy(decoded->begin(), decoded->end(), key_.begin());
        OPENSSL_cleanse(decoded->data(), decoded->size());
        has_key_ = true;
        return true;
    }
    // The store answered that there is no key, so there is nothing a reader could open and no
    // reason to create one.
    if (!create) return false;

    if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) return false;
    std::string encoded = commons::text::base64_encode(key_);
    auto stored = store_->store(kKeyItemName, kKeyItemLabel, encoded);
    OPENSSL_cleanse(encoded.data(), encoded.size());
    // use_run_key draws a new key over the one the store did not take. has_key_ is set only after
    // this check, so persistent_ stays true only for a key the store accepted.
    if (!stored) return use_run_key(stored.error().message());
    has_key_ = true;
    return true;
}

Result<std::string> TokenSealer::seal(std::string_view plain, std::string_view context) {
    std::lock_guard lock(mutex_);
    if (!ensure_key(true)) return commons::error::fail("no key to protect the token with");

    // The buffer holds nonce, ciphertext and tag in that order. GCM does not pad, so "token" takes
    // 12 + 5 + 16 = 33 bytes.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1)
        return commons::error::fail("no random nonce");
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the nonce length is set before the nonce, the context goes in with a null
    // output before any plain text, and the tag can be read only after the final call. The chain
    // stops at the first step that fails.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), out.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(context), static_cast<int>(context.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, bytes(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + plain.size(), &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + plain.size()) == 1;
    if (!ok) return commons::error::fail("token protection failed");
    return std::string(kSealedPrefix) + commons::text::base64_encode(out);
}

std::optional<std::string> TokenSealer::open(std::string_view sealed, std::string_view context) {
    if (!is_sealed(sealed)) return std::nullopt;
    auto raw = commons::text::base64_decode(sealed.substr(kSealedPrefix.size()));
    // 28 bytes is a sealed empty text. Anything shorter would make the subtraction for body wrap
    // around.
    if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;

    // Malformed texts have been turned away by now, so they neither take the lock nor reach the
    // credential store.
    std::lock_guard lock(mutex_);
    if (!ensure_key(false)) return std::nullopt;
    const std::size_t body = raw->size() - kNonceSize - kTagSize;
    std::string plain(body, '\0');
    auto* plain_bytes = reinterpret_cast<unsigned char*>(plain.data());
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The update call writes plain text before it is authenticated. Only the final call compares
    // the tag, which must be set before it, so plain may not be used until ok is known.
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), raw->data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(context), static_cast<int>(context.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain_bytes, &len, raw->data() + kNonceSize, static_cast<int>(body)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            raw->data() + kNonceSize + body) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain_bytes + body, &len) == 1;
    // The buffer may already hold decrypted bytes that failed the tag check; they are wiped and
    // not returned.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace commons::secrets
