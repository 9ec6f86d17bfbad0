// Dotted-quad IPv4 addresses: exactly four decimal parts 0-255, no leading
// zeros (elsewhere "010" may be read as octal 8), no blanks, nothing around.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

namespace commons::text {

using Ipv4Octets = std::array<std::uint8_t, 4>;

struct Ipv4ParseError {
    // "invalid IPv4 address syntax"
    std::string_view text() const;
    friend bool operator==(const Ipv4ParseError&, const Ipv4ParseError&) = default;
};

std::expected<Ipv4Octets, Ipv4ParseError> parse_ipv4(std::string_view text);

// The address as one number, a.b.c.d read as a·2^24 + b·2^16 + c·2^8 + d.
constexpr std::uint32_t ipv4_number(const Ipv4Octets& ip) {
    return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) | ip[3];
}

}  // namespace commons::text
