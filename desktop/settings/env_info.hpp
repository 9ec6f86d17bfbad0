// The records of the local settings: the colour scheme, the saved hub
// environments and what the UI sees of them, and one row of a store export.
// Debug texts of environments never carry a token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/modules/model/module_id.hpp"

namespace commons::json {
template <class T>
class Record;
}

namespace qnly::settings {

enum class Appearance { Light, Dark, System };

// The identity of a saved environment; equal when both texts are equal byte for byte.
struct EnvInfoId {
    commons::modules::model::ModuleId qhub_id;
    std::string username;

    friend bool operator==(const EnvInfoId&, const EnvInfoId&) = default;
    static const commons::json::Record<EnvInfoId>& json_record();
};

struct EnvInfo {
    EnvInfoId id;
    std::string alias;
    std::string address;  // "cloud" when reached through the cloud relay
    std::optional<std::string> access_token;
    std::string refresh_token;

    friend bool operator==(const EnvInfo&, const EnvInfo&) = default;
    static const commons::json::Record<EnvInfo>& json_record();
};

// A saved environment as the UI sees it: never any token.
struct HubServerInfo {
    std::string address;
    std::string alias;
    std::string user;
    std::string id;

    static HubServerInfo from(const EnvInfo& env);
    friend bool operator==(const HubServerInfo&, const HubServerInfo&) = default;
    static const commons::json::Record<HubServerInfo>& json_record();
};

struct ExportItem {
    std::string key;
    std::string value;

    friend bool operator==(const ExportItem&, const ExportItem&) = default;
    static const commons::json::Record<ExportItem>& json_record();
};

// EnvInfoId { qhub_id: "h", username: "u" }
std::string debug_text(const EnvInfoId& id);
// EnvInfo { id: ..., alias: "a", address: "b" }: identity, alias and address only.
std::string debug_text(const EnvInfo& env);
std::string debug_text(const std::vector<EnvInfo>& envs);
// HubServerInfo { address: "b", alias: "a", user: "u", id: "h" }
std::string debug_text(const HubServerInfo& server);
std::string debug_text(const std::vector<HubServerInfo>& servers);

}  // namespace qnly::settings
