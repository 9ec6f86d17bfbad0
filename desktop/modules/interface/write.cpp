// The registry's write lock is taken only after the hub has answered, and
// never across a request.
#include "desktop/modules/interface/write.hpp"

#include <utility>

#include "commons/logger/log.hpp"
#include "commons/modules/model/register_value.hpp"
#include "commons/qhub/rest/modules.hpp"
#include "commons/text/ipv4.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::modules::interface {

namespace {

namespace rest = commons::qhub::rest;
using descriptors::ValueFormat;
using qnly::session::hub_call;

}  // namespace

// Turns the typed text into the number that is sent. Only IPv4 has its own reading; every other
// format goes through the same ConfigValue parser. A bad address returns the address parser's own
// message, while other bad text gets the fixed kInvalidConfigValue.
UiResult<std::int64_t> config_number(ValueFormat format, std::string_view text) {
    if (format == ValueFormat::IPv4) {
        const auto ip = commons::text::parse_ipv4(text);
        if (!ip) return std::unexpected(Error::other(std::string(ip.error().text())));
        return commons::text::ipv4_number(*ip);
    }
    auto parsed = commons::modules::model::ConfigValue::try_from(text);
    if (!parsed) return std::unexpected(Error::other(std::string(kInvalidConfigValue)));
    return parsed->value;
}

// The value goes to the hub as given, without a check against the descriptor's range, and the
// registry is not updated here. The 8-bit index covers registers 0 to 255.
UiResult<void> modules_write_register(qnly::session::Session& session, const ModuleId& module,
                                      std::uint8_t index, std::int64_t value) {
    QLOG_INFO(LOG_TARGET, "modules_write_register - module: {}, register: {}, value: {}", module.as_str(),
              index, value);
    // Each command here makes a new call from the session and moves it into `send`, so a call
    // serves one request. If the session yields none, its error is returned and nothing is sent.
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return rest::send(std::move(*call), rest::write_register, module, index, value);
}

// The session is asked before the text is read, so when both are bad the caller gets the session's
// error. Text that does not parse ends the command before anything is sent.
UiResult<void> modules_write_config(qnly::session::Session& session, const ModuleId& module,
                                    ValueFormat format, std::uint8_t key, std::optional<std::string> value) {
    QLOG_INFO(LOG_TARGET, "modules_write_config - module: {}, key: {}, value: {}, format: {}",
              module.as_str(), key, value ? std::string_view(*value) : std::string_view("(none)"),
              descriptors::value_format_name(format));
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    std::optional<std::int64_t> number;
    // A missing value stays missing and is passed on as such, not as 0. An empty string is still a
    // value and has to get through `config_number`.
    if (value) {
        auto checked = config_number(format, *value);
        if (!checked) return std::unexpected(std::move(checked).error());
        number = *checked;
    }
    return rest::send(std::move(*call), rest::write_config, module, key, number);
}

// The hub comes first and the registry second, so a refused rename leaves the old name in the
// registry.
UiResult<void> modules_update_register_name(qnly::session::Session& session, const ModuleId& id,
                                            std::uint32_t register_index, std::string name) {
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // `name` is passed here without a move because the registry update below still needs it;
    // moving it now could store an empty name.
    auto sent = rest::send(std::move(*call), rest::module_set_properties, id,
                           commons::qhub::ModuleProperties::alias(register_index, name));
    if (!sent) return sent;
    service::MODULES_SERVICE->write_registry([&](state::ModuleRepository& registry) {
        registry.update_registry_name(id, register_index, std::move(name));
    });
    return {};
}

// Works in the same order as the register rename: the registry takes the label only once the hub
// has accepted it. The number returned on success is the constant kAccepted, not something read
// from the hub's answer.
UiResult<std::uint32_t> modules_update_label(qnly::session::Session& session, const ModuleId& id,
                                             std::string label) {
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    auto sent = rest::send(std::move(*call), rest::module_set_properties, id,
                           commons::qhub::ModuleProperties::label(label));
    // The error is wrapped again because the result types differ: this command returns a number,
    // so `sent` cannot be returned as it is.
    if (!sent) return std::unexpected(std::move(sent).error());
    service::MODULES_SERVICE->write_registry(
        [&](state::ModuleRepository& registry) { registry.set_label(id, std::move(label)); });
    return kAccepted;
}

UiResult<void> modules_reboot(qnly::session::Session& session, const ModuleId& module) {
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    return rest::send(std::move(*call), rest::reboot_module, module);
}

// Changes nothing in the registry; on success the content of the answer is dropped and kAccepted
// returned, as for a label.
UiResult<std::uint32_t> modules_locate(qnly::session::Session& session, const ModuleId& id) {
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    auto sent = rest::send(std::move(*call), rest::locate, id);
    if (!sent) return std::unexpected(std::move(sent).error());
    return kAccepted;
}

UiResult<commons::qhub::Telemetry> modules_get_cloud_telemetry(qnly::session::Session& session) {
    QLOG_DEBUG(LOG_TARGET, "modules:get_cloud_telemetry");
    auto call = hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // Telemetry or error goes straight back to the caller; nothing is stored, so each call asks
    // the hub again.
    return rest::send(std::move(*call), rest::get_telemetry);
}

}  // namespace qnly::modules::interface
