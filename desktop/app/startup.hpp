// The process entry: directories, logging and banner, the library's first
// clone, the store, the settings, the TLS material and the shared HTTPS
// client, then the window with the setup hook and the command table. The
// first failing step reports one fixed message (logged once logging exists,
// and always on standard error) and ends the process with status 1; no window
// opens and nothing is retried.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include <expected>
#include <string_view>

#include "desktop/app/setup_hook.hpp"
#include "desktop/context/app_handle.hpp"

namespace commons::concurrency {
class ThreadPool;
}

namespace qnly_app {

inline constexpr int kFailureStatus = 1;

// Start-up messages; those before logging go to standard error.
inline constexpr std::string_view kRuntimeError = "Failed building the Runtime";
inline constexpr std::string_view kConfigError = "Unable to initialize config\n";
inline constexpr std::string_view kLoggerError = "logger initialization error: {}\n";
inline constexpr std::string_view kRepoError = "failed to initialize remote repo: {}";
inline constexpr std::string_view kStorageError = "failed to open local storage: {}";
inline constexpr std::string_view kCaRootError = "failed to read CA_ROOT: {}";
inline constexpr std::string_view kIdentityError = "failed to read PEM key: {}";
inline constexpr std::string_view kClientError = "failed to create http client: {}";
inline constexpr std::string_view kRunError = "error while running application: {}";

// Steps 1 to 10, for any framework that then runs the setup hook: what the
// hook takes, or the exit status once the failing step has said its message.
// The runtime's stop ends the first clone of the library (SIGTERM and SIGINT
// request it while that clone runs) and, at exit, the shared HTTPS client's
// exchanges in flight; `exchange_bound` replaces the client's whole-exchange
// bound (tests).
std::expected<SetupCapture, int> start_services(
    commons::concurrency::ThreadPool& runtime,
    std::optional<std::chrono::milliseconds> exchange_bound = std::nullopt);

// The runtime as the commands' executor, on its workers and its lanes as
// qnly::context::Lane says: each task's HTTPS exchanges also end when the
// runtime is asked to stop, those of clients other than the shared one
// included (the firmware server's), so nothing in flight holds the exit.
class CommandTasks final : public qnly::context::Executor {
  public:
    explicit CommandTasks(commons::concurrency::ThreadPool& runtime) : runtime_(runtime), tasks_(runtime) {}
    void post(std::function<void()> work) override;
    void post_on(qnly::context::Lane lane, std::function<void()> work) override;

  private:
    commons::concurrency::ThreadPool& runtime_;
    qnly::context::RuntimeExecutor tasks_;
};

// Runs the whole life of the process and gives its exit status. The only
// arguments taken are the window layer's own (test automation).
int main(int argc, char** argv);

}  // namespace qnly_app
