/*
 * Runs the application's backend behind a loopback HTTP server in place of a window. run()
 * prepares the installation and the thread pool; serve_backend() then starts the services, wires
 * commands to the server and blocks in the main loop until a restart or exit is asked for. The
 * loop's outcome becomes the process status. Shutdown follows a set order, because tasks on the
 * pool refer to objects that live in serve_backend().
 */
#include "desktop/bridge/bridge.hpp"

#include <fmt/format.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/library/repo_sync.hpp"
#include "commons/logger/log.hpp"
#include "desktop/app/startup.hpp"
#include "desktop/bridge/backend_loop.hpp"
#include "desktop/bridge/dev_installation.hpp"
#include "desktop/bridge/event_feed.hpp"
#include "desktop/bridge/http.hpp"
#include "desktop/bridge/requests.hpp"
#include "desktop/bridge/server.hpp"
#include "desktop/bridge/test_plugins.hpp"
#include "desktop/context/dispatch.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/web/embedded_assets.hpp"

namespace qnly::bridge {

namespace {

namespace fs = std::filesystem;

// Tests shorten bounds (in milliseconds) to meet a trickling hub or a silent
// library remote; the bridge exists only in builds with tests.
std::optional<std::chrono::milliseconds> bound_from_env(const char* name) {
    // The whole text must be a positive whole number: "250" gives 250 ms, while "250ms", "0",
    // "-5", an empty text or an overflowing number count as unset.
    const char* text = std::getenv(name);
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    long long value = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc{} || end != view.data() + view.size() || value <= 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

constexpr std::string_view kTarget = "qnly::bridge";

void print_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

int serve_backend(const Options& options, commons::concurrency::ThreadPool& runtime) {
    auto token = new_token();
    if (!token) {
        print_err(fmt::format("qnly_bridge: {}\n", token.error()));
        return 1;
    }
    // Starts from the current bounds, so a variable that is unset or unusable leaves its own bound
    // as it was. This comes before the services start, so that they begin with the changed values.
    commons::config::CloneBounds clone_bounds = commons::config::clone_bounds();
    clone_bounds.connect = bound_from_env("QNLY_LIBRARY_CONNECT_BOUND_MS").value_or(clone_bounds.connect);
    clone_bounds.silence = bound_from_env("QNLY_LIBRARY_SILENCE_BOUND_MS").value_or(clone_bounds.silence);
    commons::config::set_clone_bounds(clone_bounds);
    auto services = qnly_app::start_services(runtime, bound_from_env("QNLY_HUB_EXCHANGE_BOUND_MS"));
    // The error is already an exit status and is passed on as it is.
    if (!services) return services.error();

    // The backend keeps references to the loop and the feed, so both are declared before it and
    // destroyed after it.
    MainLoop loop;
    EventFeed feed;
    Backend app(loop, feed);
    // The window's road: every command through the registry, its tasks on the start-up runtime.
    qnly_app::CommandTasks tasks(runtime);
    TestPlugins framework;
    // The names handled here are the bridge's own and are answered at once; all others go to the
    // registry. `framework` is captured by reference and must outlive the dispatcher.
    auto commands = [registry = registry::invoke_handler(tasks), &framework](
                        std::string_view name, context::Payload payload, context::AppHandle& app,
                        context::Reply reply) {
        if (name == "bridge_emit") {
            reply(bridge_emit(payload, app));
            return true;
        }
        if (name == "bridge_dialog_answer") {
            reply(framework.queue_answer(payload));
            return true;
        }
        if (name == "bridge_dialog_requests") {
            reply(framework.requests());
            return true;
        }
        return registry(name, std::move(payload), app, std::move(reply));
    };
    // No window: its framework calls without the window's own, dialogs answered by the test.
    context::CommandTable plugins;
    framework.add_to(plugins);
    context::Dispatcher dispatcher(commands, plugins, context::Capability::resolved(), app, tasks, loop);

    // Runs before the server listens, so no request can arrive ahead of the set-up.
    qnly_app::setup_hook(std::move(*services), app, runtime);

    Bridge bridge(*token, web::embedded_assets(), dispatcher, loop, feed);
    Server server(bridge);
    auto port = server.listen(options.port);
    if (!port) {
        print_err(fmt::format("qnly_bridge: {}\n", port.error()));
        QLOG_ERROR(kTarget, "{}", port.error());
        // The loop never ran, so only the server and the managed state are taken down here; run()
        // shuts the pool down.
        server.stop(&feed);
        app.state().clear();
        return 1;
    }
    QLOG_INFO(kTarget, "loopback bridge listening on 127.0.0.1:{}", *port);
    // Shows the port that listen() returned, which differs from the option when that is 0 and the
    // system picks one. Output to a pipe is buffered, so without the flush a waiting parent
    // process might not see the line.
    std::fputs(fmt::format("http://127.0.0.1:{}/ {}\n", *port, *token).c_str(), stdout);
    std::fflush(stdout);

    const Outcome outcome = loop.run();
    // Whatever is in flight ends now: a stalled hub must not hold the exit.
    runtime.request_stop();
    server.stop(&feed);
    qnly::modules::service::shutdown();
    // The services go first, so that the next start never meets this one's
    // store and long-lived tasks (the session's token task) end with them;
    // then the tasks, before the backend they answer to.
    app.state().clear();
    // Must finish before this function returns, since tasks may still refer to its locals.
    runtime.shutdown();
    if (outcome.restart) {
        QLOG_INFO(kTarget, "restart requested: the bridge exits with status {}", kRestartStatus);
        print_err(fmt::format("qnly_bridge: restart requested, exiting with status {}\n", kRestartStatus));
    }
    return outcome.status;
}

}  // namespace

TextResult<Options> parse_args(std::span<char* const> args) {
    Options options;
    // Index 0 is the program's name. If --port is repeated, the last one wins.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg != "--port") return std::unexpected(fmt::format("unknown argument: {}", arg));
        if (i + 1 >= args.size()) return std::unexpected(std::string("--port needs a number"));
        std::string_view text = args[++i];
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Refuses "80a" for its unread tail and "-1" because an unsigned parse takes no sign.
        // 70000 parses but is over the limit; the cast below would turn it into 4464.
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535)
            return std::unexpected(fmt::format("--port needs a number from 0 to 65535, not {}", text));
        options.port = static_cast<std::uint16_t>(value);
    }
    return options;
}

int run(const Options& options, const fs::path& dev_installation) {
    // By default, writing to a connection the client has closed would end the process; ignored,
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto installed = ensure_installation(dev_installation); !installed) {
        print_err(fmt::format("qnly_bridge: {}\n", installed.error()));
        return 1;
    }
    std::unique_ptr<commons::concurrency::ThreadPool> runtime;
    try {
        runtime = std::make_unique<commons::concurrency::ThreadPool>();
    } catch (const std::exception&) {
        print_err("qnly_bridge: Failed building the Runtime\n");
        return 1;
    }
    int status = serve_backend(options, *runtime);
    // Also covers the early returns of serve_backend(), which leave the pool running; after a
    // normal end it is a second call.
    runtime->shutdown();
    return status;
}

}  // namespace qnly::bridge
