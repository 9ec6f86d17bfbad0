// The resource records of a received multicast DNS message, with their data
// decoded for the types discovery reads. Holds no socket and parses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "desktop/mdns/ip_address.hpp"

namespace qnly::mdns::record {

// The text that stands in for the data of an SOA record.
inline constexpr std::string_view kSoaText = "SOA record handling is not implemented";

namespace kind {
struct A {
    Ipv4Address address;
    friend bool operator==(const A&, const A&) = default;
};
struct AAAA {
    Ipv6Address address;
    friend bool operator==(const AAAA&, const AAAA&) = default;
};
struct CNAME {
    std::string name;
    friend bool operator==(const CNAME&, const CNAME&) = default;
};
struct MX {
    std::uint16_t preference = 0;
    std::string exchange;
    friend bool operator==(const MX&, const MX&) = default;
};
struct NS {
    std::string name;
    friend bool operator==(const NS&, const NS&) = default;
};
struct SRV {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;
    friend bool operator==(const SRV&, const SRV&) = default;
};
struct TXT {
    std::vector<std::string> strings;  // each decoded as UTF-8, invalid sequences replaced
    friend bool operator==(const TXT&, const TXT&) = default;
};
struct PTR {
    std::string name;
    friend bool operator==(const PTR&, const PTR&) = default;
};
// Any other type; an SOA record carries the bytes of kSoaText.
struct Unimplemented {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Unimplemented&, const Unimplemented&) = default;
};
}  // namespace kind

using RecordKind = std::variant<kind::A, kind::AAAA, kind::CNAME, kind::MX, kind::NS, kind::SRV, kind::TXT,
                                kind::PTR, kind::Unimplemented>;

struct Record {
    std::string name;       // dotted, without a trailing dot
    std::uint16_t cls = 0;  // the cache-flush bit removed
    std::uint32_t ttl = 0;
    RecordKind kind;
    friend bool operator==(const Record&, const Record&) = default;
};

// Record { name: "a.local", class: 1, ttl: 120, kind: A(192.0.2.7) }
std::string debug_text(const Record& record);

}  // namespace qnly::mdns::record
