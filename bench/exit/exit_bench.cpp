// The end of each thread that is not the runtime's, as at exit: how long its
// owner's shutdown or destructor takes. Aim: under a second each; the
// callback processor on the runtime within its longest sleep, 100 ms.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commons/logic/callback/processor/processor.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/posix/unique_fd.hpp"
#include "commons/qvm/ext/http.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/mdns/listener.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/logic/shared_service.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using commons::posix::UniqueFd;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A loopback server that takes connections and never answers; it counts them.
struct Silent {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    // Holding the descriptors keeps the clients' connections open, so their reads go on waiting;
    // the size is also the count that wait_held compares.
    std::vector<UniqueFd> held;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::thread thread;

    Silent() {
        // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it
        // back for the url.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd.get(), 64);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last, once the socket listens and the port is known, since the thread uses the
        // members through `this`.
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{fd.get(), POLLIN, 0};
                // The 50 ms limit is what lets the loop see `stop` when nobody connects; a timeout
                // (0) and an error (-1) both go back to that test.
                if (::poll(&p, 1, 50) <= 0) continue;
                UniqueFd c(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (c.get() < 0) continue;
                std::lock_guard g(mutex);
                held.push_back(std::move(c));
                changed.notify_all();
            }
        });
    }
    // The join must come before the members go, as the thread still uses them; it can take up to
    // one poll, about 50 ms. No benchmark times it.
    ~Silent() {
        stop = true;
        thread.join();
    }
    // False if fewer than `n` connections are held after 30 s. The predicate is tested before
    // waiting, so connections taken before the call count too.
    bool wait_held(std::size_t n) {
        std::unique_lock g(mutex);
        return changed.wait_for(g, 30s, [&] { return held.size() >= n; });
    }
    // Closes the held connections and sets the count back to zero, so that the next iteration's
    // wait_held(4) counts only its own.
    void drop_all() {
        std::lock_guard g(mutex);
        held.clear();
    }
};

// Four exchanges waiting on a server that never answers (each bounded by 60 s).
void BM_HttpPoolShutdown(benchmark::State& state) {
    namespace http = commons::qvm::ext::http;
    Silent server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    for (auto _ : state) {
        std::atomic<int> ended{0};
        std::vector<std::thread> exchanges;
        for (int i = 0; i < 4; ++i)
            exchanges.emplace_back([&] {
                (void)http::execute_http_request({"GET", url, "", {}}, http::ClientLimits{});
                // Counted whatever the outcome: an exchange cut off by the shutdown is expected to
                // fail, and only its return matters.
                ++ended;
            });
        // SkipWithError only marks the run as failed and does not leave the body, so the threads
        // are still joined below; destroying a joinable std::thread would terminate the program.
        if (!server.wait_held(4)) state.SkipWithError("the exchanges did not connect");
        std::this_thread::sleep_for(50ms);  // their requests written, their reads waiting
        // The span covers the shutdown and the joins, so it ends when the slowest of the four
        // exchanges has returned.
        const auto begun = Clock::now();
        http::shutdown();
        for (auto& t : exchanges) t.join();
        state.SetIterationTime(seconds_since(begun));
        if (ended != 4) state.SkipWithError("an exchange did not end");
        server.drop_all();
    }
}
// Manual time reports only what SetIterationTime was given, which leaves out connecting and the 50
// ms sleep.
BENCHMARK(BM_HttpPoolShutdown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Gives an empty result at once, so the mode service's worker spends no time in the blocks
// themselves.
class InstantRuns final : public commons::logic_config::modes::ModeBlockRuns {
  public:
    commons::error::Result<commons::logic::service::execution::RunResult> run_operation_mode_blocks(
        std::uint8_t) override {
        return commons::logic::service::execution::RunResult{};
    }
    void emit(commons::logic::service::execution::RunResult) override {}
};

// The worker started by one run and idle again.
void BM_ModeServiceEnd(benchmark::State& state) {
    for (auto _ : state) {
        auto modes = std::make_unique<commons::logic_config::modes::OperationModeService>();
        modes->set_logic_block_exec_service(std::make_shared<InstantRuns>());
        modes->set_state(1, true);
        // Without this wait the destructor could meet a run still in progress, and the figure
        // would include the rest of that run.
        modes->wait_idle();
        const auto begun = Clock::now();
        // Runs the destructor inside the timed span, which the end of the scope would not do.
        modes.reset();
        state.SetIterationTime(seconds_since(begun));
    }
}
BENCHMARK(BM_ModeServiceEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Listening on a loopback socket, as after discovery.
void BM_MdnsListenerEnd(benchmark::State& state) {
    for (auto _ : state) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // With the port left at zero each iteration binds to whichever port is free.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        auto listener =
            std::make_unique<qnly::mdns::listener::MdnsListener>([](std::string_view, std::string) {});
        // The socket's ownership goes to the listener, so `fd` must not be used after this.
        listener->start_listener(std::move(fd));
        std::this_thread::sleep_for(50ms);  // its loop is running by then
        const auto begun = Clock::now();
        listener.reset();
        state.SetIterationTime(seconds_since(begun));
    }
}
BENCHMARK(BM_MdnsListenerEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The runtime's shutdown with one callback pending an hour away.
void BM_CallbackProcessorShutdown(benchmark::State& state) {
    namespace cb = commons::logic::callback;
    testkit::logic::World w;
    auto rig = testkit::logic::share(w);
    for (auto _ : state) {
        // A new runtime for each iteration, since the timed step shuts it down; the world and its
        // service are shared by all of them.
        commons::concurrency::ThreadPool runtime(1);
        auto [tx, rx] = commons::concurrency::unbounded_channel<cb::CallbackExecutionAction>();
        auto handle =
            cb::start_background_processing_for_block_callbacks(runtime, rig.service, std::move(rx));
        auto due = commons::datetime::DateTime::now();
        // 3600 s ahead, so the callback cannot come due during the benchmark and the shutdown
        // always meets a pending one.
        due.seconds += 3600;
        schedule(tx, cb::Callback::make(commons::logic::block::BlockId{"b0"}, {}, due));
        // Time for the processor to take the callback from the channel and begin its wait, before
        // the shutdown is timed.
        std::this_thread::sleep_for(50ms);
        const auto begun = Clock::now();
        runtime.shutdown();
        state.SetIterationTime(seconds_since(begun));
    }
}
BENCHMARK(BM_CallbackProcessorShutdown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// A hub exchange the hub holds (request sent, no answer) when the runtime's
// stop is requested at exit: until the send returns.
void BM_HubExchangeStop(benchmark::State& state) {
    const auto& pki = testkit::pki::shared();
    auto server = testkit::fake_server::FakeServer::start(
        {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
    if (!server) return state.SkipWithError("no fake hub");
    (*server)->set_default(testkit::fake_server::Reply::stall());
    for (auto _ : state) {
        commons::concurrency::ThreadPool runtime(1);
        commons::tls::ClientOptions options;
        options.hub_host_name = pki.hub_host_name;
        // The only tie between the exchange and the runtime: the exchange runs on a thread of its
        // own and learns of request_stop through this token.
        options.stop = runtime.stop_token();
        auto client = commons::tls::HttpsClient::create(
            *commons::tls::read_ca_root(pki.ca.root().cert_der),
            *commons::tls::read_identity(pki.client.identity_pem()), options);
        if (!client) return state.SkipWithError("no client");
        // The server is shared by all iterations and its requests add up, so the wait below looks
        // for a change from this count and not for a fixed number.
        const std::size_t before = (*server)->requests().size();
        std::thread exchange([&] {
            (void)(*client)->send(
                {commons::tls::Method::Post, (*server)->url("/v1/auth"), {}, std::nullopt, std::nullopt});
        });
        while ((*server)->requests().size() == before) std::this_thread::sleep_for(5ms);
        const auto begun = Clock::now();
        runtime.request_stop();
        // The thread ends as soon as send returns, so the join marks the end of the exchange.
        exchange.join();
        state.SetIterationTime(seconds_since(begun));
    }
    (*server)->stop();
}
BENCHMARK(BM_HubExchangeStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
