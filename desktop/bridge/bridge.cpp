#include "desktop/bridge/bridge.hpp"
#include "commons/posix/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "desktop/app/startup.hpp"
#include "desktop/bridge/http.hpp"
#include "desktop/context/asset_request.hpp"
#include "desktop/context/asset_table.hpp"
#include "commons/json/text.hpp"
#include "desktop/context/dispatch.hpp"
#include "desktop/context/managed_state.hpp"
#include "desktop/context/message.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/web/embedded_assets.hpp"

namespace qnly::bridge {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using context::CommandResult;
using context::Value;
using Json = nlohmann::json;

constexpr std::string_view kTarget = "qnly::bridge";
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr auto kSocketTimeout = 5s;
constexpr auto kCommandTimeout = 120s;
constexpr auto kKeepAlive = 15s;

void print_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}


bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What ended the backend's loop.
struct Outcome {
    bool restart = false;
    int status = 0;
};

// The bridge's "main thread": commands are dispatched and answered here, one
// at a time, as the window's loop does. Work posted once it ended is dropped.
class MainLoop final : public context::Executor {
public:
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            queue_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

    // Queued behind the answer that asked for it, so that answer still goes out.
    void finish(Outcome outcome) {
        post([this, outcome] { outcome_ = outcome; });
    }

    Outcome run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
            if (outcome_) {
                std::deque<std::function<void()>> dropped;
                {
                    std::lock_guard lock(mutex_);
                    ended_ = true;
                    dropped.swap(queue_);
                }
                return *outcome_;
            }
        }
    }

private:
    std::mutex mutex_;  // guards queue_ and ended_
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
    std::optional<Outcome> outcome_;  // main loop only
};

// Every open event stream gets every event, in emission order.
class EventFeed {
public:
    struct Subscriber {
        std::mutex mutex;  // guards queue and closed
        std::condition_variable ready;
        std::deque<std::pair<std::string, std::string>> queue;  // event, payload text
        bool closed = false;
    };

    std::shared_ptr<Subscriber> subscribe() {
        auto s = std::make_shared<Subscriber>();
        std::lock_guard lock(mutex_);
        if (closed_) s->closed = true;
        subscribers_.push_back(s);
        return s;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& s) {
        std::lock_guard lock(mutex_);
        std::erase(subscribers_, s);
    }

    void publish(std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex_);
        for (auto& s : subscribers_) {
            {
                std::lock_guard inner(s->mutex);
                // A reader that stopped reading loses its stream, not our memory.
                if (s->queue.size() >= kMaxQueuedEvents) s->closed = true;
                else s->queue.emplace_back(std::string(event), payload);
            }
            s->ready.notify_one();
        }
    }

    void close_all() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& s : subscribers_) {
            {
                std::lock_guard inner(s->mutex);
                s->closed = true;
            }
            s->ready.notify_one();
        }
    }

private:
    std::mutex mutex_;  // guards subscribers_ and closed_; taken before a subscriber's
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

class Backend final : public context::AppHandle {
public:
    Backend(MainLoop& loop, EventFeed& feed) : loop_(loop), feed_(feed) {}
    void emit(std::string_view event, Value payload) override { feed_.publish(event, commons::json::compact(payload)); }
    void request_restart() override { loop_.finish({true, kRestartStatus}); }
    void request_exit(int code) override { loop_.finish({false, code}); }
    context::ManagedState& state() override { return state_; }

private:
    MainLoop& loop_;
    EventFeed& feed_;
    context::ManagedState state_;
};

// Lets tests see the event stream work while no command of the application emits yet.
CommandResult bridge_emit(const context::Payload& args, context::AppHandle& app) {
    const Value* value = std::get_if<Value>(&args);
    const Value* event = value ? value->find("event") : nullptr;
    if (event == nullptr || event->kind() != commons::json::Kind::String)
        return context::text_error("invalid args `event` for command `bridge_emit`: a text is required");
    const Value* payload = value->find("payload");
    app.emit(event->as_string(), payload ? *payload : Value());
    return Value();
}

class Bridge {
public:
    Bridge(std::string token, context::AssetTable assets, context::Dispatcher& dispatcher, MainLoop& loop,
           EventFeed& feed)
        : token_(std::move(token)), assets_(std::move(assets)), dispatcher_(dispatcher), loop_(loop), feed_(feed) {}

    void serve(int fd, const std::atomic<bool>& stopping) {
        std::string buffer;
        auto head_end = std::string::npos;
        char chunk[4096];
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHeadBytes) {
                send_all(fd, refusal({431, "request head too large"}));
                return;
            }
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        auto request = parse_head(std::string_view(buffer).substr(0, head_end));
        if (!request) {
            send_all(fd, refusal(request.error()));
            return;
        }
        const bool events = request->path == "/events";
        // Every other GET is the page's own files, served as the window serves them.
        const bool page = !events && request->method == "GET" && request->path != "/ipc" &&
                          !request->path.starts_with("/invoke/");
        const Credential credential = authenticate(*request, token_, events || page);
        if (credential == Credential::none) {
            QLOG_WARN(kTarget, "refused {} {}: no valid token", request->method, request->path);
            send_all(fd, json_response(401, Json{{"error", "unauthorized"}}));
            return;
        }
        if (events) {
            if (request->method != "GET") {
                send_all(fd, refusal({405, "GET only"}));
                return;
            }
            // The header form is the named one; the page's EventSource reads unnamed messages.
            stream_events(fd, request->headers.contains("authorization"), stopping);
            return;
        }

        std::string body = buffer.substr(head_end + 4);
        if (body.size() > request->content_length) {
            send_all(fd, refusal({400, "body longer than its content length"}));
            return;
        }
        while (body.size() < request->content_length) {
            ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, request->content_length - body.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            body.append(chunk, static_cast<std::size_t>(n));
        }

        if (request->path == "/ipc") {
            if (request->method != "POST") {
                send_all(fd, refusal({405, "POST only"}));
                return;
            }
            send_all(fd, ipc(body));
        } else if (request->path.starts_with("/invoke/")) {
            if (request->method != "POST") {
                send_all(fd, refusal({405, "POST only"}));
                return;
            }
            send_all(fd, invoke(*request, body));
        } else if (page) {
            send_all(fd, asset(*request, credential == Credential::query));
        } else {
            send_all(fd, refusal({404, "no such path"}));
        }
    }

private:
    static std::string refusal(const Refusal& r) { return json_response(r.status, Json{{"error", r.reason}}); }

    // A page load that brought the token in its query leaves it as a cookie for
    // the page's scripts, styles and calls, which cannot carry it themselves.
    std::string asset(const Request& request, bool set_cookie) const {
        auto served = context::resolve_asset(assets_, request.path);
        if (!served) return refusal({404, "no such path"});
        std::string_view body(reinterpret_cast<const char*>(served->bytes.data()), served->bytes.size());
        const std::string cookie = set_cookie ? fmt::format("Set-Cookie: {}\r\n", token_cookie(token_)) : "";
        return response(200, served->content_type, body, cookie);
    }

    // Runs one command on the main loop and waits for its answer.
    std::expected<CommandResult, Refusal> call(std::string name, context::Payload args) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto answer = promise->get_future();
        loop_.post([this, name = std::move(name), args = std::move(args), promise]() mutable {
            dispatcher_.dispatch(std::move(name), std::move(args), context::Caller{},
                                 [promise](CommandResult r) { promise->set_value(std::move(r)); });
        });
        if (answer.wait_for(kCommandTimeout) != std::future_status::ready)
            return std::unexpected(Refusal{504, "the command did not answer in time"});
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::unexpected(Refusal{503, "the backend is stopping"});
        }
    }

    std::string ipc(std::string_view body) {
        auto message = context::parse_message(body);
        if (!message) return json_response(400, Json{{"error", message.error()}});
        auto result = call(std::move(message->command), std::move(message->args));
        if (!result) return refusal(result.error());
        return response(200, "application/json", ipc_answer(*result));
    }

    // The page's loopback transport: the name in the path, the arguments as the body.
    std::string invoke(const Request& request, std::string_view body) {
        auto name = percent_decode(std::string_view(request.path).substr(std::string_view("/invoke/").size()));
        if (!name || name->empty()) return refusal({400, "malformed command name"});
        context::Payload args;
        auto type = request.headers.find("content-type");
        if (type != request.headers.end() && type->second.starts_with("application/octet-stream")) {
            args = context::RawBytes(body.begin(), body.end());
        } else {
            auto value = body.empty() ? commons::error::Result<Value>(Value::object()) : commons::json::parse(body);
            if (!value) return refusal({400, "the body is not JSON"});
            args = std::move(*value);
        }
        auto result = call(std::move(*name), std::move(args));
        if (!result) return refusal(result.error());
        return response(200, "application/json", context::envelope_text(*result));
    }

    void stream_events(int fd, bool named, const std::atomic<bool>& stopping) {
        auto subscriber = feed_.subscribe();
        struct Leave {
            EventFeed& feed;
            std::shared_ptr<EventFeed::Subscriber> s;
            ~Leave() { feed.unsubscribe(s); }
        } leave{feed_, subscriber};
        // Subscribed before the head goes out: a client that has the head gets every later event.
        if (!send_all(fd, sse_head())) return;
        while (!stopping) {
            std::deque<std::pair<std::string, std::string>> batch;
            {
                std::unique_lock lock(subscriber->mutex);
                subscriber->ready.wait_for(lock, kKeepAlive,
                                           [&] { return subscriber->closed || !subscriber->queue.empty(); });
                if (subscriber->closed && subscriber->queue.empty()) return;
                batch.swap(subscriber->queue);
            }
            std::string text;
            for (const auto& [event, payload] : batch) text += named ? sse_named(event, payload) : sse_message(event, payload);
            // The comment finds a reader that went away while nothing happened.
            if (text.empty()) text = ": keep-alive\n\n";
            if (!send_all(fd, text)) return;
        }
    }

    std::string token_;
    const context::AssetTable assets_;  // read-only, shared by every connection
    context::Dispatcher& dispatcher_;
    MainLoop& loop_;
    EventFeed& feed_;
};

// Accepts on 127.0.0.1 only; one thread per connection, a bounded number of them.
class Server {
public:
    explicit Server(Bridge& bridge) : bridge_(bridge) {}
    ~Server() { stop(); }

    std::expected<std::uint16_t, std::string> listen(std::uint16_t port) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno)));
        if (::listen(listen_fd_, 64) != 0) return std::unexpected(fmt::format("listen: {}", std::strerror(errno)));
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        acceptor_ = std::thread([this] { accept_loop(); });
        return ntohs(addr.sin_port);
    }

    // Ends the streams and waits for every connection, each bounded by its socket time-outs.
    void stop(EventFeed* feed = nullptr) {
        stopping_ = true;
        if (feed) feed->close_all();
        if (acceptor_.joinable()) acceptor_.join();
        std::list<Connection> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(connections_);
        }
        for (auto& c : done)
            if (c.thread.joinable()) c.thread.join();
        if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
    }

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    };

    void reap() {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (*it->finished) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, 200);
            reap();
            if (ready <= 0) continue;
            commons::posix::UniqueFd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.get() < 0) continue;
            timeval tv{std::chrono::seconds(kSocketTimeout).count(), 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            std::lock_guard lock(mutex_);
            if (connections_.size() >= kMaxConnections) {
                send_all(fd.get(), json_response(503, Json{{"error", "too many connections"}}));
                continue;
            }
            Connection c;
            c.thread = std::thread([this, fd = std::move(fd), finished = c.finished]() mutable {
                bridge_.serve(fd.get(), stopping_);
                ::shutdown(fd.get(), SHUT_RDWR);
                *finished = true;
            });
            connections_.push_back(std::move(c));
        }
    }

    Bridge& bridge_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;  // guards connections_
    std::list<Connection> connections_;
};

// Runs the script without a shell, its chatter on standard error so that
// standard output keeps only the ready line.
bool create_dev_installation(const fs::path& script) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const std::string path = script.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int serve_backend(const Options& options, commons::concurrency::ThreadPool& runtime) {
    auto token = new_token();
    if (!token) {
        print_err(fmt::format("qnly_bridge: {}\n", token.error()));
        return 1;
    }
    auto services = qnly_app::start_services();
    if (!services) return services.error();

    MainLoop loop;
    EventFeed feed;
    Backend app(loop, feed);
    // The window's road: every command through the registry, its tasks on the start-up runtime.
    context::RuntimeExecutor tasks(runtime);
    auto commands = [registry = registry::invoke_handler(tasks)](std::string_view name, context::Payload payload,
                                                                  context::AppHandle& app, context::Reply reply) {
        if (name == "bridge_emit") {
            reply(bridge_emit(payload, app));
            return true;
        }
        return registry(name, std::move(payload), app, std::move(reply));
    };
    context::CommandTable plugins;  // no window, so none of the window's framework calls
    context::Dispatcher dispatcher(commands, plugins, context::Capability::resolved(), app, tasks, loop);

    qnly_app::setup_hook(std::move(*services), app, runtime);

    Bridge bridge(*token, web::embedded_assets(), dispatcher, loop, feed);
    Server server(bridge);
    auto port = server.listen(options.port);
    if (!port) {
        print_err(fmt::format("qnly_bridge: {}\n", port.error()));
        QLOG_ERROR(kTarget, "{}", port.error());
        server.stop(&feed);
        app.state().clear();
        return 1;
    }
    QLOG_INFO(kTarget, "loopback bridge listening on 127.0.0.1:{}", *port);
    std::fputs(fmt::format("http://127.0.0.1:{}/ {}\n", *port, *token).c_str(), stdout);
    std::fflush(stdout);

    const Outcome outcome = loop.run();
    server.stop(&feed);
    // The tasks go before the backend they answer to.
    runtime.shutdown();
    // The services go first, so that the next start never meets this one's store.
    app.state().clear();
    if (outcome.restart) {
        QLOG_INFO(kTarget, "restart requested: the bridge exits with status {}", kRestartStatus);
        print_err(fmt::format("qnly_bridge: restart requested, exiting with status {}\n", kRestartStatus));
    }
    return outcome.status;
}

}  // namespace

std::expected<Options, std::string> parse_args(std::span<char* const> args) {
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg != "--port") return std::unexpected(fmt::format("unknown argument: {}", arg));
        if (i + 1 >= args.size()) return std::unexpected(std::string("--port needs a number"));
        std::string_view text = args[++i];
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535)
            return std::unexpected(fmt::format("--port needs a number from 0 to 65535, not {}", text));
        options.port = static_cast<std::uint16_t>(value);
    }
    return options;
}

fs::path user_installation_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "quenolyapp" / "installation.json";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".config" / "quenolyapp" / "installation.json";
    return {};
}

int run(const Options& options, const fs::path& dev_installation) {
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    const auto user_file = user_installation_file();
    const bool installed = (!user_file.empty() && fs::exists(user_file, ec)) ||
                           fs::exists("/etc/quenolyapp/installation.json", ec);
    if (!installed && !create_dev_installation(dev_installation)) {
        print_err(fmt::format("qnly_bridge: {} failed\n", dev_installation.string()));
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
    runtime->shutdown();
    return status;
}

}  // namespace qnly::bridge
