#include "desktop/mdns/model.hpp"

#include <variant>

#include "commons/json/write.hpp"
#include "commons/logger/log.hpp"

namespace qnly::mdns::model {

namespace {
constexpr std::string_view kTarget = "qnly::mdns::model";
namespace kind = record::kind;
}  // namespace

commons::error::Result<QuenolyServerInfo> QuenolyServerInfo::from_records(
    std::span<const record::Record> records) {
    QuenolyServerInfo info;
    for (const record::Record& rec : records) {
        if (const auto* a = std::get_if<kind::A>(&rec.kind)) {
            info.address = a->address;
        } else if (const auto* srv = std::get_if<kind::SRV>(&rec.kind)) {
            info.host = srv->target;
            info.port = srv->port;
        } else if (const auto* txt = std::get_if<kind::TXT>(&rec.kind)) {
            info.txt = txt->strings;
        } else {
            QLOG_DEBUG(kTarget, "Other {}", record::debug_text(rec));
        }
    }
    for (const std::string& s : info.txt)
        if (s.starts_with("did=")) return info;
    return commons::error::fail(std::string(kNoDeviceId));
}

std::optional<std::string_view> QuenolyServerInfo::device_key() const {
    for (const std::string& s : txt)
        if (s.starts_with("did")) return std::string_view(s);
    return std::nullopt;
}

commons::json::Value to_value(const QuenolyServerInfo& server) {
    using commons::json::Value;
    std::vector<Value> txt;
    txt.reserve(server.txt.size());
    for (const std::string& s : server.txt) txt.push_back(Value::from_string(s));
    return Value::object({
        {"host", Value::from_string(server.host), {}},
        {"port", Value::from_u64(server.port), {}},
        {"address", Value::from_string(server.address.to_string()), {}},
        {"txt", Value::array(std::move(txt)), {}},
    });
}

std::string to_json_text(const QuenolyServerInfo& server) {
    return commons::json::to_compact(commons::json::to_json(to_value(server)));
}

std::string to_json_text(std::span<const QuenolyServerInfo> servers) {
    std::vector<commons::json::Value> items;
    items.reserve(servers.size());
    for (const auto& s : servers) items.push_back(to_value(s));
    return commons::json::to_compact(commons::json::to_json(commons::json::Value::array(std::move(items))));
}

}  // namespace qnly::mdns::model
