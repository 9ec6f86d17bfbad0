// A local command, a sign-in to a healthy hub and a hub call there, through
// the loopback bridge: on an idle bridge, then with as many calls stalled at
// another hub as the runtime has workers, plus eight. Aim: the same figures
// both ways. Prints the medians and the slowest of each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hubsim/hub_sim.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testkit::bridge::read_text;
using testkit::hubsim::HubSim;

constexpr int kRounds = 9;
constexpr std::string_view kPassword = "bench-pw-41c9";

struct Figures {
    std::vector<double> local, signin, hub_call;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
double slowest(const std::vector<double>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

class Bench {
  public:
    // The stalled calls outlast the measurements: their bound is long.
    explicit Bench(const char* exe) {
        std::vector<std::pair<std::string, std::string>> env = {{"QNLY_HUB_EXCHANGE_BOUND_MS", "60000"}};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
        bridge_ = std::make_unique<testkit::bridge::Process>(exe, home_.path(), std::vector<std::string>{},
                                                             std::move(env));
    }

    bool start() {
        if (!bridge_->ready()) {
            std::fprintf(stderr, "bridge: %s\n", bridge_->stderr_text().c_str());
            return false;
        }
        stalled_ = hub();
        healthy_ = hub();
        return stalled_ && healthy_;
    }

    // Seconds the call took, or a negative value when it failed.
    double timed(std::string_view cmd, json args, std::string_view want_prefix) const {
        const auto begun = Clock::now();
        const std::string got = call(cmd, std::move(args));
        const double took = std::chrono::duration<double>(Clock::now() - begun).count();
        if (!got.starts_with(want_prefix)) {
            std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(cmd.size()), cmd.data(), got.c_str());
            return -1;
        }
        return took;
    }

    Figures round_trips() const {
        Figures f;
        for (int i = 0; i < kRounds; ++i) {
            f.local.push_back(timed("logic_set_full_config", {{"config", "{"}}, R"({"error")"));
            f.signin.push_back(timed("qhub_signin", signin_args(*healthy_), R"({"ok":null})"));
            f.hub_call.push_back(timed("users_get_users", json::object(), R"({"ok":)"));
        }
        return f;
    }

    bool sign_in_stalled() const { return call("qhub_signin", signin_args(*stalled_)) == R"({"ok":null})"; }

    // Starts `n` user-list calls that the stalled hub holds; how many it holds
    // once it holds them all or has held no more for ten seconds (a runtime
    // whose commands share its workers gets no further than its workers).
    std::size_t stall(std::size_t n) {
        testkit::hubsim::Fault fault;
        fault.kind = testkit::hubsim::Fault::Kind::Stall;
        fault.times = static_cast<unsigned>(n);
        stalled_->add_fault("GET", "/v1/iam/users", fault);
        for (std::size_t i = 0; i < n; ++i)
            callers_.emplace_back([this] {
                (void)call("users_get_users");
                ++ended_;
            });
        std::size_t held = 0;
        for (auto last_change = Clock::now(); held < n && Clock::now() - last_change < 10s;) {
            std::this_thread::sleep_for(50ms);
            std::size_t now = 0;
            for (const auto& r : stalled_->requests()) now += r.target == "/v1/iam/users" && r.status == 0;
            if (now != held) last_change = Clock::now();
            held = now;
        }
        return held;
    }

    // How many of the stalled calls have answered.
    std::size_t ended() const { return ended_.load(); }

    // The bridge ends first, so that the held calls end with it.
    void finish() {
        bridge_.reset();
        for (auto& t : callers_) t.join();
        callers_.clear();
    }

    ~Bench() { finish(); }

  private:
    std::unique_ptr<HubSim> hub() const {
        const fs::path dir = home_.path() / ".config" / "quenolyapp";
        testkit::hubsim::Options options;
        options.tls.cert_pem = read_text(dir / "hubsim" / "hub-cert.pem");
        options.tls.key_pem = read_text(dir / "hubsim" / "hub-key.pem");
        const std::string der = read_text(dir / "tls" / "ca-root.der");
        options.tls.client_ca_der.assign(der.begin(), der.end());
        options.password = std::string(kPassword);
        auto sim = HubSim::start(std::move(options));
        if (!sim) std::fprintf(stderr, "hub: %s\n", sim.error().message().c_str());
        return sim ? std::move(*sim) : nullptr;
    }

    static json signin_args(const HubSim& hub) {
        return {{"host", "127.0.0.1"}, {"port", hub.port()}, {"username", "admin"}, {"password", kPassword}};
    }

    std::string call(std::string_view cmd, json args = json::object()) const {
        const json message = {{"cmd", cmd}, {"args", std::move(args)}};
        auto reply = testkit::bridge::send_request(
            bridge_->port(), testkit::bridge::request("POST", "/ipc", bridge_->auth(), message.dump()));
        return reply ? reply->body : std::string("no answer");
    }

    testkit::support::TempDir home_{"qnly-bench-lanes"};
    std::unique_ptr<testkit::bridge::Process> bridge_;
    std::unique_ptr<HubSim> stalled_, healthy_;
    std::vector<std::thread> callers_;
    std::atomic<std::size_t> ended_{0};
};

void print(std::string_view what, const Figures& f) {
    std::printf(
        "%-34.*s local %7.1f ms (slowest %7.1f)  sign-in %7.1f ms (slowest %7.1f)  hub call %7.1f ms "
        "(slowest %7.1f)\n",
        static_cast<int>(what.size()), what.data(), median(f.local) * 1e3, slowest(f.local) * 1e3,
        median(f.signin) * 1e3, slowest(f.signin) * 1e3, median(f.hub_call) * 1e3, slowest(f.hub_call) * 1e3);
}

}  // namespace

int main() {
    const char* exe = std::getenv("QNLY_BRIDGE_EXE");
    if (exe == nullptr) {
        std::fprintf(stderr, "QNLY_BRIDGE_EXE is not set\n");
        return 1;
    }
    Bench bench(exe);
    if (!bench.start()) return 1;
    if (!bench.sign_in_stalled()) return 1;
    const Figures idle = bench.round_trips();
    print("idle bridge", idle);

    const std::size_t stalls = std::max(1u, std::thread::hardware_concurrency()) + 8;
    if (!bench.sign_in_stalled()) return 1;
    const std::size_t held_calls = bench.stall(stalls);
    std::printf("calls held at the stalled hub: %zu of %zu\n", held_calls, stalls);
    const Figures held = bench.round_trips();
    print(fmt::format("{} calls stalled at another hub", stalls), held);
    // The figures above count only while every stalled call was still held.
    std::printf("stalled calls answered meanwhile: %zu\n", bench.ended());
    bench.finish();
    const auto failed = [](const Figures& f) {
        const auto bad = [](const std::vector<double>& v) {
            return std::ranges::any_of(v, [](double d) { return d < 0; });
        };
        return bad(f.local) || bad(f.signin) || bad(f.hub_call);
    };
    return failed(idle) || failed(held) ? 1 : 0;
}
