// Each iteration is one whole exchange through TlsRequest::send with the
// product's client (a fresh mutual-TLS connection per call, as in use).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <thread>

#include "commons/tls/tls_request.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace commons::tls;
using testkit::fake_server::Reply;

// One server, its token state and one client, shared by both benchmarks so that they differ only
// in the token they send.
struct Hub {
    std::unique_ptr<testkit::fake_server::FakeServer> server;
    std::shared_ptr<testkit::hub_auth::HubAuth> auth;
    std::shared_ptr<HttpsClient> client;
    std::optional<WebUrl> url;

    Hub() {
        const auto& pki = testkit::pki::shared();
        server = std::move(*testkit::fake_server::FakeServer::start(
            {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der}));
        auth = testkit::hub_auth::HubAuth::install(*server, "hub-1", "anna");
        server->on("GET", "/v1/iam/users", auth->protect(Reply::json(200, R"([{"i":"u1","n":"anna"}])")));
        ClientOptions options;
        options.hub_host_name = pki.hub_host_name;
        client = *HttpsClient::create(*read_ca_root(pki.ca.root().cert_der),
                                      *read_identity(pki.client.identity_pem()), options);
        url = *WebUrl::parse(server->url("/v1/iam/users"));
    }
};

Hub& hub() {
    // Built on the first call, which run() makes ahead of its timed loop, so starting the server
    // is never measured.
    static Hub instance;
    return instance;
}

void run(benchmark::State& state, bool stale) {
    Hub& h = hub();
    auto [sender, receiver] = commons::concurrency::Channel<TokenPair>::bounded(2);
    // Keeps the channel emptied: it has only two places, and repeated refreshes could otherwise
    // fill it. The loop ends when recv() yields nothing because the senders are gone.
    std::thread drain([rx = std::move(receiver)]() mutable {
        while (rx.recv()) {}
    });
    for (auto _ : state) {
        state.PauseTiming();
        // The stale case expires the server's access token and sends a made-up one, so each
        // iteration has to refresh. The refresh token is read anew each time, untimed like the
        // rest of this preparation.
        if (stale) h.auth->expire_access();
        TokenData data{h.auth->refresh_token(), stale ? "stale" : h.auth->access_token(), sender, 0, nullptr};
        state.ResumeTiming();
        auto request = TlsRequest::new_with_client(h.client, Method::Get, h.url).with_auth(std::move(data));
        auto response = std::move(*request).send();
        // In the stale case a 200 means that the repeated request succeeded, so a bare 401 is
        // never counted as a sample.
        if (!response || response->status != 200) {
            state.SkipWithError("request failed");
            // Leaves only the loop: the drain thread must still be joined, since destroying a
            // joinable std::thread terminates the program.
            break;
        }
        benchmark::DoNotOptimize(response->body);
    }
    { auto done = std::move(sender); }
    // Must follow the release of the sender above; with a sender still alive, recv() would keep
    // waiting and this join would hang.
    drain.join();
}

void BM_PlainRequest(benchmark::State& state) { run(state, false); }
void BM_UnauthorizedRefreshRepeat(benchmark::State& state) { run(state, true); }

// Real time is used because much of an exchange is spent waiting on the server, which this
// thread's CPU time would leave out.
BENCHMARK(BM_PlainRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnauthorizedRefreshRepeat)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects the medians (or the single runs) to print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // Medians come after the single runs and overwrite them; without repetitions the
            // single run stays.
            if (aggregate && run.aggregate_name != "median") continue;
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void print_ratio() const {
        auto plain = times_.find("BM_PlainRequest");
        auto refresh = times_.find("BM_UnauthorizedRefreshRepeat");
        // Prints nothing if a filter left one benchmark out or the divisor is not positive. For
        // example, 12 ms against 4 ms prints 3.00.
        if (plain == times_.end() || refresh == times_.end() || plain->second <= 0) return;
        std::printf("401 + refresh + repeat / plain request: %.2f (aim: at most 3.5)\n",
                    refresh->second / plain->second);
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
