// Services registered once at start-up and looked up by type by the commands.
// Never replaces a registered service: the first registration of a type wins.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace qnly::context {

class ManagedState {
  public:
    // False when a value of this type is already registered (the old one stays).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // Null when no value of this type was registered.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::shared_lock lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Drops every service, so that their destructors run before a restart.
    void clear() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> old;
        {
            std::unique_lock lock(mutex_);
            old.swap(values_);
        }
    }

  private:
    mutable std::shared_mutex mutex_;  // guards values_; held only for one lookup or insert
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qnly::context
