// Field tables of the settings records: each reads, writes and shows its record.
#include "desktop/settings/env_info.hpp"

#include "desktop/settings/env_info_json.hpp"

namespace qnly::settings {

namespace json = commons::json;

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference. C++ runs the initialiser of a local static once, even when several threads arrive
// together. The other three tables follow the same pattern.
const json::Record<EnvInfoId>& EnvInfoId::json_record() {
    static const json::Record<EnvInfoId> record("EnvInfoId",
                                                {
                                                    json::field("qhub_id", &EnvInfoId::qhub_id),
                                                    json::field("username", &EnvInfoId::username),
                                                });
    return record;
}

// Tokens are written (the local settings seal them first) but never shown.
const json::Record<EnvInfo>& EnvInfo::json_record() {
    // A member missing from this table is neither written nor read back. A new member that holds a
    // credential needs the secret mark as well, since debug_text of an environment is logged.
    static const json::Record<EnvInfo> record(
        "EnvInfo", {
                       json::field("id", &EnvInfo::id),
                       json::field("alias", &EnvInfo::alias),
                       json::field("address", &EnvInfo::address),
                       json::field("access_token", &EnvInfo::access_token).null_when_absent().secret(),
                       json::field("refresh_token", &EnvInfo::refresh_token).secret(),
                   });
    return record;
}

const json::Record<HubServerInfo>& HubServerInfo::json_record() {
    static const json::Record<HubServerInfo> record("HubServerInfo",
                                                    {
                                                        json::field("address", &HubServerInfo::address),
                                                        json::field("alias", &HubServerInfo::alias),
                                                        json::field("user", &HubServerInfo::user),
                                                        json::field("id", &HubServerInfo::id),
                                                    });
    return record;
}

const json::Record<ExportItem>& ExportItem::json_record() {
    static const json::Record<ExportItem> record("ExportItem", {
                                                                   json::field("key", &ExportItem::key),
                                                                   json::field("value", &ExportItem::value),
                                                               });
    return record;
}

// Flattens the nested identity and leaves both tokens behind: an id of qhub_id "h" and username
// "u" becomes user "u" and id "h". The initialiser goes by position and all four members are
// strings, so reordering them in the struct would swap values without a compile error.
HubServerInfo HubServerInfo::from(const EnvInfo& env) {
    return HubServerInfo{env.address, env.alias, env.id.username, env.id.qhub_id.value};
}

// The enum is written by its name from the Variants list, so Dark becomes the JSON string "Dark".
// Renaming an entry there would make modes already stored unreadable to get_mode.
json::Json to_json(Appearance appearance) { return json::to_json(json::write(appearance)); }
json::Json to_json(const HubServerInfo& server) { return json::to_json(json::write(server)); }
json::Json to_json(const ExportItem& item) { return json::to_json(json::write(item)); }

std::string debug_text(const EnvInfoId& id) { return json::debug(id); }
std::string debug_text(const EnvInfo& env) { return json::debug(env); }
std::string debug_text(const std::vector<EnvInfo>& envs) { return json::debug(envs); }
std::string debug_text(const HubServerInfo& server) { return json::debug(server); }
std::string debug_text(const std::vector<HubServerInfo>& servers) { return json::debug(servers); }

}  // namespace qnly::settings
