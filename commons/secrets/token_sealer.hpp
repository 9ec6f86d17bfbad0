// Seals short secrets (tokens) with AES-256-GCM under one random key that lives
// only in the credential store. A sealed text names its format, so plain texts
// written before sealing existed are told apart. Never logs a token or the key.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commons/secrets/secret_store.hpp"

namespace commons::secrets {

// The prefix of every sealed text: "qnly-sealed:1:" + base64(nonce | ciphertext | tag).
inline constexpr std::string_view kSealedPrefix = "qnly-sealed:1:";
// The credential-store item that holds the key (base64 of 32 random bytes).
inline constexpr std::string_view kKeyItemName = "token-key";
inline constexpr std::string_view kKeyItemLabel = "Quenoly Studio token key";

class TokenSealer {
  public:
    explicit TokenSealer(std::shared_ptr<SecretStore> store);
    ~TokenSealer();
    TokenSealer(const TokenSealer&) = delete;
    TokenSealer& operator=(const TokenSealer&) = delete;

    static bool is_sealed(std::string_view text);

    // A fresh nonce per call; `context` is bound as associated data, so a
    // sealed text only opens with the same context.
    Result<std::string> seal(std::string_view plain, std::string_view context);
    // None when the text was sealed under another key or context, or is damaged.
    std::optional<std::string> open(std::string_view sealed, std::string_view context);

    // False once the key had to be kept in memory for this run only.
    bool key_is_persistent();

  private:
    // Loads the key from the store, or makes one when `create`; false when
    // there is no key and none was made.
    bool ensure_key(bool create);

    std::shared_ptr<SecretStore> store_;
    std::mutex mutex_;  // guards key_, has_key_, persistent_
    std::array<unsigned char, 32> key_{};
    bool has_key_ = false;
    bool persistent_ = true;
};

}  // namespace commons::secrets
