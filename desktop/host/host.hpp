// The desktop window over GTK 3 and WebKitGTK 4.1: one window, the page served
// from the embedded assets under the "qnly" scheme, the command bridge and the
// event queue. Every GTK and WebKit call happens on the thread that calls run().
// This header stays free of GTK and WebKit so that it can be widely included.
#pragma once

#include "commons/result/internal_error.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/context/asset_request.hpp"
#include "desktop/context/dispatch.hpp"
#include "desktop/context/managed_state.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qnly::host {

inline constexpr std::string_view kScheme = "qnly";
inline constexpr std::string_view kOrigin = context::kAppOrigin;

struct HostOptions {
    bool automation = false;  // honoured only in builds with QNLY_AUTOMATION
};

// Sets the web engine's environment defaults where the user has set none.
// Call it before any other thread starts (setenv is not thread-safe); opening
// the window calls it again, which then changes nothing.
void set_engine_defaults();

// Takes the layer's own arguments ("--automation") out of argv before GTK sees them.
HostOptions take_host_args(int& argc, char** argv);

enum class RunOutcome { Closed, Restart, Exit };

struct RunResult {
    RunOutcome outcome = RunOutcome::Closed;
    int exit_code = 0;
};

class Host {
  public:
    // Every call that is not a framework operation goes to `commands`;
    // asynchronous work runs on `tasks`, which must outlive the host's work:
    // stop it before the host goes.
    Host(context::ApplicationContext context, context::InvokeHandler commands, context::Executor& tasks,
         HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    context::AppHandle& app();
    context::ManagedState& state();

    // Called once on the main thread, before the window opens.
    void on_setup(std::function<void(context::AppHandle&)> setup);

    // Opens the window and runs the event loop until the window closes or a
    // restart or exit is asked for. Fails when no display can be opened.
    commons::error::Result<RunResult> run();

    // For benchmarks and smoke tests: open the window and load the page, then run
    // an async function body in the page, pumping the loop until it answers.
    commons::error::Result<void> open(std::chrono::milliseconds load_timeout);
    commons::error::Result<std::string> call_in_page(const std::string& body,
                                                     std::chrono::milliseconds timeout);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the host and, when a restart was asked for, drops the managed services and
// execs the program again. Returns the process exit status otherwise.
int run_and_restart(Host& host);

}  // namespace qnly::host
