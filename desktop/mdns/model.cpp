/*
 * Turns the records of one message into hub results and writes hubs as JSON. from_records first
 * collects the instances that the service's PTR records name, then has each one pick its own
 * records; without such a PTR the whole message is read as one hub. Both ways end in
 * with_device_id, so a successful result has a "did=" string, which gives device_key something to
 * return. The JSON writers share to_value, so a single hub and a list have the same object form.
 */
#include "desktop/mdns/model.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "commons/json/record.hpp"
#include "commons/json/write.hpp"
#include "commons/logger/log.hpp"
#include "commons/text/ascii.hpp"
#include "desktop/mdns/dns_message.hpp"

namespace qnly::mdns::model {

namespace {
constexpr std::string_view kTarget = "qnly::mdns::model";
namespace kind = record::kind;
using commons::error::fail;
using commons::error::Result;
using commons::json::debug_quoted;

// RFC 6762 §16: names compare without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) { return commons::text::ascii_iequals(a, b); }

// The last check on both paths; the hub passes through unchanged if one string matches.
Result<QuenolyServerInfo> with_device_id(QuenolyServerInfo info) {
    for (const std::string& s : info.txt)
        if (s.starts_with("did=")) return info;
    return fail(std::string(kNoDeviceId));
}

// A message that names no instance: the whole of it is one hub.
QuenolyServerInfo last_of_each(std::span<const record::Record> records) {
    QuenolyServerInfo info;
    for (const record::Record& rec : records) {
        if (const auto* a = std::get_if<kind::A>(&rec.kind)) {
            info.address = a->address;
        } else if (const auto* srv = std::get_if<kind::SRV>(&rec.kind)) {
            info.host = srv->target;
            info.port = srv->port;
        } else if (const auto* txt = std::get_if<kind::TXT>(&rec.kind)) {
            info.txt = txt->strings;
        }
    }
    return info;
}

// Runs over the records twice because an A record may stand before the SRV that names its host.
// The pointers refer into records, and the strings are copied only into the final result.
Result<QuenolyServerInfo> one_instance(std::span<const record::Record> records, std::string_view instance,
                                       bool alone) {
    const kind::SRV* srv = nullptr;
    const kind::TXT* txt = nullptr;
    for (const record::Record& rec : records) {
        if (!same_name(rec.name, instance)) continue;
        if (const auto* s = std::get_if<kind::SRV>(&rec.kind)) srv = s;
        if (const auto* t = std::get_if<kind::TXT>(&rec.kind)) txt = t;
    }
    if (srv == nullptr) return fail(fmt::format("no SRV record for instance {}", debug_quoted(instance)));
    const kind::A* own = nullptr;
    const kind::A* last = nullptr;
    for (const record::Record& rec : records) {
        const auto* a = std::get_if<kind::A>(&rec.kind);
        if (a == nullptr) continue;
        // Kept regardless of owner, for the fallback below; own takes only A records that the SRV
        // target names.
        last = a;
        if (same_name(rec.name, srv->target)) own = a;
    }
    // How the hub's own responder names its A record is not known: alone in
    // its message, the hub keeps the last A when its target owns none.
    if (own == nullptr && alone) own = last;
    if (own == nullptr)
        return fail(fmt::format("no A record for host {} of instance {}", debug_quoted(srv->target),
                                debug_quoted(instance)));
    // A missing TXT is not reported separately: its empty list fails the device id check.
    return with_device_id(QuenolyServerInfo{srv->target, srv->port, own->address,
                                            txt != nullptr ? txt->strings : std::vector<std::string>{}});
}

}  // namespace

std::vector<Result<QuenolyServerInfo>> QuenolyServerInfo::from_records(
    std::span<const record::Record> records) {
    // Views into the records' own names, valid because the caller's span outlives the call.
    std::vector<std::string_view> instances;
    for (const record::Record& rec : records) {
        const auto* ptr = std::get_if<kind::PTR>(&rec.kind);
        if (ptr != nullptr && rec.name == listener::kServiceType) {
            // A repeated PTR must not count twice. It would give the hub two results, and the
            // count of two would also deny a lone hub the fallback to the last A.
            if (std::none_of(instances.begin(), instances.end(),
                             [&](std::string_view known) { return same_name(known, ptr->name); }))
                instances.push_back(ptr->name);
            continue;
        }
        if (!std::holds_alternative<kind::A>(rec.kind) && !std::holds_alternative<kind::SRV>(rec.kind) &&
            !std::holds_alternative<kind::TXT>(rec.kind))
            QLOG_DEBUG(kTarget, "Other {}", record::debug_text(rec));
    }
    std::vector<Result<QuenolyServerInfo>> out;
    // The result may still be an error, if the last TXT holds no device id.
    if (instances.empty()) {
        out.push_back(with_device_id(last_of_each(records)));
        return out;
    }
    out.reserve(instances.size());
    // With two instances in the message the last A may be the other hub's address, so the fallback
    // is allowed only for a single one.
    for (std::string_view instance : instances)
        out.push_back(one_instance(records, instance, instances.size() == 1));
    return out;
}

// The view points into this object's txt, so it must not be kept after the object changes or goes
// away.
std::optional<std::string_view> QuenolyServerInfo::device_key() const {
    for (const std::string& s : txt)
        if (s.starts_with("did")) return std::string_view(s);
    return std::nullopt;
}

// The one place that fixes the field names and their order for every JSON form of a hub.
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

// Builds one array and writes it in a single step, keeping the order of the span.
std::string to_json_text(std::span<const QuenolyServerInfo> servers) {
    std::vector<commons::json::Value> items;
    items.reserve(servers.size());
    for (const auto& s : servers) items.push_back(to_value(s));
    return commons::json::to_compact(commons::json::to_json(commons::json::Value::array(std::move(items))));
}

}  // namespace qnly::mdns::model
