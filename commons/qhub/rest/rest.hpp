// The hub's REST API, one operation per endpoint, all on one procedure: the
// endpoint path on a copy of the base URL (identifiers as one encoded segment
// each), credentials except for sign-in, the body, `send` with its one token
// refresh, exactly the endpoint's success status, the reply read whole.
// Operations block the calling thread; they keep no state and never retry.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/events/event.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/program/program.hpp"
#include "commons/logic_config/modes/operation_mode.hpp"
#include "commons/logic_config/schedules/schedule.hpp"
#include "commons/modules/model/module_id.hpp"
#include "commons/modules/timezones/timezone.hpp"
#include "commons/qhub/rest/bodies.hpp"
#include "commons/qhub/telemetry/telemetry.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tls_request.hpp"
#include "commons/tls/web_url.hpp"
#include "commons/users/bodies.hpp"
#include "commons/users/users.hpp"

namespace commons::qhub::rest {

using commons::error::Error;
template <class T>
using Outcome = std::expected<T, Error>;
using Client = std::shared_ptr<commons::tls::HttpsClient>;
using commons::modules::model::ModuleId;
using commons::tls::TokenData;
using commons::tls::WebUrl;

inline constexpr std::string_view LOG_TARGET = "commons::qhub::rest";
inline constexpr std::string_view QHUB_TX_ID_HEADER = "Qnly-Tx-Id";
inline constexpr std::string_view kNoTxIdHeader = "no QHUB_TX_ID_HEADER";
inline constexpr std::string_view kDecodeError = "error decoding response body";
inline constexpr std::string_view kReadError = "Error reading response data";
inline constexpr std::string_view kEmptySegment = "empty path segment";

// A reply with a status the endpoint does not accept: kind "problem" with the
// body's problem document (its own status, not the reply's), otherwise kind
// "other" "error decoding response body".
Error into_problem(const commons::tls::Response& response);

// ---- sign-in, tokens, events, logic ------------------------------------------

// POST "v1/auth", no credentials; a 401 is the problem error, never refreshed.
Outcome<bodies::auth::Resp> auth(const Client& client, WebUrl base, std::string_view username,
                                 std::string_view password);
// POST "v1/auth/gen"; the new refresh token.
Outcome<std::string> generate_token(const Client& client, WebUrl base, TokenData tokens,
                                    std::string_view user);
Outcome<std::vector<commons::events::Event>> get_events(const Client& client, WebUrl base, TokenData tokens);
// Logs what it read, every block configuration value shown as "***".
Outcome<commons::logic::block::LogicConfig> get_logic(const Client& client, WebUrl base, TokenData tokens);

// ---- modules -------------------------------------------------------------------

Outcome<void> module_set_properties(const Client& client, WebUrl base, TokenData tokens,
                                    const ModuleId& module, const ModuleProperties& properties);
Outcome<void> locate(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module);
Outcome<void> reboot_module(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module);
// The one endpoint with two success statuses: 200 and 204.
Outcome<void> write_register(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                             std::uint8_t index, std::int64_t value);
// No value clears the entry ("v": null).
Outcome<void> write_config(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                           std::uint8_t key, std::optional<std::int64_t> value);
Outcome<Telemetry> get_telemetry(const Client& client, WebUrl base, TokenData tokens);

// ---- the deployment transaction --------------------------------------------------

// The transaction id from the reply header "Qnly-Tx-Id".
Outcome<std::uint8_t> deploy_start(const Client& client, WebUrl base, TokenData tokens);
// The configuration's JSON text, sent unchanged as a text body.
Outcome<void> deploy_config(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                            std::string config_text);
Outcome<void> deploy_program(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                             const commons::logic::program::LogicProgram& program, std::string source);
Outcome<void> deploy_end(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction);

// ---- firmware on the hub -----------------------------------------------------------

Outcome<void> upload_firmware(const Client& client, WebUrl base, TokenData tokens,
                              std::span<const std::uint8_t> image);
Outcome<void> flash_firmware(const Client& client, WebUrl base, TokenData tokens);
Outcome<void> reboot(const Client& client, WebUrl base, TokenData tokens);

// ---- identity and access -------------------------------------------------------------

// The one value an `update_user` call changes.
struct UserDisplayName {
    std::string value;
};
struct UserPassword {
    std::string value;
};
struct UserFlags {
    std::uint32_t value = 0;
};
struct UserGroups {
    std::vector<std::uint32_t> value;  // the full list
};
using UserUpdate = std::variant<UserDisplayName, UserPassword, UserFlags, UserGroups>;

// A group's new name, or both of its policy lists (each sent even when empty).
struct GroupName {
    std::string value;
};
struct GroupPolicies {
    std::vector<commons::users::Policy> allow;
    std::vector<commons::users::Policy> deny;
};
using GroupUpdate = std::variant<GroupName, GroupPolicies>;

Outcome<std::vector<commons::users::User>> get_users(const Client& client, WebUrl base, TokenData tokens);
Outcome<void> add_user(const Client& client, WebUrl base, TokenData tokens, std::string user,
                       std::string display_name, std::string password);
Outcome<void> update_user(const Client& client, WebUrl base, TokenData tokens, std::string_view user,
                          UserUpdate change);
Outcome<void> delete_user(const Client& client, WebUrl base, TokenData tokens, std::string user);
Outcome<std::vector<commons::users::Group>> get_groups(const Client& client, WebUrl base, TokenData tokens);
// The new group's id.
Outcome<std::uint32_t> add_group(const Client& client, WebUrl base, TokenData tokens, std::string name);
Outcome<void> update_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group,
                           GroupUpdate change);
Outcome<void> delete_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group);
Outcome<std::vector<commons::users::Role>> get_roles(const Client& client, WebUrl base, TokenData tokens);
Outcome<std::vector<commons::users::Label>> get_labels(const Client& client, WebUrl base, TokenData tokens);
Outcome<void> add_label(const Client& client, WebUrl base, TokenData tokens, std::string label,
                        std::string description);
Outcome<void> update_label(const Client& client, WebUrl base, TokenData tokens, std::string_view label,
                           std::string description);
Outcome<void> delete_label(const Client& client, WebUrl base, TokenData tokens, std::string label);

// ---- operation modes, schedules, time zones ------------------------------------------

Outcome<std::vector<commons::logic_config::modes::OperationMode>> get_operation_modes(const Client& client,
                                                                                      WebUrl base,
                                                                                      TokenData tokens);
Outcome<void> add_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::string name);
Outcome<void> update_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode,
                                    std::string name);
Outcome<void> delete_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode);
Outcome<std::vector<commons::logic_config::schedules::Schedule>> get_schedules(const Client& client,
                                                                               WebUrl base, TokenData tokens);
Outcome<void> add_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t type,
                           std::string name, std::int32_t value);
// The whole schedule, entries included, is the body.
Outcome<void> update_schedule(const Client& client, WebUrl base, TokenData tokens,
                              const commons::logic_config::schedules::Schedule& schedule);
Outcome<void> delete_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t schedule);
Outcome<std::vector<commons::modules::timezones::Timezone>> get_timezones(const Client& client, WebUrl base,
                                                                          TokenData tokens);

}  // namespace commons::qhub::rest
