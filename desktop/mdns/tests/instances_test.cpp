// Crafted answers that list several services, or records of other devices,
// read as the receive task reads them: parse_datagram, then from_records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/mdns/dns_message.hpp"
#include "desktop/mdns/model.hpp"
#include "testkit/mdns/datagram.hpp"

namespace {

using namespace testkit::mdns;
using qnly::mdns::model::QuenolyServerInfo;

// Each result as the page would see it, or "error: " and its text.
std::vector<std::string> read(const Bytes& datagram) {
    // A message that fails to parse or is not ours gives one marker text instead of results, so a
    // case that stops short of from_records shows up as a mismatch.
    auto parsed = qnly::mdns::listener::parse_datagram(datagram);
    if (!parsed) return {"parse error: " + parsed.error().message()};
    if (!*parsed) return {"not ours"};
    std::vector<std::string> out;
    for (const auto& result : QuenolyServerInfo::from_records(**parsed))
        out.push_back(result ? qnly::mdns::model::to_json_text(*result)
                             : "error: " + result.error().message());
    return out;
}

const Hub kHubA = service("QH-A", "a.local", 443, {192, 0, 2, 10});
const Hub kHubB = service("QH-B", "b.local", 8443, {192, 0, 2, 20});
const std::string kAText = R"({"host":"a.local","port":443,"address":"192.0.2.10","txt":["did=QH-A"]})";
const std::string kBText = R"({"host":"b.local","port":8443,"address":"192.0.2.20","txt":["did=QH-B"]})";

// `results` follows the order of the PTR records, errors included in their place.
struct Case {
    const char* what;
    Bytes datagram;
    std::vector<std::string> results;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Builder b;
        b.header(0, 2, 0, 6);
        for (const Hub* h : {&kHubA, &kHubB}) b.record(h->owner, kPtr, name_data(h->instance));
        for (const Hub* h : {&kHubA, &kHubB}) {
            b.record(h->instance, kSrv, srv_data(h->port, h->host));
            b.record(h->instance, kTxt, txt_data(h->txt));
            b.record(h->host, kA, a_data(h->address));
        }
        out.push_back({"two services on two hosts, each set in turn", b.bytes(), {kAText, kBText}});
    }
    out.push_back(
        {"two services on two hosts, out of order", joint_response({kHubA, kHubB}), {kAText, kBText}});
    {
        // One host, one A: each instance still has its own port and TXT.
        Hub b = kHubB;
        b.host = kHubA.host;
        out.push_back(
            {"two services on one host, the last one's TXT first and its SRV last",
             joint_response({kHubA, b}),
             {kAText, R"({"host":"a.local","port":8443,"address":"192.0.2.10","txt":["did=QH-B"]})"}});
    }
    for (bool before : {false, true}) {
        Builder b;
        b.header(0, 1, 0, 4);
        b.record(kHubA.owner, kPtr, name_data(kHubA.instance));
        if (before) b.record("printer.local", kA, a_data({192, 0, 2, 99}));
        b.record(kHubA.instance, kSrv, srv_data(kHubA.port, kHubA.host));
        b.record(kHubA.instance, kTxt, txt_data(kHubA.txt));
        b.record(kHubA.host, kA, a_data(kHubA.address));
        if (!before) b.record("printer.local", kA, a_data({192, 0, 2, 99}));
        out.push_back({before ? "another device's A first" : "another device's A last", b.bytes(), {kAText}});
    }
    {
        Builder b;
        b.header(0, 1, 0, 4);
        b.record(kHubA.owner, kPtr, name_data(kHubA.instance));
        b.record("router.local", kA, a_data({10, 0, 0, 1}));
        b.record(kHubA.instance, kSrv, srv_data(kHubA.port, kHubA.host));
        b.record(kHubA.instance, kTxt, txt_data(kHubA.txt));
        b.record("quenoly.local", kA, a_data({192, 0, 2, 10}));
        out.push_back({"one instance whose target owns no A: the last A", b.bytes(), {kAText}});
    }
    {
        Builder b;
        b.header(0, 3, 0, 3);
        // Differs from kHubA.instance in letter case alone. Instance names compare without regard
        // to case, so this and the next PTR name one instance and give one result.
        b.record(kHubA.owner, kPtr, name_data("qh-a._QUENOLY._tcp.local"));
        b.record(kHubA.owner, kPtr, name_data(kHubA.instance));            // the same instance again
        b.record("_Quenoly._tcp.local", kPtr, name_data(kHubB.instance));  // not the service type
        // The target finds the A of a.LOCAL whatever the case, but the result shows the host as
        // the SRV record spells it, A.Local.
        b.record("QH-A._quenoly._TCP.LOCAL", kSrv, srv_data(kHubA.port, "A.Local"));
        b.record(kHubA.instance, kTxt, txt_data(kHubA.txt));
        b.record("a.LOCAL", kA, a_data(kHubA.address));
        out.push_back({"owner names in other letter cases",
                       b.bytes(),
                       {R"({"host":"A.Local","port":443,"address":"192.0.2.10","txt":["did=QH-A"]})"}});
    }
    {
        Builder b;
        // Four instances of which one is whole; the other three each lack something different, and
        // their errors must not keep it out.
        b.header(0, 4, 0, 8);
        for (const char* name : {"no-srv", "no-a", "QH-A", "no-did"})
            b.record(kHubA.owner, kPtr, name_data(std::string(name) + "._quenoly._tcp.local"));
        b.record("no-srv._quenoly._tcp.local", kTxt, txt_data({"did=1"}));
        b.record("no-srv.local", kA, a_data({192, 0, 2, 1}));
        // No A for this target, while the message has others. The last A stands in for a lone
        // instance, not among several, so this is an error.
        b.record("no-a._quenoly._tcp.local", kSrv, srv_data(1, "no-a.local"));
        b.record("no-a._quenoly._tcp.local", kTxt, txt_data({"did=2"}));
        b.record(kHubA.instance, kSrv, srv_data(kHubA.port, kHubA.host));
        b.record(kHubA.instance, kTxt, txt_data(kHubA.txt));
        b.record(kHubA.host, kA, a_data(kHubA.address));
        // Its target a.local has an A, so the missing TXT is what is left to fail on.
        b.record("no-did._quenoly._tcp.local", kSrv, srv_data(2, kHubA.host));
        out.push_back({"several instances, some missing a record",
                       b.bytes(),
                       {R"(error: no SRV record for instance "no-srv._quenoly._tcp.local")",
                        R"(error: no A record for host "no-a.local" of instance "no-a._quenoly._tcp.local")",
                        kAText, "error: no device id in TXT"}});
    }
    return out;
}

// read() gives successes and errors as text, so one comparison covers count, order and content.
TEST(ServersOfOneAnswer, EachInstanceIsItsOwnHubFromTheRecordsItAndItsTargetOwn) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.datagram), c.results);
    }
}

// A responder whose answer for the service type is no PTR names no instance:
// its records are read as one hub, the last A, SRV and TXT whatever their owners.
TEST(ServersOfOneAnswer, AMessageThatNamesNoInstanceIsOneHub) {
    Builder b;
    b.header(0, 1, 0, 4);
    // The owner gets the message through parse_datagram, while type 99 gives no instance name,
    // unlike a PTR.
    b.record("_quenoly._tcp.local", 99, Bytes{1});
    b.record("x.local", kSrv, srv_data(443, "a.local"));
    b.record("x.local", kTxt, txt_data({"did=QH-A"}));
    b.record("router.local", kA, a_data({10, 0, 0, 1}));
    b.record("other.local", kA, a_data({192, 0, 2, 10}));
    EXPECT_EQ(read(b.bytes()), std::vector<std::string>{kAText});
}

}  // namespace
