// The operation mode, schedule and time zone endpoints.
#include "commons/qhub/rest/modes_schedules.hpp"

#include <utility>

#include "commons/qhub/rest/bodies.hpp"

namespace commons::qhub::rest {

using commons::tls::Method;

// Lists, adds, changes and deletes operation modes and schedules, and lists time zones. Each call
// is one request with no state kept between calls: the HTTP method picks the action, while the
// path stays the same for a whole kind of resource. Lists go from exchange through read_reply into
// a reader for that type. Changes send a small JSON body that names the item by its number, and
// nothing() then reduces the reply to success or error.
UiResult<std::vector<commons::logic_config::modes::OperationMode>> get_operation_modes(const Client& client,
                                                                                       WebUrl base,
                                                                                       TokenData tokens) {
    return read_reply<std::vector<commons::logic_config::modes::OperationMode>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/modes", .success = 200}),
        commons::logic_config::modes::read_operation_modes);
}

// The reply body is dropped, so the caller does not learn what number the new mode got;
// get_operation_modes shows the list afterwards.
UiResult<void> add_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::string name) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {.method = Method::Put, .path = "v1/modes", .success = 201},
                            json_body(bodies::add_operation_mode::RequestData{std::move(name)})));
}

UiResult<void> update_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode,
                                     std::string name) {
    // The mode's number is in the body beside the new name, not in the path. No success status is
    // given, so the Endpoint default applies.
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/modes"},
                            json_body(bodies::update_operation_mode::RequestData{mode, std::move(name)})));
}

UiResult<void> delete_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/modes"},
                            json_body(bodies::delete_operation_mode::RequestData{mode})));
}

// An error from the exchange reaches the caller before the schedule reader sees any body.
UiResult<std::vector<commons::logic_config::schedules::Schedule>> get_schedules(const Client& client,
                                                                                WebUrl base,
                                                                                TokenData tokens) {
    return read_reply<std::vector<commons::logic_config::schedules::Schedule>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/schedules", .success = 200}),
        commons::logic_config::schedules::read_schedules);
}

// `type` and `value` go into the body as given, with no range check here. As with modes, the reply
// body is dropped and get_schedules shows the result.
UiResult<void> add_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t type,
                            std::string name, std::int32_t value) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {.method = Method::Put, .path = "v1/schedules", .success = 201},
                            json_body(bodies::add_schedule::RequestData{type, std::move(name), value})));
}

UiResult<void> update_schedule(const Client& client, WebUrl base, TokenData tokens,
                               const commons::logic_config::schedules::Schedule& schedule) {
    // The Schedule itself is the body, with no separate request record. Fields the caller left at
    // their defaults are therefore handed over for writing too, so start from a schedule got from
    // get_schedules and change that.
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/schedules"},
                            json_body(schedule)));
}

// Only the number is sent, so the caller needs no full Schedule to delete one.
UiResult<void> delete_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t schedule) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/schedules"},
                            json_body(bodies::delete_schedule::RequestData{schedule})));
}

// Read-only here: time zones have no add, change or delete call beside this one.
UiResult<std::vector<commons::modules::timezones::Timezone>> get_timezones(const Client& client, WebUrl base,
                                                                           TokenData tokens) {
    return read_reply<std::vector<commons::modules::timezones::Timezone>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/timezones", .success = 200}),
        commons::modules::timezones::read_timezones);
}

}  // namespace commons::qhub::rest
