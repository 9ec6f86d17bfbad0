// The process's one module service: the registry of the connected hub's
// modules and the stop handle of the hub session task started last, each
// behind its own read-write lock. No code holds both locks at once, so there
// is no lock order to keep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commons/concurrency/channel.hpp"
#include "commons/concurrency/lazy.hpp"
#include "commons/concurrency/oneshot.hpp"
#include "commons/error/error.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "desktop/events/control/events_control.hpp"
#include "desktop/modules/state/module_repository.hpp"

namespace commons::concurrency {
class ThreadPool;
}

namespace qnly::modules::service {

inline constexpr std::string_view kLogTarget = "qnly::modules::service";

// What the session task's stop channel carries: nothing but the request.
struct Stop {};

// Lets a stop reach a session task that waits on its own event loop: the task
// installs how to wake it, and clears that before it ends.
class StopWaker {
  public:
    void set(std::function<void()> wake);
    void clear();
    void wake() const;

  private:
    mutable std::mutex mutex_;
    std::function<void()> wake_;
};

// The sending half of a stop channel. Sending, and dropping the handle, also
// wake the task, so it never has to poll for either.
class StopSender {
  public:
    StopSender(commons::concurrency::Sender<Stop> sender, std::shared_ptr<StopWaker> waker = {})
        : sender_(std::move(sender)), waker_(std::move(waker)) {}
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender() { release(); }

    auto send(Stop stop) {
        auto sent = sender_->send(stop);
        if (waker_) waker_->wake();
        return sent;
    }

  private:
    void release();
    std::optional<commons::concurrency::Sender<Stop>> sender_;
    std::shared_ptr<StopWaker> waker_;
};

// The module-changed callback runs under the registry's write lock: it must
// not wait for the main thread or on a bounded channel.
using ModuleChanged = std::function<void(const commons::modules::model::Module&)>;
using Disconnected = std::function<void()>;
// Success carries the token data the session connected with, refreshed ones included.
using ConnectOutcome = commons::error::UiResult<commons::tls::TokenData>;
using OutcomeSender = commons::concurrency::OneshotSender<ConnectOutcome>;

// The installation's TLS material for the hub session.
struct SessionTlsMaterial {
    std::vector<std::uint8_t> ca_root_der;
    std::string identity_pem;  // key and certificate PEM
    std::string hub_host_name;
};
using TlsSource = std::function<commons::error::Result<SessionTlsMaterial>()>;

// Session settings that tests shorten; the defaults are the product's.
struct SessionSettings {
    std::chrono::nanoseconds watchdog_period = std::chrono::seconds(20);
    // Resolve, TCP, TLS and the upgrade answer together.
    std::chrono::nanoseconds connect_limit = std::chrono::seconds(30);
    TlsSource tls_source;  // none: the installation file
};

class ModuleService {
  public:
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
    // Runs `f` under the write lock only while `generation` is still current,
    // so a session that was disconnected or replaced changes nothing.
    template <class F>
    bool write_registry_if_current(std::uint64_t generation, F&& f) {
        std::unique_lock lock(registry_mutex_);
        if (generation != generation_) return false;
        std::forward<F>(f)(registry_);
        return true;
    }

    // The stop handle of the latest session task: a new one replaces (and so
    // closes) the earlier one; taking it leaves none.
    void set_stop_sender(StopSender sender) {
        std::optional<StopSender> old;
        std::unique_lock lock(stop_mutex_);
        old = std::exchange(stop_sender_, std::move(sender));
    }
    std::optional<StopSender> take_stop_sender() {
        std::unique_lock lock(stop_mutex_);
        return std::exchange(stop_sender_, std::nullopt);
    }
    bool has_stop_sender() const {
        std::shared_lock lock(stop_mutex_);
        return stop_sender_.has_value();
    }

    // Starts a hub session task on the runtime's blocking pool; its outcome
    // arrives once on `outcome`. Fails only when the TLS setup cannot be built
    // (no task then, but an earlier task is still ended).
    commons::error::Result<void> connect(commons::tls::WebUrl ws_url, commons::tls::WebUrl refresh_url,
                                         qnly::events::descriptor::EventsSender events,
                                         ModuleChanged on_module, Disconnected on_disconnected,
                                         std::shared_ptr<commons::tls::HttpsClient> client,
                                         commons::tls::TokenData token_data, OutcomeSender outcome);
    // Stops the session task (without waiting) and clears the registry.
    void disconnect();
    // Stops the session task and waits, at most `limit`, for every task to end.
    bool shutdown(std::chrono::nanoseconds limit);

    void set_runtime(commons::concurrency::ThreadPool* runtime);
    void set_session_settings(SessionSettings settings);

    // Session tasks still running; for the shut-down wait.
    struct Tasks {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
    };

  private:
    mutable std::shared_mutex stop_mutex_;  // guards stop_sender_
    std::optional<StopSender> stop_sender_;
    mutable std::shared_mutex registry_mutex_;  // guards registry_ and generation_
    state::ModuleRepository registry_;
    std::uint64_t generation_ = 0;

    std::mutex settings_mutex_;  // guards runtime_ and settings_
    commons::concurrency::ThreadPool* runtime_ = nullptr;
    SessionSettings settings_;
    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
};

// Created on first use with no stop sender and an empty registry; never
// destroyed, so a session thread still running at exit finds it intact.
extern const commons::concurrency::Lazy<ModuleService> MODULES_SERVICE;

// Ends the process's hub session when the event loop ends: waits at most 5 s.
void shutdown();

}  // namespace qnly::modules::service
