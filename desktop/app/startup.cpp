#include "desktop/app/startup.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/config/config.hpp"
#include "commons/installation/installation.hpp"
#include "commons/library/repo_sync.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/app/app_info.hpp"
#include "desktop/app/setup_hook.hpp"
#include "desktop/app/stop_signals.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/context/restart.hpp"
#include "desktop/host/host.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/settings/local_settings.hpp"
#include "desktop/web/embedded_assets.hpp"

namespace qnly_app {

namespace {

using commons::error::Result;

const std::vector<std::string> kLogTargets = {"qnly", "qnly_app", "commons", "qulang"};

void print_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// A step's failure after logging exists: one Error record, and the same line on
// standard error, since the one who started the program may never read the log.
void report_failure(std::string_view pattern, std::string_view reason) {
    const std::string message = fmt::format(fmt::runtime(pattern), reason);
    QLOG_ERROR(kTarget, "{}", message);
    print_err(message + "\n");
}

// The installation's TLS material is read by the steps that need it, so a
// missing or broken installation is reported by the first of them.
Result<commons::tls::Certificate> read_ca_root(
    const Result<commons::installation::Installation>& installation) {
    if (!installation) return std::unexpected(installation.error());
    auto der = QNLY_TRY(installation->ca_root_der());
    return commons::tls::read_ca_root(der);
}

Result<commons::tls::Identity> read_identity(
    const Result<commons::installation::Installation>& installation) {
    if (!installation) return std::unexpected(installation.error());
    auto pem = QNLY_TRY(installation->client_identity_pem());
    return commons::tls::read_identity(pem);
}

}  // namespace

std::expected<SetupCapture, int> start_services(commons::concurrency::ThreadPool& runtime,
                                                std::optional<std::chrono::milliseconds> exchange_bound) {
    const auto installation = commons::installation::load();
    std::optional<std::string> repo_url;
    if (installation) repo_url = installation->library_repository;

    // 1. Configuration.
    auto config = commons::config::Config::new_project_dir_from_repo(repo_url);
    if (!config) {
        print_err(kConfigError);
        return std::unexpected(kFailureStatus);
    }
    // 2.
    auto shared_config = std::make_shared<commons::config::SharedConfig>(std::move(*config));

    // 3. Logging.
    commons::logger::LoggerOptions log_options;
    {
        std::shared_lock lock(shared_config->lock);
        log_options = log_options.with_logs_dir(shared_config->config.get_logs_dir());
    }
    auto logger = commons::logger::setup_with_options(log_options, kLogTargets);
    if (!logger) {
        print_err(fmt::format(fmt::runtime(kLoggerError), logger.error().message()));
        return std::unexpected(kFailureStatus);
    }

    // 4. Always at Info: the saved verbosity is applied only in step 7.
    QLOG_INFO(kTarget, "{}", get_app_info());

    // 5. Block library. A first clone that fails leaves nothing behind, so
    // that the next start clones again; a signal ends it the same way.
    {
        std::unique_lock lock(shared_config->lock);
        StopOnSignals signals([&runtime] { runtime.request_stop(); });
        commons::tls::AbortScope scope(runtime.stop_token());
        auto cloned = commons::config::init_remote_repo(shared_config->config);
        const int caught = signals.end();
        if (!cloned) {
            report_failure(kRepoError, cloned.error().message());
            return std::unexpected(kFailureStatus);
        }
        // The clone was done when the signal came: it ends the process as it
        // would have without the clone.
        if (caught != 0) {
            ::raise(caught);
            return std::unexpected(kFailureStatus);
        }
    }

    // 6. Store.
    std::shared_ptr<commons::storage::Storage> store;
    {
        std::shared_lock lock(shared_config->lock);
        auto opened = commons::storage::open(shared_config->config);
        if (!opened) {
            report_failure(kStorageError, opened.error().message());
            return std::unexpected(kFailureStatus);
        }
        store = std::move(*opened);
    }

    // 7. Local settings and the saved verbosity.
    auto settings = std::make_shared<qnly::settings::LocalSettings>(log_options, store, *logger);
    settings->update_logger();

    // 8. Root certificate.
    auto ca_root = read_ca_root(installation);
    if (!ca_root) {
        report_failure(kCaRootError, ca_root.error().message());
        return std::unexpected(kFailureStatus);
    }
    // 9. Client identity.
    auto identity = read_identity(installation);
    if (!identity) {
        report_failure(kIdentityError, identity.error().message());
        return std::unexpected(kFailureStatus);
    }
    // 10. The shared HTTPS client.
    commons::tls::ClientOptions client_options;
    client_options.hub_host_name = installation->hub_host_name;
    client_options.stop = runtime.stop_token();
    if (exchange_bound) client_options.timeouts.exchange = *exchange_bound;
    auto client = commons::tls::HttpsClient::create(*ca_root, *identity, std::move(client_options));
    if (!client) {
        report_failure(kClientError, client.error().message());
        return std::unexpected(kFailureStatus);
    }
    return SetupCapture{std::move(settings), std::move(store), std::move(*client), std::move(shared_config),
                        std::make_shared<commons::installation::Installation>(*installation)};
}

void CommandTasks::post(std::function<void()> work) { post_on(qnly::context::Lane::Local, std::move(work)); }

void CommandTasks::post_on(qnly::context::Lane lane, std::function<void()> work) {
    tasks_.post_on(lane, [stop = runtime_.stop_token(), work = std::move(work)] {
        commons::tls::AbortScope scope(stop);
        work();
    });
}

namespace {

int run(commons::concurrency::ThreadPool& runtime, qnly::host::HostOptions host_options) {
    auto services = start_services(runtime);
    if (!services) return services.error();

    // 12. The context comes first here because the window layer is built from
    // it; building it on its own 8 MiB thread stops or exits (101) by itself.
    auto context = qnly::context::build_context(qnly::web::embedded_assets());

    // 11. The window layer with its plugins, the setup hook and the command
    // registry, whose asynchronous commands run on the one start-up runtime.
    CommandTasks tasks(runtime);
    qnly::host::Host host(std::move(context), qnly::registry::invoke_handler(tasks), tasks, host_options);
    host.on_setup([capture = std::move(*services), &runtime](qnly::context::AppHandle& app) mutable {
        setup_hook(std::move(capture), app, runtime);
    });

    // 13. Event loop. The services go first: long-lived tasks (the session's
    // token task) end with them, so that the runtime can stop, and the new
    // image of a restart never meets this one's store. The runtime stops
    // before the window goes: its tasks answer to it.
    auto outcome = host.run();
    // Whatever is in flight ends now: a stalled hub must not hold the exit.
    runtime.request_stop();
    qnly::modules::service::shutdown();
    host.state().clear();
    runtime.shutdown();
    if (!outcome) {
        report_failure(kRunError, outcome.error().message());
        return kFailureStatus;
    }
    if (outcome->outcome == qnly::host::RunOutcome::Restart) {
        auto error = qnly::context::exec_self();
        report_failure(kRunError, error.message());
        return kFailureStatus;
    }
    return outcome->exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    auto host_options = qnly::host::take_host_args(argc, argv);
    qnly::host::set_engine_defaults();
    std::unique_ptr<commons::concurrency::ThreadPool> runtime;
    try {
        runtime = std::make_unique<commons::concurrency::ThreadPool>();
    } catch (const std::exception&) {
        print_err(kRuntimeError);
        print_err("\n");
        std::abort();
    }
    int status = run(*runtime, host_options);
    runtime->shutdown();
    return status;
}

}  // namespace qnly_app
