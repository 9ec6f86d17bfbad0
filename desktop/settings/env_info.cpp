// Field tables, writers and debug texts of the settings records.
#include "desktop/settings/env_info.hpp"

#include <fmt/format.h>

#include "desktop/settings/env_info_json.hpp"

namespace qnly::settings {

namespace json = commons::json;

std::string_view appearance_name(Appearance appearance) { return json::variant_name(appearance); }

const json::Record<EnvInfoId>& EnvInfoId::json_record() {
    static const json::Record<EnvInfoId> record("EnvInfoId", {
                                                                 json::field("qhub_id", &EnvInfoId::qhub_id),
                                                                 json::field("username", &EnvInfoId::username),
                                                             });
    return record;
}

const json::Record<EnvInfo>& EnvInfo::json_record() {
    static const json::Record<EnvInfo> record("EnvInfo", {
                                                             json::field("id", &EnvInfo::id),
                                                             json::field("alias", &EnvInfo::alias),
                                                             json::field("address", &EnvInfo::address),
                                                             json::field("access_token", &EnvInfo::access_token),
                                                             json::field("refresh_token", &EnvInfo::refresh_token),
                                                         });
    return record;
}

const json::Record<HubServerInfo>& HubServerInfo::json_record() {
    static const json::Record<HubServerInfo> record("HubServerInfo", {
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

HubServerInfo HubServerInfo::from(const EnvInfo& env) {
    return HubServerInfo{env.address, env.alias, env.id.username, env.id.qhub_id.value};
}

json::Json to_json(Appearance appearance) { return json::Json(std::string(appearance_name(appearance))); }

json::Json to_json(const EnvInfoId& id) {
    json::Json out = json::Json::object();
    out["qhub_id"] = id.qhub_id.value;
    out["username"] = id.username;
    return out;
}

json::Json to_json(const HubServerInfo& server) {
    json::Json out = json::Json::object();
    out["address"] = server.address;
    out["alias"] = server.alias;
    out["user"] = server.user;
    out["id"] = server.id;
    return out;
}

json::Json to_json(const ExportItem& item) {
    json::Json out = json::Json::object();
    out["key"] = item.key;
    out["value"] = item.value;
    return out;
}

namespace {
template <class T>
std::string list_text(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_text(items[i]);
    }
    return out + "]";
}
}  // namespace

std::string debug_text(const EnvInfoId& id) {
    return fmt::format("EnvInfoId {{ qhub_id: {:?}, username: {:?} }}", id.qhub_id.value, id.username);
}

std::string debug_text(const EnvInfo& env) {
    return fmt::format("EnvInfo {{ id: {}, alias: {:?}, address: {:?} }}", debug_text(env.id), env.alias, env.address);
}

std::string debug_text(const std::vector<EnvInfo>& envs) { return list_text(envs); }

std::string debug_text(const HubServerInfo& server) {
    return fmt::format("HubServerInfo {{ address: {:?}, alias: {:?}, user: {:?}, id: {:?} }}", server.address,
                       server.alias, server.user, server.id);
}

std::string debug_text(const std::vector<HubServerInfo>& servers) { return list_text(servers); }

}  // namespace qnly::settings
