// The one place where the long-lived services are built and registered as
// managed state, in a fixed order, once per process on the main thread. It
// never fails: nothing in it may stop the application from starting.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/installation/installation.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/logger/log.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/context/managed_state.hpp"

namespace commons::storage {
class Storage;
}
namespace commons::tls {
class HttpsClient;
}
namespace commons::concurrency {
class ThreadPool;
}
namespace qnly::settings {
class LocalSettings;
}

namespace qnly_app {

// What start-up hands over; the hook takes all of it.
struct SetupCapture {
    std::shared_ptr<qnly::settings::LocalSettings> settings;
    std::shared_ptr<commons::storage::Storage> store;
    std::shared_ptr<commons::tls::HttpsClient> client;
    std::shared_ptr<commons::config::SharedConfig> config;
    // What start-up read; none: an installation without a firmware server.
    std::shared_ptr<commons::installation::Installation> installation = {};
};

// Registers services in managed state and remembers the order, which is part
// of the contract (later services are built from earlier ones).
class Registrar {
  public:
    explicit Registrar(qnly::context::ManagedState& state) : state_(state) {}

    template <class T>
    void manage(std::string_view name, std::shared_ptr<T> service) {
        if (!state_.manage(std::move(service))) {
            QLOG_WARN("qnly_app", "managed state already holds {}", name);
            return;
        }
        QLOG_DEBUG("qnly_app", "managed: {}", name);
        order_.emplace_back(name);
    }

    const std::vector<std::string>& order() const { return order_; }

  private:
    qnly::context::ManagedState& state_;
    std::vector<std::string> order_;
};

// The user's local blocks root: "blocks" inside the saved blocks directory.
std::optional<std::filesystem::path> local_blocks_root(const qnly::settings::LocalSettings& settings);

// Runs the hook; `runtime` is the start-up runtime, on which the hook's own
// background processors run. Returns the registered names in order.
// Lock order: the descriptor registry's lock, then the configuration's (taken
// inside the registry's loads); no lock is held from one step to the next.
std::vector<std::string> setup_hook(SetupCapture capture, qnly::context::AppHandle& app,
                                    commons::concurrency::ThreadPool& runtime);

}  // namespace qnly_app
