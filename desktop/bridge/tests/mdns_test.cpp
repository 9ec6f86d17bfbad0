// Discovery through the whole backend: the loopback bridge in one private
// network namespace, a crafted hub in another, joined by a veth pair; a
// namespace with only loopback; and the simulated hub beside the bridge in
// such a namespace, found and dialled. Each test forks first, while the process has
// one thread; the namespaces, the bridge and the hub go with the child, so the
// host's network is never touched. Every wait is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commons/posix/unique_fd.hpp"
#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hubsim/mdns.hpp"
#include "testkit/mdns/datagram.hpp"
#include "testkit/mdns/responder.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/netns/netns.hpp"

namespace {

using namespace std::chrono_literals;
using namespace testkit::mdns;
using commons::posix::UniqueFd;
using testkit::bridge::event_data;
using testkit::bridge::EventStream;
using testkit::netns::sh;
using testkit::support::TempDir;
using Texts = std::vector<std::string>;

// The service query as a hub receives it, written out here rather than taken
// from the code under test.
Bytes service_query() {
    return Builder()
        .u16(0)
        .u16(0)
        .u16(1)
        .u16(0)
        .u16(0)
        .u16(0)
        .name("_quenoly._tcp.local")
        .u16(kPtr)
        .u16(1)
        .bytes();
}

// What the page receives for a hub: host, port, address, txt, in that order.
std::string server_text(const Hub& hub) {
    std::string txt;
    for (const auto& s : hub.txt) txt += (txt.empty() ? "\"" : ",\"") + s + "\"";
    return fmt::format(R"({{"host":"{}","port":{},"address":"{}.{}.{}.{}","txt":[{}]}})", hub.host, hub.port,
                       hub.address[0], hub.address[1], hub.address[2], hub.address[3], txt);
}

std::string listed(const Texts& servers) {
    std::string out;
    for (const auto& s : servers) out += (out.empty() ? "" : ",") + s;
    return R"({"ok":[)" + out + "]}";
}

class MdnsBridge : public testkit::bridge::Process {
  public:
    explicit MdnsBridge(const std::filesystem::path& home) : Process(QNLY_BRIDGE_EXE, home) {}
    // The answer of get_servers as the backend wrote it.
    std::string servers() const {
        auto reply = ipc_text(R"({"cmd":"get_servers","args":{}})");
        if (!reply) return "no reply";
        EXPECT_EQ(reply->status, 200) << reply->body;
        return reply->body;
    }
    std::unique_ptr<EventStream> events() const {
        auto stream =
            std::make_unique<EventStream>(port(), testkit::bridge::request("GET", "/events", auth(), ""));
        EXPECT_TRUE(stream->wait_for("\r\n\r\n")) << stream->received();
        return stream;
    }
};

// The hub's side of the one veth pair; its off-link answers come from 198.51.100.7.
ResponderSetup hub_side() {
    return {.commands =
                "ip link set lo up && ip addr add 192.0.2.2/24 dev veth1 && ip link set veth1 up"
                " && ip route add 224.0.0.0/4 dev veth1 && ip addr add 198.51.100.7/32 dev veth1",
            .interfaces = {"192.0.2.2"},
            .answer_from = "192.0.2.2",
            .foreign_source = "198.51.100.7",
            .query = service_query(),
            // The bridge's first start makes its installation before it queries.
            .idle_limit = testkit::bridge::kStartTimeout + 60s};
}

// The crafted hub on the far end of the veth pair, started and heard.
void start_hub_over_veth(std::unique_ptr<testkit::netns::Peer>& peer, ResponderSetup setup = hub_side()) {
    ASSERT_TRUE(sh("ip link set lo up"));
    peer = testkit::netns::Peer::start(
        [setup](int requests, int replies) { return respond(setup, requests, replies); });
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(sh("ip link add veth0 type veth peer name veth1 netns " + std::to_string(peer->pid()) +
                   " && ip addr add 192.0.2.1/24 dev veth0 && ip link set veth0 up"
                   " && ip route add 224.0.0.0/4 dev veth0"
                   // A route back to the off-link source, so that only the listener can refuse it.
                   " && ip route add 198.51.100.0/24 dev veth0"));
    peer->go();
    ASSERT_TRUE(testkit::netns::read_frame(peer->from_peer(), 10s))
        << "the hub did not start: " << peer->wait();
}

void a_hub_over_veth() {
    ASSERT_EQ(service_query().size(), 37u);
    std::unique_ptr<testkit::netns::Peer> peer;
    start_hub_over_veth(peer);
    if (::testing::Test::HasFatalFailure()) return;
    const auto hub_ask = [&](const Bytes& frame) { return ask(peer->to_peer(), peer->from_peer(), frame); };

    TempDir home("qnly-bridge-mdns");
    MdnsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    EXPECT_EQ(bridge.servers(), listed({}));
    const auto stream = bridge.events();

    // The query goes out once, on the one interface that is not loopback.
    Bytes counted;
    for (int i = 0; i < 100; ++i) {
        counted = hub_ask(request(kCount));
        if (counted.size() == 2 && counted[0] >= 1) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);  // room for a second query, were one to follow
    EXPECT_EQ(hub_ask(request(kCount)), (Bytes{1, 1}));

    Hub hub;
    hub.address = {192, 0, 2, 2};
    hub.txt = {"did=QH-E2E", std::string(200, 'x'), std::string(100, 'y')};
    const Bytes answer = announcement(hub);
    ASSERT_GT(answer.size(), 256u);
    hub_ask(request(kAnswer, answer));
    const std::string found = server_text(hub);
    ASSERT_TRUE(stream->wait_for("event: mdns\ndata: " + found + "\n\n")) << stream->received();
    EXPECT_EQ(event_data(stream->received(), "mdns"), Texts{found});
    EXPECT_EQ(bridge.servers(), listed({found}));

    // A repeat (even with another port), a wrong-case owner, a foreign service
    // and an off-link source: neither an event nor an entry.
    Hub repeat = hub;
    repeat.port = 8443;
    Hub wrong_case;
    wrong_case.owner = "_quenoly._TCP.local";
    wrong_case.txt = {"did=QH-case"};
    Hub other_service;
    other_service.owner = "_other._tcp.local";
    other_service.txt = {"did=QH-other"};
    Hub afar;
    afar.txt = {"did=QH-afar"};
    hub_ask(request(kAnswer, answer));
    hub_ask(request(kAnswer, announcement(repeat)));
    hub_ask(request(kAnswer, announcement(wrong_case)));
    hub_ask(request(kAnswer, announcement(other_service)));
    hub_ask(request(kForeign, announcement(afar)));
    // A last hub marks the end: the datagrams before it were taken in order.
    Hub marker;
    marker.txt = {"did=QH-marker"};
    hub_ask(request(kAnswer, announcement(marker)));
    const std::string second = server_text(marker);
    ASSERT_TRUE(stream->wait_for("event: mdns\ndata: " + second + "\n\n")) << stream->received();
    EXPECT_EQ(event_data(stream->received(), "mdns"), (Texts{found, second}));
    EXPECT_EQ(bridge.servers(), listed({found, second}));
    EXPECT_EQ(hub_ask(request(kCount)), (Bytes{1, 1}));

    (void)testkit::netns::write_frame(peer->to_peer(), request(kQuit));
    EXPECT_EQ(peer->wait(), 0);
}

void only_loopback() {
    ASSERT_TRUE(sh("ip link set lo up"));
    const long sent_before = testkit::netns::udp_datagrams_sent();
    ASSERT_GE(sent_before, 0);
    TempDir home("qnly-bridge-mdns");
    MdnsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    EXPECT_EQ(bridge.servers(), listed({}));
    const auto stream = bridge.events();

    // The listener may still be starting: the announcement is repeated, a
    // bounded number of times, until it is heard; repeats add nothing.
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const Hub hub;
    long sent = 0;
    for (int i = 0; i < 50 && !stream->wait_for("event: mdns\n", 200ms); ++i) {
        send_unicast(sender.get(), "127.0.0.1", 5353, announcement(hub));
        ++sent;
    }
    const std::string found = server_text(hub);
    ASSERT_TRUE(stream->wait_for("event: mdns\ndata: " + found + "\n\n")) << stream->received();
    EXPECT_EQ(event_data(stream->received(), "mdns"), Texts{found});
    EXPECT_EQ(bridge.servers(), listed({found}));
    EXPECT_EQ(testkit::netns::udp_datagrams_sent() - sent_before, sent) << "a query went out";
}

// The simulated hub's two announcement forms, carried by multicast over the
// veth pair (the simulator itself never sends beyond lo): the one under 256
// bytes and the one above both reach the app. Two hubs, as a hub's repeat adds nothing.
void the_simulators_forms_over_veth() {
    std::unique_ptr<testkit::netns::Peer> peer;
    start_hub_over_veth(peer);
    if (::testing::Test::HasFatalFailure()) return;
    TempDir home("qnly-bridge-mdns");
    MdnsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    const auto stream = bridge.events();

    const auto small = testkit::hubsim::mdns::announcement("1000000001", 443, false);
    const auto large = testkit::hubsim::mdns::announcement("1000000002", 443, true);
    ASSERT_LT(small.size(), 256u);
    ASSERT_GT(large.size(), 256u);
    Hub first;
    first.host = "1000000001.local";
    first.port = 443;
    first.address = {127, 0, 0, 1};
    first.txt = {"did=1000000001"};
    Hub second = first;
    second.host = "1000000002.local";
    second.txt = {"did=1000000002"};
    for (const char* pad : {"pada=", "padb=", "padc=", "padd="})
        second.txt.push_back(pad + std::string(60, 'x'));

    // Its query says the listener is up.
    Bytes counted;
    for (int i = 0; i < 100 && !(counted.size() == 2 && counted[0] >= 1); ++i) {
        std::this_thread::sleep_for(50ms);
        counted = ask(peer->to_peer(), peer->from_peer(), request(kCount));
    }
    ASSERT_EQ(counted.size(), 2u);
    ASSERT_GE(counted[0], 1);
    EXPECT_EQ(ask(peer->to_peer(), peer->from_peer(), request(kAnswer, small)), Bytes{'k'});
    EXPECT_EQ(ask(peer->to_peer(), peer->from_peer(), request(kAnswer, large)), Bytes{'k'});
    const Texts found = {server_text(first), server_text(second)};
    ASSERT_TRUE(stream->wait_for("event: mdns\ndata: " + found[1] + "\n\n")) << stream->received();
    EXPECT_EQ(event_data(stream->received(), "mdns"), found);
    EXPECT_EQ(bridge.servers(), listed(found));

    (void)testkit::netns::write_frame(peer->to_peer(), request(kQuit));
    EXPECT_EQ(peer->wait(), 0);
}

// Two hubs on one host, both in the one answer to the start-up query, in the
// order a standard responder sends them: both listed, each as itself.
void two_services_in_the_answer_to_the_query() {
    const Hub first = service("QH-first", "box.local", 443, {192, 0, 2, 2});
    const Hub second = service("QH-second", "box.local", 8443, {192, 0, 2, 2}, {"v=2"});
    ResponderSetup setup = hub_side();
    setup.answer_to_query = joint_response({first, second});
    std::unique_ptr<testkit::netns::Peer> peer;
    start_hub_over_veth(peer, setup);
    if (::testing::Test::HasFatalFailure()) return;

    TempDir home("qnly-bridge-mdns");
    MdnsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    // The answer may come before an event stream could open: the list is read until it holds both.
    const Texts found = {server_text(first), server_text(second)};
    std::string servers;
    for (int i = 0; i < 100 && (servers = bridge.servers()) != listed(found); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(servers, listed(found));
    EXPECT_EQ(ask(peer->to_peer(), peer->from_peer(), request(kCount)), (Bytes{1, 1}));

    (void)testkit::netns::write_frame(peer->to_peer(), request(kQuit));
    EXPECT_EQ(peer->wait(), 0);
}

// qnly_hubsim as a child, its ready line read from a pipe; ended with the object.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_.reset(fds[0]);
    }
    ~Simulator() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The first line it writes, or nothing within the limit.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

  private:
    pid_t pid_ = -1;
    UniqueFd out_;
};

void the_simulated_hub() {
    ASSERT_TRUE(sh("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"));
    TempDir home("qnly-bridge-mdns");
    MdnsBridge bridge(home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    const auto stream = bridge.events();

    // The development installation the bridge made holds the hub's certificate.
    const std::filesystem::path dir = home.path() / ".config" / "quenolyapp";
    Simulator sim({QNLY_HUBSIM_EXE, "--port", "443", "--mdns", "--control", "--cert",
                   (dir / "hubsim" / "hub-cert.pem").string(), "--key",
                   (dir / "hubsim" / "hub-key.pem").string(), "--client-ca",
                   (dir / "tls" / "ca-root.der").string(), "--password-file",
                   (dir / "hubsim" / "password").string()});
    const auto started = std::chrono::steady_clock::now();
    const auto ready = sim.line(10s);
    ASSERT_TRUE(ready) << "the simulated hub did not start";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        *ready, m,
        std::regex(
            R"(qnly_hubsim: simulated hub https://127\.0\.0\.1:443 id (\S+) control http://127\.0\.0\.1:(\d+) ([0-9a-f]{64}))")))
        << *ready;
    const std::string hub_id = m[1].str();
    const auto control_port = static_cast<std::uint16_t>(std::stoi(m[2].str()));
    const std::string control_auth = "Authorization: Bearer " + m[3].str() + "\r\nConnection: close\r\n";

    Hub hub;
    hub.host = hub_id + ".local";
    hub.port = 443;
    hub.address = {127, 0, 0, 1};
    hub.txt = {"did=" + hub_id};
    const std::string found = server_text(hub);
    ASSERT_TRUE(stream->wait_for("event: mdns\ndata: " + found + "\n\n")) << stream->received();

    // Past the last announcement, and a query the simulator answers too: still one event.
    std::this_thread::sleep_until(started + 4500ms);
    UniqueFd querier(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(querier.get(), 0);
    send_multicast(querier.get(), "127.0.0.1", service_query());
    pollfd answered{querier.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&answered, 1, 2000), 1) << "the simulator did not answer the query";
    std::this_thread::sleep_for(300ms);
    stream->wait_for("\x01", 200ms);  // reads what came meanwhile
    EXPECT_EQ(event_data(stream->received(), "mdns"), Texts{found});
    EXPECT_EQ(bridge.servers(), listed({found}));

    // No tokens saved for it: the page is told to sign in, and nothing is sent to the hub.
    const std::string qhub =
        fmt::format(R"({{"qhub":{{"address":"127.0.0.1","alias":"","user":"","id":"{}"}}}})", hub_id);
    const auto answer = bridge.ipc_text(R"({"cmd":"qhub_connect","args":)" + qhub + "}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(
        answer->body,
        R"({"error":{"kind":"problem","message":{"type":"about:blank","title":null,"status":401,"detail":null,"instance":9}}})");
    const auto seen = testkit::bridge::send_request(
        control_port, testkit::bridge::request("GET", "/requests", control_auth, ""));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->status, 200) << seen->head;
    EXPECT_EQ(seen->body, "[]");
}

int as_status(void (*body)()) {
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
}

void check_outcome(const testkit::netns::ChildOutcome& outcome) {
    if (outcome.skipped) TESTKIT_UNAVAILABLE() << "network namespaces refused: " << outcome.reason;
    EXPECT_EQ(outcome.status, 0) << outcome.reason;
}

constexpr auto kChildLimit = testkit::bridge::kStartTimeout + 90s;

TEST(BridgeDiscovery, AHubInAnotherNamespaceIsListedAsItsOneEventSaid) {
    check_outcome(
        testkit::netns::run_in_new_namespace([] { return as_status(a_hub_over_veth); }, kChildLimit));
}

TEST(BridgeDiscovery, WithOnlyLoopbackNoQueryGoesOutYetAUnicastAnnouncementIsListed) {
    check_outcome(testkit::netns::run_in_new_namespace([] { return as_status(only_loopback); }, kChildLimit));
}

TEST(BridgeDiscovery, TwoServicesInTheAnswerToTheQueryAreListedAsTwoHubs) {
    check_outcome(testkit::netns::run_in_new_namespace(
        [] { return as_status(two_services_in_the_answer_to_the_query); }, kChildLimit));
}

TEST(BridgeDiscovery, TheSimulatorsSmallAndLargeAnnouncementsReachTheAppByMulticast) {
    check_outcome(testkit::netns::run_in_new_namespace(
        [] { return as_status(the_simulators_forms_over_veth); }, kChildLimit));
}

TEST(BridgeDiscovery, TheSimulatedHubOnLoopbackIsListedOnceAndNeedsASignIn) {
    check_outcome(
        testkit::netns::run_in_new_namespace([] { return as_status(the_simulated_hub); }, kChildLimit));
}

}  // namespace
