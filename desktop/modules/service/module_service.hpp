// The process's one module service: the registry of the connected hub's
// modules and the stop handle of the hub session task started last, each
// behind its own read-write lock. No code holds both locks at once, so there
// is no lock order to keep.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "commons/concurrency/channel.hpp"
#include "commons/concurrency/lazy.hpp"
#include "desktop/modules/state/module_repository.hpp"

namespace qnly::modules::service {

// What the session task's stop channel carries: nothing but the request.
struct Stop {};

class ModuleService {
  public:
    using StopSender = commons::concurrency::Sender<Stop>;

    // Runs `f` with the registry under its read lock; never hold a lock across a network wait.
    template <class F>
    decltype(auto) read_registry(F&& f) const {
        std::shared_lock lock(registry_mutex_);
        return std::forward<F>(f)(static_cast<const state::ModuleRepository&>(registry_));
    }
    // Runs `f` with the registry under its write lock.
    template <class F>
    decltype(auto) write_registry(F&& f) {
        std::unique_lock lock(registry_mutex_);
        return std::forward<F>(f)(registry_);
    }

    // The stop handle of the latest session task: a new one replaces (and so
    // closes) the earlier one; taking it leaves none.
    void set_stop_sender(StopSender sender) {
        std::unique_lock lock(stop_mutex_);
        stop_sender_ = std::move(sender);
    }
    std::optional<StopSender> take_stop_sender() {
        std::unique_lock lock(stop_mutex_);
        return std::exchange(stop_sender_, std::nullopt);
    }
    bool has_stop_sender() const {
        std::shared_lock lock(stop_mutex_);
        return stop_sender_.has_value();
    }

  private:
    mutable std::shared_mutex stop_mutex_;  // guards stop_sender_
    std::optional<StopSender> stop_sender_;
    mutable std::shared_mutex registry_mutex_;  // guards registry_
    state::ModuleRepository registry_;
};

// Created on first use with no stop sender and an empty registry; never
// destroyed, so a session thread still running at exit finds it intact.
extern const commons::concurrency::Lazy<ModuleService> MODULES_SERVICE;

}  // namespace qnly::modules::service
