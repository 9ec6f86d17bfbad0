// The identity of a block descriptor and the registry's key. Its UUID keys
// the programs deployed to the hub, so its derivation must never change.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commons/json/record.hpp"

namespace commons::descriptors::block {

using Uuid = std::array<std::uint8_t, 16>;

// Standard 36-character hyphenated lower-case form.
std::string uuid_text(const Uuid& uuid);

// 6ba7b810-9dad-11d1-80b4-00c04fd430c8, the DNS namespace of RFC 4122.
inline constexpr Uuid kDnsNamespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
// The name-based version-3 (MD5) UUID of `name` in `ns`.
Uuid uuid_v3(const Uuid& ns, std::string_view name);

struct LogicBlockDescriptorId {
    std::string provider;
    std::string name;
    std::uint32_t version = 0;

    // "{provider}:{name}:{version}"
    std::string display_text() const;
    // LogicBlockDescriptorId { provider: "demo", name: "counter", version: 2 }
    std::string debug_text() const;
    // Version 3 (MD5) in the DNS namespace over provider + name + version.
    Uuid uuid() const;

    static const commons::json::Record<LogicBlockDescriptorId>& json_record();

    friend bool operator==(const LogicBlockDescriptorId&, const LogicBlockDescriptorId&) = default;
    friend auto operator<=>(const LogicBlockDescriptorId&, const LogicBlockDescriptorId&) = default;
};

}  // namespace commons::descriptors::block
