// The DNS message format (RFC 1035, with the multicast meaning of the class
// bit from RFC 6762) as discovery speaks it: the one query it sends and the
// answers it reads. Pure functions over bytes; never trusts a length or a
// name pointer it has not checked against the message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commons/result/internal_error.hpp"
#include "desktop/mdns/record.hpp"

namespace qnly::mdns::listener {

inline constexpr std::string_view kServiceType = "_quenoly._tcp.local";
inline constexpr std::size_t kMaxQuery = 512;

// A standard query, id 0, no flags, one PTR question of class IN asking for a
// multicast answer; "query too large" above 512 bytes.
commons::error::Result<std::vector<std::uint8_t>> build_service_query(std::string_view name);

// A parse error for a malformed message; nothing for a query, or when no
// answer is owned by exactly "_quenoly._tcp.local"; else the records of the
// answer section, then those of the additional section.
// Names follow pointers only backwards and stay within 255 bytes.
commons::error::Result<std::optional<std::vector<record::Record>>> parse_datagram(
    std::span<const std::uint8_t> bytes);

}  // namespace qnly::mdns::listener
