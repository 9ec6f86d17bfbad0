// The hub's modules: their properties, register and configuration writes,
// locating and rebooting one; the hub's event list and link telemetry.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "commons/events/event.hpp"
#include "commons/modules/model/module_id.hpp"
#include "commons/qhub/rest/bodies.hpp"
#include "commons/qhub/rest/exchange.hpp"
#include "commons/qhub/telemetry/telemetry.hpp"

namespace commons::qhub::rest {

using commons::modules::model::ModuleId;

UiResult<std::vector<commons::events::Event>> get_events(const Client& client, WebUrl base, TokenData tokens);
UiResult<void> module_set_properties(const Client& client, WebUrl base, TokenData tokens,
                                     const ModuleId& module, const ModuleProperties& properties);
UiResult<void> locate(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module);
UiResult<void> reboot_module(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module);
// The one endpoint with two success statuses: 200 and 204.
UiResult<void> write_register(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                              std::uint8_t index, std::int64_t value);
// No value clears the entry ("v": null).
UiResult<void> write_config(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                            std::uint8_t key, std::optional<std::int64_t> value);
UiResult<Telemetry> get_telemetry(const Client& client, WebUrl base, TokenData tokens);

}  // namespace commons::qhub::rest
