// The identity of a block descriptor and the registry's key. Its UUID keys
// the programs deployed to the hub, so its derivation must never change.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commons/json/record.hpp"

namespace commons::descriptors::block {

using Uuid = std::array<std::uint8_t, 16>;

// Standard 36-character hyphenated lower-case form.
std::string uuid_text(const Uuid& uuid);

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

// {"provider", "name", "version"} in this order.
nlohmann::ordered_json to_json(const LogicBlockDescriptorId& id);

}  // namespace commons::descriptors::block
