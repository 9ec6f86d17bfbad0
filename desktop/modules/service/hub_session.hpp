// The hub WebSocket session task: one connection attempt (with one token
// refresh on 401), then frames applied to the registry until the hub breaks,
// falls silent or the task is stopped. Boost.Beast stays in the .cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "desktop/modules/service/module_service.hpp"

namespace qnly::modules::service {

// The TLS client setup of one connect; built before the task starts.
struct SessionTls;
commons::error::Result<std::shared_ptr<const SessionTls>> build_session_tls(
    const SessionTlsMaterial& material);
commons::error::Result<SessionTlsMaterial> installation_tls_material();

struct SessionInputs {
    commons::tls::WebUrl ws_url;
    commons::tls::WebUrl refresh_url;
    std::chrono::nanoseconds watchdog_period;
    std::chrono::nanoseconds connect_limit;
    commons::concurrency::Receiver<Stop> stop;
    std::shared_ptr<StopWaker> waker;
    qnly::events::descriptor::EventsSender events;
    ModuleChanged on_module;
    Disconnected on_disconnected;
    std::shared_ptr<commons::tls::HttpsClient> client;
    commons::tls::TokenData token_data;
    std::shared_ptr<const SessionTls> tls;
    OutcomeSender outcome;
    std::uint64_t generation = 0;  // the registry generation the session may write to
};

void run_session(SessionInputs inputs, ModuleService& service);

}  // namespace qnly::modules::service
