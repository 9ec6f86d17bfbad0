// The server record of one discovered hub, built from the records of one
// answer; an answer may list several hubs. Every stored record carries a
// "did=" text: the hub's device id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/value.hpp"
#include "commons/result/internal_error.hpp"
#include "desktop/mdns/ip_address.hpp"
#include "desktop/mdns/record.hpp"

namespace qnly::mdns::model {

inline constexpr std::string_view kNoDeviceId = "no device id in TXT";

struct QuenolyServerInfo {
    std::string host;              // its SRV record's target
    std::uint16_t port = 0;        // its SRV record's port
    Ipv4Address address;           // the A record of that target
    std::vector<std::string> txt;  // its TXT record's strings

    // One result per service instance, in the order the message's PTR records
    // of the service type name them: its SRV and TXT are the records that
    // instance owns (the last of each), its address the A record that the SRV
    // target owns. Owner names compare without regard to ASCII case; records
    // of other owners are never taken. An instance without an SRV or an A is
    // an error that says which; "no device id in TXT" unless a string begins
    // with "did=". Alone in its message, an instance whose target owns no A
    // record takes the message's last A. A message without such a PTR is one
    // hub: the last A, SRV and TXT whatever their owners, host empty, port 0
    // and address 0.0.0.0 when missing. Other kinds are only logged (Debug,
    // "Other {record}").
    static std::vector<commons::error::Result<QuenolyServerInfo>> from_records(
        std::span<const record::Record> records);

    // The first text of at least 3 bytes beginning with "did": what tells two hubs apart.
    std::optional<std::string_view> device_key() const;

    friend bool operator==(const QuenolyServerInfo&, const QuenolyServerInfo&) = default;
};

// {"host": "...", "port": n, "address": "a.b.c.d", "txt": [...]}, in that order.
commons::json::Value to_value(const QuenolyServerInfo& server);
// The same object as compact text; invalid UTF-8 would be replaced, never thrown on.
std::string to_json_text(const QuenolyServerInfo& server);
std::string to_json_text(std::span<const QuenolyServerInfo> servers);

}  // namespace qnly::mdns::model
