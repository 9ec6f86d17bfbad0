// Calls stalled at one hub hold only their own lane: through the real bridge,
// with more stalled hub calls than the runtime has workers, a local command
// and a sign-in to a second hub answer as on an idle bridge, and the stalled
// calls end at their bound. Run under testkit/keyring/run-with-keyring, since
// a sign-in saves its tokens. Every wait is a hang guard, never a bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hubsim/hub_sim.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testkit::bridge::read_bytes;
using testkit::bridge::read_text;
using testkit::bridge::request;
using testkit::hubsim::Fault;
using testkit::hubsim::HubSim;
using testkit::support::TempDir;

constexpr std::string_view kPassword = "Sim-pw-7f3a21";
// The whole-exchange bound the bridge runs with: long beside a sign-in on a
// loaded machine, short beside the test's time-out.
constexpr std::string_view kBoundMs = "45000";
constexpr std::string_view kBoundText = "45 s";

class StalledHub : public testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> env = {
            {"QNLY_HUB_EXCHANGE_BOUND_MS", std::string(kBoundMs)}};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
        bridge_ = std::make_unique<testkit::bridge::Process>(QNLY_BRIDGE_EXE, home_.path(),
                                                             std::vector<std::string>{}, std::move(env));
        ASSERT_TRUE(bridge_->ready()) << bridge_->stderr_text();
        stalled_ = start_hub();
        healthy_ = start_hub();
        ASSERT_TRUE(stalled_ && healthy_);
    }

    // A simulated hub with the installation's hub certificate, on a port of its own.
    std::unique_ptr<HubSim> start_hub() const {
        const fs::path dir = home_.path() / ".config" / "quenolyapp";
        testkit::hubsim::Options options;
        options.tls.cert_pem = read_text(dir / "hubsim" / "hub-cert.pem");
        options.tls.key_pem = read_text(dir / "hubsim" / "hub-key.pem");
        options.tls.client_ca_der = read_bytes(dir / "tls" / "ca-root.der");
        options.password = std::string(kPassword);
        auto sim = HubSim::start(std::move(options));
        EXPECT_TRUE(sim) << sim.error().message();
        return sim ? std::move(*sim) : nullptr;
    }

    // The answer's body as the page gets it; empty when the bridge gave none.
    std::string call(std::string_view cmd, json args = json::object()) const {
        const json message = {{"cmd", cmd}, {"args", std::move(args)}};
        auto reply = testkit::bridge::send_request(bridge_->port(),
                                                   request("POST", "/ipc", bridge_->auth(), message.dump()));
        return reply && reply->status == 200 ? reply->body : std::string();
    }

    std::string sign_in(const HubSim& hub) const {
        return call(
            "qhub_signin",
            {{"host", "127.0.0.1"}, {"port", hub.port()}, {"username", "admin"}, {"password", kPassword}});
    }

    // How many user-list requests the hub holds unanswered.
    static std::size_t held(const HubSim& hub) {
        std::size_t n = 0;
        for (const auto& r : hub.requests())
            n += r.method == "GET" && r.target == "/v1/iam/users" && r.status == 0;
        return n;
    }

    TempDir home_{"qnly-stall"};
    std::unique_ptr<testkit::bridge::Process> bridge_;
    std::unique_ptr<HubSim> stalled_;
    std::unique_ptr<HubSim> healthy_;
};

TEST_F(StalledHub, ALocalCommandAndASigninElsewhereAnswerWhileMoreCallsThanWorkersAreStalled) {
    // The idle bridge's answers, to hold the later ones against.
    const json local_args = {{"config", "{"}};
    const std::string idle_local = call("logic_set_full_config", local_args);
    ASSERT_THAT(idle_local, HasSubstr("error"));
    const std::string idle_signin = sign_in(*healthy_);
    ASSERT_EQ(idle_signin, R"({"ok":null})");

    ASSERT_EQ(sign_in(*stalled_), R"({"ok":null})");
    // As many as the runtime has workers (one per hardware thread), and eight more.
    const std::size_t stalls = std::max(1u, std::thread::hardware_concurrency()) + 8;
    Fault stall;
    stall.kind = Fault::Kind::Stall;
    stall.times = static_cast<unsigned>(stalls);
    stalled_->add_fault("GET", "/v1/iam/users", stall);

    std::atomic<std::size_t> ended{0};
    std::vector<std::string> stalled_answers(stalls);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < stalls; ++i) {
        callers.emplace_back([&, i] {
            stalled_answers[i] = call("users_get_users");
            ++ended;
        });
    }
    // Every call has reached the hub and is held there.
    for (int i = 0; i < 2400 && held(*stalled_) < stalls; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(held(*stalled_), stalls);

    EXPECT_EQ(call("logic_set_full_config", local_args), idle_local);
    EXPECT_EQ(sign_in(*healthy_), idle_signin);
    // Both answered while every stalled call was still held: had they waited
    // for a worker, they would have come only after the first stalls' cut.
    EXPECT_EQ(ended.load(), 0u);

    for (auto& t : callers) t.join();
    const std::string cut = fmt::format("the exchange with 127.0.0.1:{} took longer than its bound of {}",
                                        stalled_->port(), kBoundText);
    for (const auto& answer : stalled_answers) EXPECT_THAT(answer, HasSubstr(cut));
}

}  // namespace
