// The server record of one discovered hub, built from the records of one
// answer. Every stored record carries a "did=" text: the hub's device id.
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
    std::string host;              // the last SRV target; empty without one
    std::uint16_t port = 0;        // the last SRV port; 0 without one
    Ipv4Address address;           // the last A record; 0.0.0.0 without one
    std::vector<std::string> txt;  // the last TXT record's strings

    // The last A, SRV and TXT win; other kinds are only logged (Debug, "Other
    // {record}"). Fails with "no device id in TXT" unless a string begins with "did=".
    static commons::error::Result<QuenolyServerInfo> from_records(std::span<const record::Record> records);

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
