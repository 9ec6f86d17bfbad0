// The module write commands: each sends one request to the connected hub
// (again only after a token refresh) and changes nothing locally, except the
// two property commands, which copy an accepted label or register name into
// the registry. None of them raises an event: the hub's own updates do.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commons/error/error.hpp"
#include "commons/modules/model/module_id.hpp"
#include "commons/qhub/telemetry/telemetry.hpp"
#include "desktop/modules/descriptors/value_format.hpp"
#include "desktop/session/session.hpp"

namespace qnly::modules::interface {

using commons::error::Error;
using commons::error::UiResult;
using commons::modules::model::ModuleId;

inline constexpr std::string_view LOG_TARGET = "qnly::modules::interface";
inline constexpr std::string_view kInvalidConfigValue = "invalid config value";
// What the page takes as "the hub accepted it" after a label change or a locate.
inline constexpr std::uint32_t kAccepted = 200;

// Accepted on 200 and on 204.
UiResult<void> modules_write_register(qnly::session::Session& session, const ModuleId& module,
                                      std::uint8_t index, std::int64_t value);
// No value clears the entry. The text is checked against the format before
// anything is sent; the format itself never reaches the hub.
UiResult<void> modules_write_config(qnly::session::Session& session, const ModuleId& module,
                                    descriptors::ValueFormat format, std::uint8_t key,
                                    std::optional<std::string> value);
UiResult<void> modules_update_register_name(qnly::session::Session& session, const ModuleId& id,
                                            std::uint32_t register_index, std::string name);
UiResult<std::uint32_t> modules_update_label(qnly::session::Session& session, const ModuleId& id,
                                             std::string label);
UiResult<void> modules_reboot(qnly::session::Session& session, const ModuleId& module);
UiResult<std::uint32_t> modules_locate(qnly::session::Session& session, const ModuleId& id);
UiResult<commons::qhub::Telemetry> modules_get_cloud_telemetry(qnly::session::Session& session);

// The number a configuration text stands for under its format: a dotted quad
// as a·2^24 + b·2^16 + c·2^8 + d for IPv4, a signed decimal integer otherwise.
UiResult<std::int64_t> config_number(descriptors::ValueFormat format, std::string_view text);

}  // namespace qnly::modules::interface
