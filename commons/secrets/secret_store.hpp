// Where secrets live: the platform's credential store, reached by item name.
// Implementations never log a secret value; callers never persist one elsewhere.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"

namespace commons::secrets {

using commons::error::Result;

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // None when the store answers that there is no such item; an error when
    // the store cannot be reached or refuses.
    virtual Result<std::optional<std::string>> lookup(std::string_view name) = 0;
    virtual Result<void> store(std::string_view name, std::string_view label, std::string_view secret) = 0;
};

// The Secret Service of the user's session bus (items of this application's schema).
std::shared_ptr<SecretStore> secret_service_store();

// An in-process store for tests; `available(false)` makes it answer like an
// absent credential store.
class MemorySecretStore final : public SecretStore {
  public:
    static constexpr std::string_view kUnavailable = "credential store unavailable";

    Result<std::optional<std::string>> lookup(std::string_view name) override;
    Result<void> store(std::string_view name, std::string_view label, std::string_view secret) override;

    void set_available(bool available);
    std::map<std::string, std::string, std::less<>> items() const;

  private:
    mutable std::mutex mutex_;  // guards available_ and items_
    bool available_ = true;
    std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace commons::secrets
