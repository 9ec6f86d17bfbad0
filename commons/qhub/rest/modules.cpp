// The module endpoints, the event list and the link telemetry.
#include "commons/qhub/rest/modules.hpp"

#include <utility>

namespace commons::qhub::rest {

using commons::tls::Method;

// Sends the requests that concern single modules, and reads the event list and the TCP telemetry.
// A module call puts the module's identifier into the URL as a path segment, in some cases
// followed by a fixed segment for the action, and reports only success or error. The two reads
// expect status 200 and pass the body to a reader for their type.
UiResult<std::vector<commons::events::Event>> get_events(const Client& client, WebUrl base,
                                                         TokenData tokens) {
    return read_reply<std::vector<commons::events::Event>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/events", .success = 200}),
        commons::events::read_events);
}

UiResult<void> module_set_properties(const Client& client, WebUrl base, TokenData tokens,
                                     const ModuleId& module, const ModuleProperties& properties) {
    // Request::from turns the caller's properties into the record that is serialised; the module
    // itself is named only in the path.
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/modules", module.to_url()},
                            json_body(bodies::module_set_properties::Request::from(properties))));
}

// Sends no body: the path alone says which module is meant.
UiResult<void> locate(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module) {
    return nothing(
        exchange(client, std::move(base), std::move(tokens), {Method::Post, "v1/locate", module.to_url()}));
}

UiResult<void> reboot_module(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Post, "v1/modules", module.to_url(), "reboot"}));
}

UiResult<void> write_register(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                              std::uint8_t index, std::int64_t value) {
    // Positional fields: "registers" is the segment after the module, 204 the main success status
    // and 200 the second one. Inserting a field into Endpoint before them would shift their
    // meaning.
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/modules", module.to_url(), "registers", 204, 200},
                            json_body(bodies::write_register::Request{index, value})));
}

UiResult<void> write_config(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                            std::uint8_t key, std::optional<std::int64_t> value) {
    // An empty optional is handed on as it is and not turned into 0, so clearing an entry and
    // writing 0 stay different requests.
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/modules", module.to_url(), "configs"},
                            json_body(bodies::write_config::Request{key, value})));
}

// A body the reader cannot take becomes an error, so the caller gets a whole Telemetry or none.
UiResult<Telemetry> get_telemetry(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<Telemetry>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/telemetry/tcp", .success = 200}),
        read_telemetry);
}

}  // namespace commons::qhub::rest
