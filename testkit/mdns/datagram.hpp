// Crafted multicast DNS messages for the tests: a byte builder and the usual
// answer of a hub (a PTR answer, then SRV, TXT and A as additional records),
// a standard responder's announcement (every record an answer), another
// host's query that lists the hub as a known answer, and one response for
// several services.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit::mdns {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kA = 1, kNs = 2, kCname = 5, kSoa = 6, kPtr = 12, kMx = 15, kTxt = 16, kAaaa = 28,
                        kSrv = 33;

class Builder {
  public:
    // id 0, flags of an authoritative response.
    Builder& header(std::uint16_t questions, std::uint16_t answers, std::uint16_t authority,
                    std::uint16_t additional) {
        return u16(0).u16(0x8400).u16(questions).u16(answers).u16(authority).u16(additional);
    }
    Builder& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Builder& u16(std::uint16_t v) {
        return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
    }
    Builder& u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
    }
    Builder& raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // Labels without the final root byte, so that a pointer may end them.
    Builder& labels(std::string_view dotted) {
        std::size_t from = 0;
        while (from < dotted.size()) {
            std::size_t dot = dotted.find('.', from);
            if (dot == std::string_view::npos) dot = dotted.size();
            u8(static_cast<std::uint8_t>(dot - from));
            for (std::size_t i = from; i < dot; ++i) u8(static_cast<std::uint8_t>(dotted[i]));
            from = dot + 1;
        }
        return *this;
    }
    Builder& label(std::string_view text) {
        u8(static_cast<std::uint8_t>(text.size()));
        for (char c : text) u8(static_cast<std::uint8_t>(c));
        return *this;
    }
    Builder& name(std::string_view dotted) { return labels(dotted).u8(0); }
    Builder& pointer(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }
    // Type, class, TTL and data after an owner name already written.
    Builder& rest(std::uint16_t type, const Bytes& data, std::uint16_t cls = 0x8001,
                  std::uint32_t ttl = 120) {
        return u16(type).u16(cls).u32(ttl).u16(static_cast<std::uint16_t>(data.size())).raw(data);
    }
    Builder& record(std::string_view owner, std::uint16_t type, const Bytes& data, std::uint16_t cls = 0x8001,
                    std::uint32_t ttl = 120) {
        return name(owner).rest(type, data, cls, ttl);
    }
    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

inline Bytes name_data(std::string_view dotted) { return Builder().name(dotted).bytes(); }

inline Bytes srv_data(std::uint16_t port, std::string_view target, std::uint16_t priority = 0,
                      std::uint16_t weight = 0) {
    return Builder().u16(priority).u16(weight).u16(port).name(target).bytes();
}

inline Bytes txt_data(std::initializer_list<std::string_view> strings) {
    Builder b;
    for (auto s : strings) b.label(s);
    return b.bytes();
}

inline Bytes txt_data(const std::vector<std::string>& strings) {
    Builder b;
    for (const auto& s : strings) b.label(s);
    return b.bytes();
}

inline Bytes a_data(std::array<std::uint8_t, 4> a) { return Bytes(a.begin(), a.end()); }

struct Hub {
    std::string owner = "_quenoly._tcp.local";
    std::string instance = "hub._quenoly._tcp.local";
    std::string host = "hub.local";
    std::uint16_t port = 443;
    std::array<std::uint8_t, 4> address{192, 0, 2, 7};
    std::vector<std::string> txt{"did=QH-0001"};
};

// A service instance "<id>._quenoly._tcp.local" whose TXT is "did=<id>" and
// any more strings given.
inline Hub service(const std::string& id, std::string host, std::uint16_t port,
                   std::array<std::uint8_t, 4> address, std::vector<std::string> more_txt = {}) {
    Hub hub;
    hub.instance = id + "._quenoly._tcp.local";
    hub.host = std::move(host);
    hub.port = port;
    hub.address = address;
    hub.txt = {"did=" + id};
    hub.txt.insert(hub.txt.end(), more_txt.begin(), more_txt.end());
    return hub;
}

enum class Layout {
    additional,    // PTR answer, SRV, TXT and A as additional records
    answers,       // every record in the answer section
    known_answer,  // a query (QR clear) for the service with the records as known answers
};

inline Bytes announcement(const Hub& hub, Layout layout = Layout::additional) {
    Builder b;
    switch (layout) {
        case Layout::additional: b.header(0, 1, 0, 3); break;
        case Layout::answers: b.header(0, 4, 0, 0); break;
        case Layout::known_answer:
            b.u16(0).u16(0).u16(1).u16(1).u16(0).u16(3);
            b.name(hub.owner).u16(kPtr).u16(1);
            break;
    }
    b.record(hub.owner, kPtr, name_data(hub.instance), 1, 4500);
    b.record(hub.instance, kSrv, srv_data(hub.port, hub.host));
    b.record(hub.instance, kTxt, txt_data(hub.txt));
    b.record(hub.host, kA, a_data(hub.address));
    return b.bytes();
}

// One response for several services, ordered as a standard responder answers
// a query for the services of one host: every PTR an answer; then, as
// additional records, the last service's TXT first and its SRV last, the
// others' SRV and TXT between, and the A of each host once (the first hub's
// address for it).
inline Bytes joint_response(const std::vector<Hub>& hubs) {
    std::vector<const Hub*> hosts;
    for (const Hub& hub : hubs) {
        bool known = false;
        for (const Hub* h : hosts) known = known || h->host == hub.host;
        if (!known) hosts.push_back(&hub);
    }
    Builder b;
    b.header(0, static_cast<std::uint16_t>(hubs.size()), 0,
             static_cast<std::uint16_t>(2 * hubs.size() + hosts.size()));
    for (const Hub& hub : hubs) b.record(hub.owner, kPtr, name_data(hub.instance), 1, 4500);
    if (hubs.empty()) return b.bytes();
    const Hub& last = hubs.back();
    b.record(last.instance, kTxt, txt_data(last.txt));
    for (std::size_t i = 0; i + 1 < hubs.size(); ++i) {
        b.record(hubs[i].instance, kSrv, srv_data(hubs[i].port, hubs[i].host));
        b.record(hubs[i].instance, kTxt, txt_data(hubs[i].txt));
    }
    for (const Hub* h : hosts) b.record(h->host, kA, a_data(h->address));
    b.record(last.instance, kSrv, srv_data(last.port, last.host));
    return b.bytes();
}

}  // namespace testkit::mdns
