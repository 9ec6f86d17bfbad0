// Real multicast between two private network namespaces joined by veth pairs,
// and a namespace with only loopback (multicast and unicast there): the listener's whole road from init,
// never on the host's network. Each test forks first, while the process has
// one thread; the namespaces go with the child.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/posix/unique_fd.hpp"
#include "desktop/mdns/dns_message.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/mdns/tests/fake_emitter.hpp"
#include "testkit/mdns/datagram.hpp"
#include "testkit/mdns/responder.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/netns/netns.hpp"

namespace {

using namespace testkit::mdns;
using namespace mdns_test;
using commons::posix::UniqueFd;
using qnly::mdns::listener::MdnsListener;
using testkit::netns::read_frame;
using testkit::netns::sh;
using testkit::netns::write_frame;
using namespace std::chrono_literals;

bool wait_for_log(const commons::logger::Capture& capture, std::string_view message) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (capture.contains(message)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The hub side: hears on both of its veth ends; off-link answers come from 198.51.100.7.
testkit::mdns::ResponderSetup responder_setup() {
    return {.commands =
                "ip link set lo up && ip addr add 192.0.2.2/28 dev veth1 && ip link set veth1 up"
                " && ip addr add 192.0.2.18/28 dev veth3 && ip link set veth3 up"
                " && ip route add 224.0.0.0/4 dev veth1 && ip addr add 198.51.100.7/32 dev veth1",
            .interfaces = {"192.0.2.2", "192.0.2.18"},
            .answer_from = "192.0.2.2",
            .foreign_source = "198.51.100.7",
            .query = *qnly::mdns::listener::build_service_query("_quenoly._tcp.local")};
}

void check_outcome(const testkit::netns::ChildOutcome& outcome) {
    if (outcome.skipped) TESTKIT_UNAVAILABLE() << "network namespaces refused: " << outcome.reason;
    EXPECT_EQ(outcome.status, 0) << outcome.reason;
}

void real_multicast() {
    ASSERT_TRUE(sh("ip link set lo up"));
    auto peer = testkit::netns::Peer::start(
        [setup = responder_setup()](int requests, int replies) { return respond(setup, requests, replies); });
    ASSERT_NE(peer, nullptr);
    const std::string pid = std::to_string(peer->pid());
    ASSERT_TRUE(sh("ip link add veth0 type veth peer name veth1 netns " + pid +
                   " && ip link add veth2 type veth peer name veth3 netns " + pid +
                   " && ip addr add 192.0.2.1/28 dev veth0 && ip link set veth0 up"
                   " && ip addr add 192.0.2.17/28 dev veth2 && ip link set veth2 up"
                   " && ip route add 224.0.0.0/4 dev veth0"
                   // A route back to the foreign source, so that only the listener can refuse it.
                   " && ip route add 198.51.100.0/24 dev veth0"));
    peer->go();
    auto ready = read_frame(peer->from_peer(), 10s);
    ASSERT_TRUE(ready.has_value()) << "the responder did not start: " << peer->wait();
    auto ask = [&](const Bytes& frame) {
        return testkit::mdns::ask(peer->to_peer(), peer->from_peer(), frame);
    };

    commons::logger::Capture capture;
    FakeEmitter events;
    MdnsListener listener(events.emitter());
    EXPECT_TRUE(listener.get_servers().empty());
    listener.init();
    ASSERT_TRUE(wait_for_log(capture, "Listening on 0.0.0.0:5353"));

    // One query per non-loopback interface, each on its own link.
    Bytes counted;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        counted = ask(request(kCount));
        if (counted.size() == 2 && counted[0] >= 2) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(counted, (Bytes{2, 2}));

    Hub hub;
    hub.address = {192, 0, 2, 2};
    hub.txt = {"did=QH-NS", std::string(200, 'x'), std::string(100, 'y')};
    const Bytes answer = announcement(hub);
    ASSERT_GT(answer.size(), 256u);
    ask(request(kAnswer, answer));
    ASSERT_TRUE(events.wait_for_payload("\"did=QH-NS\""));
    ASSERT_EQ(listener.get_servers().size(), 1u);
    EXPECT_EQ(events.events(), (std::vector<FakeEmitter::Event>{
                                   {"mdns", qnly::mdns::model::to_json_text(listener.get_servers()[0])}}));
    EXPECT_EQ(listener.get_servers()[0].address.to_string(), "192.0.2.2");

    // A repeat, a wrong-case answer and an off-link source: no event.
    Hub wrong_case;
    wrong_case.owner = "_quenoly._TCP.local";
    wrong_case.txt = {"did=QH-case"};
    Hub foreign;
    foreign.txt = {"did=QH-foreign"};
    ask(request(kAnswer, answer));
    ask(request(kAnswer, announcement(wrong_case)));
    ask(request(kForeign, announcement(foreign)));
    Hub marker;
    marker.txt = {"did=QH-marker"};
    ask(request(kAnswer, announcement(marker)));
    ASSERT_TRUE(events.wait_for_payload("\"did=QH-marker\""));
    EXPECT_EQ(events.events().size(), 2u);
    EXPECT_EQ(listener.get_servers().size(), 2u);
    EXPECT_TRUE(capture.contains("mDNS datagram from 198.51.100.7 dropped: not on a local link"));

    // Two services of one host in one answer: two hubs, each with its own port and id.
    ask(request(kAnswer, joint_response({service("QH-left", "box.local", 443, {192, 0, 2, 2}),
                                         service("QH-right", "box.local", 8443, {192, 0, 2, 2})})));
    ASSERT_TRUE(events.wait_for(4));
    const auto servers = listener.get_servers();
    ASSERT_EQ(servers.size(), 4u);
    using qnly::mdns::model::QuenolyServerInfo;
    EXPECT_EQ(servers[2], (QuenolyServerInfo{"box.local", 443, {{192, 0, 2, 2}}, {"did=QH-left"}}));
    EXPECT_EQ(servers[3], (QuenolyServerInfo{"box.local", 8443, {{192, 0, 2, 2}}, {"did=QH-right"}}));

    (void)write_frame(peer->to_peer(), request(kQuit));
    EXPECT_EQ(peer->wait(), 0);
}

void loopback_only() {
    ASSERT_TRUE(sh("ip link set lo up"));
    commons::logger::Capture capture;
    FakeEmitter events;
    const long sent_before = testkit::netns::udp_datagrams_sent();
    ASSERT_GE(sent_before, 0);
    MdnsListener listener(events.emitter());
    listener.init();
    ASSERT_TRUE(wait_for_log(capture, "Listening on 0.0.0.0:5353"));
    EXPECT_EQ(testkit::netns::udp_datagrams_sent(), sent_before) << "a query went out";
    EXPECT_TRUE(listener.get_servers().empty());

    // A fresh namespace: nothing but the listener has joined the group on lo,
    // and the sender does not join, so only the listener's own membership
    // lets the announcement in.
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    Hub multicast;
    multicast.txt = {"did=QH-lo"};
    send_multicast(sender.get(), "127.0.0.1", announcement(multicast, Layout::answers));
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_EQ(listener.get_servers().size(), 1u);
    EXPECT_EQ(listener.get_servers()[0].txt, (std::vector<std::string>{"did=QH-lo"}));

    send_unicast(sender.get(), "127.0.0.1", 5353, announcement(Hub{}));
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_EQ(listener.get_servers().size(), 2u);
    EXPECT_EQ(listener.get_servers()[1].txt, (std::vector<std::string>{"did=QH-0001"}));
}

int as_status(void (*body)()) {
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(RealMulticast, AHubInAnotherNamespaceIsFoundOnceOverVeth) {
    check_outcome(testkit::netns::run_in_new_namespace([] { return as_status(real_multicast); }));
}

TEST(RealMulticast, WithOnlyLoopbackNoQueryGoesOutYetAnnouncementsAreHeard) {
    check_outcome(testkit::netns::run_in_new_namespace([] { return as_status(loopback_only); }));
}

}  // namespace
