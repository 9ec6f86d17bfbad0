// In-memory credential store for tests.
#include "commons/secrets/secret_store.hpp"

namespace commons::secrets {

// An unknown name is a success holding an empty optional; an error means the store is unavailable.
Result<std::optional<std::string>> MemorySecretStore::lookup(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!available_) return commons::error::fail(std::string(kUnavailable));
    auto it = items_.find(name);
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

// Replaces an existing secret of the same name. The label is ignored, as nothing displays it here.
Result<void> MemorySecretStore::store(std::string_view name, std::string_view, std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (!available_) return commons::error::fail(std::string(kUnavailable));
    items_.insert_or_assign(std::string(name), std::string(secret));
    return {};
}

// Leaves the items alone, so they can be read again once the store is available.
void MemorySecretStore::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

// Returns a copy made under the lock, even while unavailable.
std::map<std::string, std::string, std::less<>> MemorySecretStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

}  // namespace commons::secrets
