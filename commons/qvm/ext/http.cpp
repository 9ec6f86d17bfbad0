// http::call: the host function, its bounded task pool and the client.
#include "commons/qvm/ext/http.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "commons/datetime/date_time.hpp"
#include "commons/qvm/ext/conventions.hpp"
#include "commons/qvm/ext/functions.hpp"
#include "commons/text/ascii.hpp"
#include "commons/text/header.hpp"
#include "commons/tls/web_url.hpp"
#include "qulang/http/request.hpp"
#include "qulang/value/value_map.hpp"

namespace commons::qvm::ext {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using commons::logic::state::StateKey;
using detail::arg;
using detail::refuse;
namespace cb = commons::logic::callback;

namespace http {
namespace {

// A fixed pool: a looping script cannot start more exchanges than this holds.
constexpr std::size_t kWorkers = 4;
// Counts waiting tasks, not running ones: with 4 workers busy, 256 more can wait, so 260 exchanges
// are held at most before post() refuses.
constexpr std::size_t kMaxQueued = 256;

// The exchanges run on a pool of their own rather than the start-up runtime's
// blocking threads, which grow without bound. At shutdown (the process's exit,
// or shutdown()) queued tasks are dropped and exchanges in flight are ended at
// once: each may otherwise wait out its whole exchange bound.
class TaskPool {
  public:
    // A std::thread destroyed while joinable ends the process, so the workers have to be joined
    // before the members go.
    ~TaskPool() { shutdown(); }
    // False when the queue is full.
    bool post(std::function<void()> task) {
        // The workers are started by the first post rather than by the constructor, so a process
        // that makes no call has no threads. New workers block on mutex_ until this function
        // releases it, and then find the task already queued.
        std::lock_guard g(mutex_);
        if (queue_.size() >= kMaxQueued) return false;
        if (threads_.empty())
            for (std::size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { work(); });
        queue_.push_back(std::move(task));
        wake_.notify_one();
        return true;
    }
    // An empty queue is not enough: a task taken off it may still be running, which busy_ shows.
    void wait_idle() {
        std::unique_lock g(mutex_);
        idle_.wait(g, [&] { return queue_.empty() && busy_ == 0; });
    }
    // An exchange about to run on `io`; false once shutdown has begun.
    bool enter(asio::io_context& io) {
        // Registering under the same mutex as shutdown() leaves no gap: either stopping_ is seen
        // here, or shutdown() finds `io` in live_ and stops it. An io_context stopped before its
        // run() returns from run() at once, so a stop that lands between enter() and run() is not
        // lost.
        std::lock_guard g(mutex_);
        if (stopping_) return false;
        live_.push_back(&io);
        return true;
    }
    void leave(asio::io_context& io) {
        // Has to run before `io` is destroyed, since shutdown() calls stop() through the stored
        // pointer while it holds this mutex.
        std::lock_guard g(mutex_);
        std::erase(live_, &io);
    }
    // Afterwards the pool starts afresh with the next task.
    void shutdown() {
        // The threads are moved out so they can be joined without the lock. A worker ending its
        // task needs mutex_ to count itself out, so joining with it held would deadlock.
        std::vector<std::thread> threads;
        {
            std::lock_guard g(mutex_);
            stopping_ = true;
            queue_.clear();
            for (auto* io : live_) io->stop();
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& t : threads)
            if (t.joinable()) t.join();
        // stopping_ goes back to false after the joins; reset earlier, a worker that had not yet
        // looked would miss it and wait on. The notification is for wait_idle(), whose queue may
        // have been emptied by the clear above rather than by a worker.
        std::lock_guard g(mutex_);
        stopping_ = false;
        idle_.notify_all();
    }

  private:
    // The worker's loop. The lock is held except while a task runs, because the task itself takes
    // mutex_ through enter() and leave().
    void work() {
        std::unique_lock g(mutex_);
        for (;;) {
            wake_.wait(g, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            // Counted before the lock is released, so wait_idle() cannot see an empty queue and no
            // busy worker while the task is between the two.
            ++busy_;
            g.unlock();
            task();
            g.lock();
            --busy_;
            if (queue_.empty() && busy_ == 0) idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    // Borrowed pointers: each io_context lives on the stack of run_exchange(), whose Leave guard
    // takes it out again.
    std::vector<asio::io_context*> live_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
};

// Built on first use; its destructor at exit is what runs the final shutdown().
TaskPool& pool() {
    static TaskPool p;
    return p;
}

// An error of the client's own, with the text for the log. It does not derive from std::exception,
// so run_exchange() needs a separate catch for it.
struct Failure {
    std::string text;
};

// One exchange, no redirects. Throws boost::system::system_error or Failure.
asio::awaitable<Response> exchange_once(const commons::tls::WebUrl& url, const std::string& method,
                                        const std::string& body, const HeaderList& headers,
                                        const ClientLimits& limits,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::optional<asio::ssl::context>& tls) {
    // The reference parameters live in the frame of exchange(), which awaits this coroutine to its
    // end. `tls` is kept there too, so a chain of https redirects loads the system roots once.
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    const auto results = co_await resolver.async_resolve(url.host(), std::to_string(url.port_or_default()),
                                                         asio::use_awaitable);
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    std::string target = url.path();
    if (url.query()) target += "?" + *url.query();
    req.target(target);
    req.version(11);
    // The port goes into the Host header when the URL carries one: host "h" alone gives "h", with
    // port 8080 it gives "h:8080".
    const bool default_port = !url.port();
    req.set(bhttp::field::host, default_port ? url.host() : url.host() + ":" + std::to_string(*url.port()));
    // The headers are checked before a connection is opened, so a bad one fails the exchange with
    // nothing sent. insert() keeps repeated names, where set() would replace the earlier value.
    for (const auto& [name, value] : headers) {
        if (!commons::text::is_header_name(name) || !commons::text::is_header_value_safe(value))
            throw Failure{"invalid header " + name};
        req.insert(name, value);
    }
    if (!body.empty()) req.body() = body;
    // Works out the Content-Length from the body, so it has to follow the assignment of the body.
    req.prepare_payload();

    bhttp::response_parser<bhttp::string_body> parser;
    // A longer body makes the read fail, and the script then gets the empty status 0 answer, not a
    // truncated body.
    parser.body_limit(limits.max_body);
    beast::flat_buffer buffer;
    // The connect limit cannot outlast the whole exchange. With the defaults of 10 s and 60 s, a
    // redirect followed after 55 s has 5 s left to connect.
    const auto connect_until = std::min(deadline, std::chrono::steady_clock::now() + limits.connect);
    if (url.scheme() == "https") {
        if (!tls) {
            // Reading the system roots takes a while; a plain exchange never waits for it.
            tls.emplace(asio::ssl::context::tls_client);
            tls->set_default_verify_paths();
            // verify_peer checks the certificate chain; the match with the host is set per stream
            // below.
            tls->set_verify_mode(asio::ssl::verify_peer);
        }
        beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
        // The server name extension carries DNS names, not address literals, so an IP host sends
        // none.
        if (url.host_kind() == commons::tls::WebUrl::HostKind::Name)
            SSL_set_tlsext_host_name(stream.native_handle(), url.host().c_str());
        // Ties the certificate to this host. Without it, a valid chain issued for some other host
        // would be accepted. It has to be set before the handshake.
        SSL_set1_host(stream.native_handle(), url.host().c_str());
        beast::get_lowest_layer(stream).expires_at(connect_until);
        co_await beast::get_lowest_layer(stream).async_connect(results, asio::use_awaitable);
        // Replaces the connect limit: handshake, write and read share what is left of the exchange
        // time.
        beast::get_lowest_layer(stream).expires_at(deadline);
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        co_await bhttp::async_write(stream, req, asio::use_awaitable);
        co_await bhttp::async_read(stream, buffer, parser, asio::use_awaitable);
    } else {
        beast::tcp_stream stream(executor);
        stream.expires_at(connect_until);
        co_await stream.async_connect(results, asio::use_awaitable);
        stream.expires_at(deadline);
        co_await bhttp::async_write(stream, req, asio::use_awaitable);
        co_await bhttp::async_read(stream, buffer, parser, asio::use_awaitable);
    }
    const auto& res = parser.get();
    Response out;
    out.status = res.result_int();
    for (const auto& field : res) {
        // Lower-casing here is what lets location_of() compare names directly.
        std::string name = commons::text::to_ascii_lower(field.name_string());
        const std::string_view value(field.value().data(), field.value().size());
        // A value that header_to_str() turns down is kept as an empty string, so the script still
        // sees that the header was there.
        out.headers.emplace_back(std::move(name),
                                 commons::text::header_to_str(value) ? std::string(value) : std::string());
    }
    out.body = decode_body(res.body(), std::string_view(res[bhttp::field::content_type]));
    co_return out;
}

// The codes exchange() follows. Others in the 3xx range, such as 300 and 304, go to the script as
// ordinary answers.
bool is_redirect(std::int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first Location wins if the server sent several.
std::optional<std::string> location_of(const Response& r) {
    for (const auto& [n, v] : r.headers)
        if (n == "location") return v;
    return std::nullopt;
}

std::string origin(const commons::tls::WebUrl& u) {
    std::string out = u.scheme() + "://";
    out += u.host_kind() == commons::tls::WebUrl::HostKind::Ipv6 ? "[" + u.host() + "]" : u.host();
    if (u.port()) out += ":" + std::to_string(*u.port());
    return out;
}

std::optional<commons::tls::WebUrl> resolve(const commons::tls::WebUrl& base, const std::string& location) {
    if (auto absolute = commons::tls::WebUrl::parse(location)) return *absolute;
    std::string text;
    if (location.starts_with("//"))
        text = base.scheme() + ":" + location;
    else if (location.starts_with("/"))
        text = origin(base) + location;
    else
        text = origin(base) + base.path().substr(0, base.path().rfind('/') + 1) + location;
    if (auto r = commons::tls::WebUrl::parse(text)) return *r;
    return std::nullopt;
}

// Follows redirects until there is an answer. The request is taken by value because the coroutine
// rewrites its method, body and headers on the way, and the caller's copy must stay as it was. The
// one deadline covers the whole chain, not each hop.
asio::awaitable<Response> exchange(Request request, ClientLimits limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.exchange;
    std::optional<asio::ssl::context> tls;
    auto url = commons::tls::WebUrl::parse(request.url);
    if (!url) throw Failure{url.error().message()};
    for (int redirects = 0;; ++redirects) {
        // Tested on each round, since a redirect can lead to another scheme.
        if (url->scheme() != "http" && url->scheme() != "https")
            throw Failure{"unsupported scheme " + url->scheme()};
        auto response = co_await exchange_once(*url, request.method, request.body, request.headers, limits,
                                               deadline, tls);
        const auto location = location_of(response);
        // A redirect status without a Location has nowhere to go and is handed back as the answer.
        if (!is_redirect(response.status) || !location) co_return response;
        // With a limit of 10, up to 11 requests are sent; the exchange fails if the eleventh
        // answer is a redirect too.
        if (redirects == limits.max_redirects) throw Failure{"too many redirects"};
        auto next = resolve(*url, *location);
        if (!next) throw Failure{"invalid redirect location " + *location};
        // The headers are erased from the request itself, so they stay off for later hops, even
        // one that leads back to the first host.
        if (next->host() != url->host()) {
            // Credentials for one host never travel to another.
            std::erase_if(request.headers, [](const auto& h) {
                return commons::text::ascii_iequals(h.first, "authorization") ||
                       commons::text::ascii_iequals(h.first, "cookie");
            });
        }
        // 303 turns whatever method was used into a GET without a body; 301 and 302 do so for
        // POST. A PUT answered with 302, or a POST answered with 307 or 308, is sent again with
        // method and body unchanged.
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
        }
        url = std::move(*next);
    }
}

}  // namespace

bool is_absolute_url(std::string_view text) {
    if (commons::tls::WebUrl::parse(text)) return true;
    // Other schemes parse as URLs with an opaque path; the task refuses them.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    // Reads the scheme by hand: "mailto:x" passes, while ":x" has none and "1a:x" starts with a
    // digit. A URL that passes here but that exchange() cannot use ends in a status 0 callback
    // rather than a refused call.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto scheme = commons::text::to_ascii_lower(text.substr(0, colon));
    if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return false;
    for (const char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    // The special schemes have hosts; WebUrl already refused those it knows.
    return scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp" &&
           scheme != "file";
}

std::string decode_body(std::string_view body, std::string_view content_type) {
    std::string charset = "UTF-8";
    {
        // The search runs on the lower-cased copy, but the value is cut from the original at the
        // same offset, as lower-casing ASCII keeps the length. For text/html;
        // charset="ISO-8859-1"; x=1 the cut at ';' leaves the quoted name, and the quotes then
        // come off.
        const std::string lower = commons::text::to_ascii_lower(content_type);
        if (const auto at = lower.find("charset="); at != std::string::npos) {
            std::string value(content_type.substr(at + 8));
            value = value.substr(0, value.find(';'));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!value.empty()) charset = value;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t bom = 0;
    // Runs after the header is read so that a mark in the body overrides it. The mark's bytes are
    // dropped and do not reach the text.
    if (const char* detected =
            ucnv_detectUnicodeSignature(body.data(), static_cast<std::int32_t>(body.size()), &bom, &status);
        U_SUCCESS(status) && detected != nullptr) {
        charset = detected;
        body.remove_prefix(static_cast<std::size_t>(bom));
    }
    status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(charset.c_str(), &status);
    // A charset the converter library does not know falls back to UTF-8 instead of losing the
    // body.
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        conv = ucnv_open("UTF-8", &status);
        if (U_FAILURE(status)) return {};
    }
    std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(conv, ucnv_close);
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    std::u16string wide(body.size() * 2 + 16, u'\0');
    status = U_ZERO_ERROR;
    std::int32_t n =
        ucnv_toUChars(conv, reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()),
                      body.data(), static_cast<std::int32_t>(body.size()), &status);
    // The first call reports the length it needs, so the second fits; the extra unit is for the
    // terminator.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        wide.resize(static_cast<std::size_t>(n) + 1);
        status = U_ZERO_ERROR;
        n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()),
                          body.data(), static_cast<std::int32_t>(body.size()), &status);
    }
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
    // One UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
    // units, so this size is enough without a retry.
    std::string out(static_cast<std::size_t>(n) * 3 + 4, '\0');
    std::int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &written,
                       reinterpret_cast<const UChar*>(wide.data()), n, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

namespace {

// nullopt when shutdown ended the exchange: nothing is answered then.
std::optional<Response> run_exchange(const Request& request, const ClientLimits& limits) {
    try {
        asio::io_context io;
        if (!pool().enter(io)) return std::nullopt;
        // Declared after `io` and so destroyed before it, on exceptions as well: the pool has let
        // go of the pointer by the time the context dies.
        struct Leave {
            asio::io_context& io;
            ~Leave() { pool().leave(io); }
        } leave{io};
        std::optional<Response> got;
        std::string error;
        // Tells a finished exchange from a stopped one. The completion handler sets it on success
        // and on failure, but does not run if shutdown() stops `io`.
        bool ended = false;
        asio::co_spawn(io, exchange(request, limits), [&](std::exception_ptr e, Response r) {
            ended = true;
            if (!e) {
                got = std::move(r);
                return;
            }
            try {
                std::rethrow_exception(e);
            } catch (const Failure& f) {
                error = f.text;
            } catch (const std::exception& x) {
                error = x.what();
            } catch (...) {
                error = "unknown failure";
            }
        });
        // Runs the coroutine and its handler on this thread, so the locals captured by reference
        // need no lock.
        io.run();
        if (!ended) return std::nullopt;
        if (got) return std::move(*got);
        QLOG_ERROR(kHttpTarget, "http_call: send error {}", error);
    } catch (const std::exception& e) {
        QLOG_ERROR(kHttpTarget, "http_call: send error {}", e.what());
    }
    // Reached after a logged failure: the default Response, with status 0, is still an answer,
    // unlike the nullopt of a shutdown.
    return Response{};
}

}  // namespace

// Runs on the caller's thread, outside the pool's queue, though shutdown() can still stop it. The
// caller then gets the same empty Response as for a failure.
Response execute_http_request(const Request& request, const ClientLimits& limits) {
    auto got = run_exchange(request, limits);
    return got ? std::move(*got) : Response{};
}

void wait_idle() { pool().wait_idle(); }

void shutdown() { pool().shutdown(); }

void schedule_callback(cb::CallbackSender& sender, const std::string& block_id,
                       const std::weak_ptr<commons::logic::state::StateMap>& state, Response response) {
    cb::CallbackInvocation invocation;
    invocation.function_id = qulang::vm::VirtualMachine::calculate_function_id("http::on_response");
    // The order of the pushes is the argument order of http::on_response: status, body, headers.
    invocation.args.push_back(*qulang::value::UnmanagedValue::create(
        qulang::value::ManagedValue::from_num(qulang::number::Number::Int(response.status)).get()));
    invocation.args.emplace_back(std::string_view(response.body));
    auto map = qulang::ValueMap::create();
    // The map keeps the first value of a repeated name.
    for (const auto& [name, value] : response.headers) map.push_string(name, value);
    invocation.args.emplace_back(std::move(map));
    auto callback = cb::Callback::make(commons::logic::block::BlockId{block_id}, std::move(invocation),
                                       commons::datetime::DateTime::now());
    // Read before the callback is moved into the action below, as the marker check after a failed
    // send needs it.
    const std::int64_t id = static_cast<std::int64_t>(callback.id);
    // Holds the map to the end of the function. If the block is gone, no marker is written but the
    // callback is still sent.
    auto map_of_block = state.lock();
    // The marker first: the callback run removes it when it starts.
    if (map_of_block) map_of_block->put(StateKey::PendingCallback(), id);
    QLOG_DEBUG(cb::kLogTarget, "Scheduling callback - {}", cb::display_text(callback.ts));
    // A failed send takes its marker back, as no run will clear it. The id is compared first
    // because another callback may have put its own marker there meanwhile.
    if (!sender.send(cb::CallbackExecutionAction(cb::Schedule{std::move(callback)})) && map_of_block) {
        if (auto held = map_of_block->get(StateKey::PendingCallback());
            held && held->is_number() && held->number().is_int() && held->number().as_int() == id)
            map_of_block->remove(StateKey::PendingCallback());
    }
}

// Checks the arguments, queues the exchange and returns without waiting for it. args[0] is the
// request and args[1] the URL; the answer arrives later through the http::on_response callback.
std::int32_t call(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    const char* T = kHttpTarget;
    return detail::guarded(T, "http_call", [&]() -> std::int32_t {
        if (!detail::has_args(argc, args, 2)) return kRefused;
        if (user == nullptr) return refuse(T, "usr argument is required");
        auto& ctx = *static_cast<CallbackContext*>(user);
        auto url = qulang::value_as_string(arg(args, 1));
        if (!url) return refuse(T, "http_call: incorrect argument type");
        if (!is_absolute_url(*url)) return refuse(T, "http_call: invalid url: " + *url);
        const qlng_value* request = arg(args, 0);
        auto method = qulang::http::get_method(request);
        if (!method) return refuse(T, "http_call: the first argument must be an http request");
        // Methods and header names are both tokens in HTTP, so one check serves for both.
        if (!commons::text::is_header_name(*method))
            return refuse(T, "http_call: invalid method: " + *method);
        auto body = qulang::http::get_request_body(request);
        Request r{*method, *url, body ? *body : std::string(), {}};
        for (auto& [n, v] : qulang::http::get_request_headers(request)) r.headers.emplace_back(n, v);
        // The task outlives this call, so it owns the request and copies of the context's parts.
        // The state map is held weakly: a waiting request does not keep a removed block's map
        // alive.
        auto task = [r = std::move(r), sender = ctx.sender, block = ctx.block_id,
                     state = ctx.state.weak_from_this(), limits = ctx.http_limits]() mutable {
            // No value means the pool was shut down, and then no callback is scheduled.
            if (auto response = run_exchange(r, limits))
                schedule_callback(sender, block, state, std::move(*response));
        };
        if (!pool().post(task)) {
            // Too many exchanges waiting: this one ends at once, like a send error.
            QLOG_ERROR(T, "http_call: send error too many requests waiting");
            auto sender = ctx.sender;
            // The script sees the usual callback with status 0, and the call itself still counts
            // as accepted.
            schedule_callback(sender, ctx.block_id, ctx.state.weak_from_this(), Response{});
        }
        return 0;
    });
}

}  // namespace http
}  // namespace commons::qvm::ext
