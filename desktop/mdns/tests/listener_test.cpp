// The receive task over a loopback socket on an ephemeral port: unicast
// answers, never the real multicast port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/posix/unique_fd.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/mdns/model.hpp"
#include "desktop/mdns/tests/fake_emitter.hpp"
#include "testkit/mdns/datagram.hpp"
#include "testkit/threads/threads.hpp"

namespace {

using namespace testkit::mdns;
using namespace mdns_test;
using commons::posix::UniqueFd;
using qnly::mdns::listener::MdnsListener;
using qnly::mdns::model::QuenolyServerInfo;

constexpr std::string_view kServiceOwner = "_quenoly._tcp.local";

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A running listener on a loopback port of its own, with a FakeEmitter to collect its events and
// one socket to send from. Members are destroyed in reverse order, so listener_ goes before
// events_, to which its emitter holds a plain pointer; swapping the two declarations would let the
// task emit into a dead object.
class Listener : public ::testing::Test {
  protected:
    void SetUp() override {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_GE(fd.get(), 0);
        sockaddr_in a = loopback(0);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t size = sizeof a;
        ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size), 0);
        // The port is read before the descriptor is moved into the listener, which closes it when
        // destroyed.
        port_ = ntohs(a.sin_port);
        listener_ = std::make_unique<MdnsListener>(events_.emitter());
        listener_->start_listener(std::move(fd));
        sender_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    }

    // Sends by port alone, so it still works once listener_ is gone. The size check also holds for
    // an empty datagram, where sendto returns 0.
    void send(const Bytes& datagram) {
        const sockaddr_in to = loopback(port_);
        ASSERT_EQ(::sendto(sender_.get(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }

    // One socket, one sender, so datagrams are read in order: once the event
    // of an answer with a fresh device id arrives, all before it were handled.
    void settle() {
        // The marker is a hub like others: it takes a place in the list and adds an event, so
        // counts after settle() include it.
        Hub marker;
        const std::string did = "did=marker-" + std::to_string(markers_++);
        marker.txt = {did};
        send(announcement(marker));
        // The quotes end the id, so that marker-1 is not found in marker-10.
        ASSERT_TRUE(events_.wait_for_payload("\"" + did + "\""));
    }

    // Set before SetUp runs, thus before the listener starts a thread; the last test waits for the
    // count to fall back to it.
    const std::size_t threads_before_ = testkit::threads::live_threads();
    FakeEmitter events_;
    std::unique_ptr<MdnsListener> listener_;
    UniqueFd sender_;
    std::uint16_t port_ = 0;
    int markers_ = 0;
};

TEST_F(Listener, ListsNothingBeforeAnyAnswer) {
    EXPECT_TRUE(listener_->get_servers().empty());
    EXPECT_EQ(qnly::mdns::model::to_json_text(listener_->get_servers()), "[]");
}

TEST_F(Listener, AnAnswerIsListedAndEmittedOnce) {
    Hub hub;
    hub.txt = {"did=QH-0001", "v=1"};
    send(announcement(hub));
    ASSERT_TRUE(events_.wait_for(1));
    const std::string json =
        R"({"host":"hub.local","port":443,"address":"192.0.2.7","txt":["did=QH-0001","v=1"]})";
    EXPECT_EQ(events_.events(), (std::vector<FakeEmitter::Event>{{"mdns", json}}));
    // No further wait: the test relies on the entry being in the list by the time its event
    // arrives.
    ASSERT_EQ(listener_->get_servers().size(), 1u);
    EXPECT_EQ(qnly::mdns::model::to_json_text(listener_->get_servers()[0]), json);
}

TEST_F(Listener, AStandardAnnouncementWithEveryRecordAnAnswerIsListedOnce) {
    // Set up before the first send, or log lines of the receive task could be missed.
    commons::logger::Capture capture;
    Hub hub;
    hub.txt = {"did=QH-std"};
    send(announcement(hub, Layout::answers));
    send(announcement(hub, Layout::answers));
    settle();
    const std::string json = R"({"host":"hub.local","port":443,"address":"192.0.2.7","txt":["did=QH-std"]})";
    ASSERT_EQ(events_.events().size(), 2u);  // the hub and the marker
    EXPECT_EQ(events_.events()[0], (FakeEmitter::Event{"mdns", json}));
    EXPECT_FALSE(capture.contains("no device id in TXT"));
}

TEST_F(Listener, AnotherHostsQueryWithKnownAnswersIsNotAHub) {
    commons::logger::Capture capture;
    // A full and usable set of records, so that what keeps it out of the list is the query layout
    // alone.
    Hub cached;
    cached.txt = {"did=QH-cached"};
    send(announcement(cached, Layout::known_answer));
    settle();
    ASSERT_EQ(listener_->get_servers().size(), 1u);  // the marker only
    EXPECT_EQ(listener_->get_servers()[0].txt, (std::vector<std::string>{"did=marker-0"}));
    EXPECT_FALSE(capture.contains("no device id in TXT"));
}

// The device id is the key. `moved` has the id of `first` with another port, address and TXT, and
// changes nothing: the entry keeps port 443 and has no v=2. `second` shares the address but not
// the id and gets its own entry. Events are one per new id, 3 with the marker for five datagrams.
TEST_F(Listener, OneEntryPerDeviceIdWhateverItsAddress) {
    Hub first;
    Hub moved = first;  // the same device id from elsewhere: already known
    moved.address = {192, 0, 2, 99};
    moved.port = 8443;
    moved.txt = {"did=QH-0001", "v=2"};
    Hub second = first;  // another hub on the same address
    second.txt = {"did=QH-0002"};
    send(announcement(first));
    send(announcement(moved));
    send(announcement(first));
    send(announcement(second));
    settle();
    const auto servers = listener_->get_servers();
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].txt, (std::vector<std::string>{"did=QH-0001"}));
    EXPECT_EQ(servers[0].port, 443);
    EXPECT_EQ(servers[1].txt, (std::vector<std::string>{"did=QH-0002"}));
    EXPECT_EQ(servers[1].address, servers[0].address);
    EXPECT_EQ(events_.events().size(), 3u);
}

TEST_F(Listener, EveryServiceOfOneAnswerIsListedAndEmittedAsItself) {
    commons::logger::Capture capture;
    const Hub first = service("QH-1st", "box.local", 443, {192, 0, 2, 7}, {"v=1"});
    const Hub second = service("QH-2nd", "box.local", 8443, {192, 0, 2, 7});
    send(joint_response({first, second}));
    // The second again, beside an instance whose host has no A here.
    Builder again;
    // Two PTR answers, then five additional records: SRV and TXT of the lost instance, SRV, TXT
    // and A of the second. With two instances the A of box.local is not lent to lost.local, so
    // that one ends in a log line, and the second is already listed and gives no new event.
    again.header(0, 2, 0, 5);
    again.record(kServiceOwner, kPtr, name_data("lost._quenoly._tcp.local"));
    again.record(kServiceOwner, kPtr, name_data(second.instance));
    again.record("lost._quenoly._tcp.local", kSrv, srv_data(443, "lost.local"));
    again.record("lost._quenoly._tcp.local", kTxt, txt_data({"did=QH-lost"}));
    again.record(second.instance, kSrv, srv_data(second.port, second.host));
    again.record(second.instance, kTxt, txt_data(second.txt));
    again.record(second.host, kA, a_data(second.address));
    send(again.bytes());
    settle();
    const std::string one =
        R"({"host":"box.local","port":443,"address":"192.0.2.7","txt":["did=QH-1st","v=1"]})";
    const std::string two = R"({"host":"box.local","port":8443,"address":"192.0.2.7","txt":["did=QH-2nd"]})";
    const auto events = events_.events();
    ASSERT_EQ(events.size(), 3u);  // the two and the marker
    EXPECT_EQ(events[0], (FakeEmitter::Event{"mdns", one}));
    EXPECT_EQ(events[1], (FakeEmitter::Event{"mdns", two}));
    const auto servers = listener_->get_servers();
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(qnly::mdns::model::to_json_text(servers[0]), one);
    EXPECT_EQ(qnly::mdns::model::to_json_text(servers[1]), two);
    EXPECT_TRUE(
        capture.contains(R"(no A record for host "lost.local" of instance "lost._quenoly._tcp.local")"));
}

TEST_F(Listener, AnswersWithoutDeviceIdAreLoggedAndDropped) {
    commons::logger::Capture capture;
    Hub hub;
    hub.txt = {"v=1"};
    send(announcement(hub));
    settle();
    EXPECT_EQ(listener_->get_servers().size(), 1u);  // the marker only
    EXPECT_TRUE(capture.contains("no device id in TXT"));
}

// Four datagrams that must leave no log entry: an owner in other letter case, an answer cut 3
// bytes short, an empty datagram and three bytes, less than a header. settle() then shows that the
// task still reads, also after a read of zero bytes, which for UDP is an empty datagram and no end
// of stream.
TEST_F(Listener, MalformedAndForeignDatagramsAreDroppedSilently) {
    Hub other;
    other.owner = "_Quenoly._tcp.local";
    Bytes cut = announcement(Hub{});
    cut.resize(cut.size() - 3);
    commons::logger::Capture capture(commons::logger::Level::Warn);
    send(announcement(other));
    send(cut);
    send(Bytes{});
    send(Bytes{1, 2, 3});
    settle();
    EXPECT_EQ(listener_->get_servers().size(), 1u);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(Listener, TakesAnswersUpToTheReceiveBufferAndDropsLargerOnes) {
    Hub big;
    big.txt = {"did=QH-big", std::string(250, 'a'), std::string(250, 'b')};  // well above 256 bytes
    send(announcement(big));
    Hub huge;
    huge.txt = {"did=QH-huge"};
    // 40 strings of 251 bytes with the length byte are 10040 bytes.
    for (int i = 0; i < 40; ++i) huge.txt.push_back(std::string(250, 'h'));  // above 9000 bytes
    ASSERT_GT(announcement(huge).size(), qnly::mdns::listener::kReceiveBuffer);
    commons::logger::Capture capture;
    send(announcement(huge));
    settle();
    const auto servers = listener_->get_servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].txt.front(), "did=QH-big");
    const auto messages = capture.messages("qnly::mdns::listener");
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string& m) {
                               return m.find("bytes dropped: larger than 9000") != std::string::npos;
                           }),
              messages.end());
}

// settle() would not do here: with the list full its marker would be dropped and the wait run out.
TEST_F(Listener, KeepsAtMost256HubsAndSaysSoOnce) {
    commons::logger::Capture capture(commons::logger::Level::Warn);
    for (int i = 0; i < 258; ++i) {
        Hub hub;
        hub.txt = {"did=" + std::to_string(i)};
        send(announcement(hub));
        // An event follows for the first 256. Waiting for each keeps the datagrams from piling up
        // in the socket's receive buffer, where UDP would drop the excess unseen; the last two
        // bring no event to wait for.
        if (i < 256) {
            ASSERT_TRUE(events_.wait_for(static_cast<std::size_t>(i) + 1)) << i;
        }
    }
    // Nothing more arrives: wait a little beyond the last two.
    EXPECT_FALSE(events_.wait_for(257, std::chrono::milliseconds(300)));
    EXPECT_EQ(listener_->get_servers().size(), 256u);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"mDNS list holds 256 hubs: further hubs are dropped"}));
}

TEST_F(Listener, DestroyingItEndsItsTaskClosesTheSocketAndNothingIsEmittedAfterwards) {
    // Shows that the task is up before it is ended, and leaves the one event counted at the end.
    settle();
    listener_.reset();
    // Joined, not left running (how soon: bench/exit).
    EXPECT_TRUE(testkit::threads::wait_for_at_most(threads_before_, std::chrono::seconds(10)));
    // Bound without reuse: only possible once the listener's socket is closed.
    UniqueFd again(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port_);
    EXPECT_EQ(::bind(again.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    again.reset();
    send(announcement(Hub{}));
    // There is nothing to wait for, so a late event gets 100 ms to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events_.events().size(), 1u);
}

}  // namespace
