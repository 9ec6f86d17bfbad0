/*
 * Starts, stops and counts hub sessions for one service object. connect() sets up the stop
 * channel, a new registry generation and the TLS data, then hands the session to the pool and
 * returns; the result of the connection itself comes later through the outcome sender.
 * disconnect() signals the session and clears the registry without waiting, while shutdown() waits
 * for running tasks. The generation keeps a session that is still winding down apart from the
 * registry's newer state.
 */
#include "desktop/modules/service/module_service.hpp"

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "desktop/modules/service/hub_session.hpp"

namespace qnly::modules::service {

namespace {
ModuleService* build() { return new ModuleService(); }
}  // namespace

constinit const commons::concurrency::Lazy<ModuleService> MODULES_SERVICE{&build};

void StopWaker::set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void StopWaker::clear() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
}

// Calls back with the lock held, so clear() returns only when no wake-up is running and the
// session may then be destroyed. The callback must not call set() or clear() on the same waker.
void StopWaker::wake() const {
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        // The session held so far is told to stop before its sender is replaced.
        release();
        sender_ = std::move(other.sender_);
        waker_ = std::move(other.waker_);
        // A moved-from optional still counts as filled, so it is emptied by hand.
        other.sender_.reset();
    }
    return *this;
}

void StopSender::release() {
    // Close the channel first, so that the woken task sees it closed.
    sender_.reset();
    // Moving the waker out first makes a second release do nothing.
    if (auto waker = std::move(waker_)) waker->wake();
}

void ModuleService::set_runtime(commons::concurrency::ThreadPool* runtime) {
    std::lock_guard lock(settings_mutex_);
    runtime_ = runtime;
}

void ModuleService::set_session_settings(SessionSettings settings) {
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(settings);
}

commons::error::Result<void> ModuleService::connect(commons::tls::WebUrl ws_url,
                                                    commons::tls::WebUrl refresh_url,
                                                    qnly::events::descriptor::EventsSender events,
                                                    ModuleChanged on_module, Disconnected on_disconnected,
                                                    std::shared_ptr<commons::tls::HttpsClient> client,
                                                    commons::tls::TokenData token_data,
                                                    OutcomeSender outcome) {
    QLOG_INFO(kLogTarget, "Connecting to {}", ws_url.to_string());
    auto [stop_tx, stop_rx] = commons::concurrency::unbounded_channel<Stop>();
    auto waker = std::make_shared<StopWaker>();
    set_stop_sender(StopSender(std::move(stop_tx), waker));
    std::uint64_t generation;
    {
        std::unique_lock lock(registry_mutex_);
        // From here the previous session's generation is no longer the current one.
        generation = ++generation_;
    }

    commons::concurrency::ThreadPool* runtime;
    SessionSettings settings;
    {
        // Copied under the lock so that the TLS source below runs without it.
        std::lock_guard lock(settings_mutex_);
        runtime = runtime_;
        settings = settings_;
    }
    auto material = settings.tls_source ? settings.tls_source() : installation_tls_material();
    if (!material) return std::unexpected(material.error());
    auto tls = build_session_tls(*material);
    if (!tls) return std::unexpected(tls.error());
    if (runtime == nullptr) return commons::error::fail("no runtime to run the hub session on");

    SessionInputs inputs{std::move(ws_url),          std::move(refresh_url),
                         settings.watchdog_period,   settings.connect_limit,
                         std::move(stop_rx),         std::move(waker),
                         std::move(events),          std::move(on_module),
                         std::move(on_disconnected), std::move(client),
                         std::move(token_data),      std::move(*tls),
                         std::move(outcome),         generation};
    {
        std::lock_guard lock(tasks_->mutex);
        // Counted before the task is handed over, so a shutdown() right after connect() already
        // waits for it.
        ++tasks_->running;
    }
    // The pool runs a task it accepted; the handle is dropped, the task detached.
    (void)runtime->spawn_blocking([this, tasks = tasks_, inputs = std::move(inputs)]() mutable {
        run_session(std::move(inputs), *this);
        std::lock_guard lock(tasks->mutex);
        --tasks->running;
        tasks->ended.notify_all();
    });
    return {};
}

void ModuleService::disconnect() {
    {
        std::unique_lock lock(stop_mutex_);
        if (stop_sender_) (void)stop_sender_->send(Stop{});
    }
    // Taken out first, so that dropping the sender, which wakes the session, happens outside the
    // block that holds stop_mutex_.
    std::optional<StopSender> old = take_stop_sender();
    old.reset();
    std::unique_lock lock(registry_mutex_);
    // Raised under the same lock as the clearing, so a frame still being handled by the old
    // session can't refill the registry.
    ++generation_;
    registry_.clear();
}

bool ModuleService::shutdown(std::chrono::nanoseconds limit) {
    {
        std::unique_lock lock(stop_mutex_);
        if (stop_sender_) (void)stop_sender_->send(Stop{});
    }
    std::unique_lock lock(tasks_->mutex);
    // Gives true at once when nothing runs and false when the limit passes first. The wait
    // releases the mutex, which the ending task needs to lower the count.
    return tasks_->ended.wait_for(lock, limit, [&] { return tasks_->running == 0; });
}

void shutdown() {
    // No new session once the event loop is over: the runtime is about to stop.
    MODULES_SERVICE->set_runtime(nullptr);
    if (!MODULES_SERVICE->shutdown(std::chrono::seconds(5)))
        QLOG_ERROR(kLogTarget, "the hub session did not end in time");
}

}  // namespace qnly::modules::service
