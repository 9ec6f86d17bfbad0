// The common procedure behind every hub endpoint, and the endpoints on it.
#include "commons/qhub/rest/rest.hpp"

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/text/base64.hpp"
#include "commons/text/header.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::qhub::rest {

namespace json = commons::json;
using commons::tls::Method;
using commons::tls::Response;
using commons::tls::TlsRequest;

// Carries out the hub's REST calls: each public function describes its request as an Endpoint plus
// a Payload and leaves the rest to shared helpers. exchange builds the URL and hands it to
// send_built, which adds tokens, transaction id and body, sends, and checks the status. An
// unexpected status is turned into an Error by into_problem, from the problem document in the
// body, or as kDecodeError if that cannot be read. Accepted replies end in nothing, read_reply or
// read_record. No state is kept between calls, so a deployment's transaction id is carried by the
// caller.
Error into_problem(const Response& response) {
    auto problem = commons::qhub::problem::read_problem(response.body);
    if (!problem) return Error::other(std::string(kDecodeError));
    return commons::qhub::problem::into_error(*problem);
}

namespace {

// Configuration values may hold secrets (a signing key, a password): logs
// show the keys only.
constexpr std::string_view kMasked = "***";

// One endpoint: its method, its path or path prefix, the identifier that
// forms the next segment, a fixed segment after it, and what it accepts.
struct Endpoint {
    // The order of these fields matters: many callers fill them by position, as in {Method::Post,
    // "v1/modules", id, "reboot"}.
    Method method;
    std::string_view path;
    // Borrowed, like the other views here: the text must live until the request is built. The
    // callers that set it create the Endpoint inside the call expression, whose temporaries last
    // until the call has returned.
    std::optional<std::string_view> id = std::nullopt;
    // Looked at only when `id` is set; without an identifier a suffix has no effect.
    std::string_view suffix = {};
    // The default suits calls that answer without content. Calls that read a body name 200 and
    // calls that create something name 201.
    unsigned success = 204;
    unsigned also_success = 0;  // 0: none
};

// At most one of `json` and `text` is meant to be set; if both are, send_built sends the JSON and
// ignores the text. With neither, the request has no body. The transaction id is independent of
// both.
struct Payload {
    std::optional<std::string> json;  // serialised, sent as application/json
    std::optional<std::string> text;  // sent as it is, no content type
    // Presence decides, not the number: an id of 0 is still sent.
    std::optional<std::uint8_t> transaction;
};

// Leaves the transaction empty; deploy_program sets it afterwards on the returned Payload.
template <class T>
Payload json_body(const T& record) {
    return Payload{json::write_text(record), std::nullopt, std::nullopt};
}

// Step 1: the path replaces the base URL's; an identifier is pushed as one
// encoded segment after it and the URL is never parsed again, so "." and ".."
// cannot turn back into dot segments. An empty one would address another
// endpoint ("v1/iam/users/"), so it is refused before anything is sent.
Outcome<WebUrl> endpoint_url(WebUrl url, const Endpoint& endpoint) {
    // Has to come first, because it replaces the path and would wipe out segments pushed earlier.
    // With path "v1/modules", id "7" and suffix "registers" the result is v1/modules/7/registers.
    url.set_path(endpoint.path);
    if (endpoint.id) {
        if (endpoint.id->empty()) return std::unexpected(Error::other(std::string(kEmptySegment)));
        url.push_path_segment(*endpoint.id);
        if (!endpoint.suffix.empty()) url.push_path_segment(endpoint.suffix);
    }
    return url;
}

// Step 2: sends one request to a finished URL. From the endpoint it reads only the method and the
// accepted statuses; the path, id and suffix are already in `url`. The URL, tokens and payload are
// used up by the call. Local failures while adding tokens or JSON return before anything is sent.
Outcome<Response> send_built(const Client& client, WebUrl url, std::optional<TokenData> tokens,
                             const Endpoint& endpoint, Payload payload) {
    auto request = TlsRequest::new_with_client(client, endpoint.method, std::move(url));
    // Absent only for auth, the sign-in call; the other endpoints here pass tokens.
    if (tokens) {
        // Each with_ step consumes the request and gives back a new one, so the result must be
        // assigned to `request` before the next step.
        auto with = std::move(request).with_auth(std::move(*tokens));
        if (!with) return std::unexpected(Error(with.error()));
        request = std::move(*with);
    }
    // std::to_string promotes the 8-bit id to int, so 7 is written as the text "7" and not as the
    // character with code 7.
    if (payload.transaction)
        request = std::move(request).with_header(std::string(QHUB_TX_ID_HEADER),
                                                 std::to_string(*payload.transaction));
    // Tested before the text, which is why JSON wins when both are set.
    if (payload.json) {
        auto with = std::move(request).with_json_text(std::move(*payload.json));
        if (!with) return std::unexpected(Error(with.error()));
        request = std::move(*with);
    } else if (payload.text) {
        request = std::move(request).with_text(std::move(*payload.text));
    }
    auto response = std::move(request).send();
    // No reply was obtained, so there is no problem document to read and the send error itself is
    // passed on.
    if (!response) return std::unexpected(Error(response.error()));
    // A status counts as failure unless it is one the endpoint names, even within 2xx: with
    // success 204 and also_success 0, a reply of 200 goes to into_problem. With 204 and 200 named,
    // as in write_register, both pass and 201 does not.
    if (response->status != endpoint.success &&
        (endpoint.also_success == 0 || response->status != endpoint.also_success))
        return std::unexpected(into_problem(*response));
    return std::move(*response);
}

// Steps 1 and 2 in one call, the way nearly all endpoints go. deploy_config runs the two steps
// itself, because it logs the URL in between.
Outcome<Response> exchange(const Client& client, WebUrl base, std::optional<TokenData> tokens,
                           const Endpoint& endpoint, Payload payload = {}) {
    auto url = endpoint_url(std::move(base), endpoint);
    // An empty identifier ends the call here, before a request exists.
    if (!url) return std::unexpected(std::move(url).error());
    return send_built(client, std::move(*url), std::move(tokens), endpoint, std::move(payload));
}

// For calls whose reply matters only as success or failure: the status was already checked in
// send_built, so the body is dropped unread and an error passes through unchanged.
Outcome<void> nothing(Outcome<Response> response) {
    if (!response) return std::unexpected(std::move(response).error());
    return {};
}

// The reply read whole as one JSON value of the result type, nothing after
// it; any failure is `failure`.
template <class T, class Read>
Outcome<T> read_reply(Outcome<Response> response, Read read, std::string_view failure = kDecodeError) {
    // An error from the exchange keeps its own text; `failure` stands only for an accepted reply
    // whose body cannot be read.
    if (!response) return std::unexpected(std::move(response).error());
    // The reader sees a view into `response`, which is destroyed on return, so the value it builds
    // must own its data.
    auto value = read(std::string_view(response->body));
    // The reader's own error is discarded in favour of the fixed text.
    if (!value) return std::unexpected(Error::other(std::string(failure)));
    return std::move(*value);
}

// For result types that json::read_text can build directly, so the caller names the type and
// passes no reader. Errors behave as in read_reply.
template <class T>
Outcome<T> read_record(Outcome<Response> response, std::string_view failure = kDecodeError) {
    return read_reply<T>(
        std::move(response), [](std::string_view body) { return json::read_text<T>(body); }, failure);
}

// The configuration text with every block's configuration values masked;
// text that is no JSON is not shown at all.
std::string masked_config_text(std::string_view text) {
    // Parses a separate value and masks that; the text that is sent stays untouched.
    auto value = json::parse(text);
    // Shows the length alone, for example "(not JSON, 12 bytes)", since unparsed text cannot be
    // masked entry by entry.
    if (!value) return fmt::format("(not JSON, {} bytes)", text.size());
    if (value->kind() == json::Kind::Object) {
        for (auto& member : value->members()) {
            // The kind is tested before items() or members() is used, here and on the levels
            // below, so a member of another shape is skipped and not walked.
            if (member.key != "blocks" || member.value.kind() != json::Kind::Array) continue;
            for (auto& block : member.value.items()) {
                if (block.kind() != json::Kind::Object) continue;
                for (auto& field : block.members()) {
                    if (field.key != "config" || field.value.kind() != json::Kind::Object) continue;
                    // Replaces each value whole, whatever its kind:
                    // {"blocks":[{"config":{"pin":5}}]} is logged with "pin":"***". The keys and
                    // the block's other fields stay readable.
                    for (auto& entry : field.value.members())
                        entry.value = json::Value::from_string(std::string(kMasked));
                }
            }
        }
    }
    return json::compact(*value);
}

// The by-value parameter is what makes overwriting harmless: get_logic passes its result and still
// returns the real values. Taking a reference would put "***" into the caller's configuration.
std::string masked_debug(commons::logic::block::LogicConfig config) {
    for (auto& block : config.blocks)
        for (auto& [key, value] : block.config) value = kMasked;
    return json::debug(config);
}

}  // namespace

// ---- sign-in, tokens, events, logic ------------------------------------------

Outcome<bodies::auth::Resp> auth(const Client& client, WebUrl base, std::string_view username,
                                 std::string_view password) {
    // Copies both views into strings, so the body does not depend on the caller's buffers while it
    // is serialised.
    const bodies::auth::Request body{std::string(username), std::string(password)};
    // The empty token argument makes send_built skip the authorisation step. An unreadable reply
    // is reported as kReadError, not as the default kDecodeError.
    return read_record<bodies::auth::Resp>(
        exchange(client, std::move(base), std::nullopt,
                 {.method = Method::Post, .path = "v1/auth", .success = 200}, json_body(body)),
        kReadError);
}

// Signs the request with the caller's own tokens, while `user` in the body names the account the
// token is for.
Outcome<std::string> generate_token(const Client& client, WebUrl base, TokenData tokens,
                                    std::string_view user) {
    const bodies::generate_token::Request body{std::string(user)};
    auto resp = read_reply<bodies::generate_token::Resp>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Post, .path = "v1/auth/gen", .success = 200}, json_body(body)),
        bodies::generate_token::read_resp, kReadError);
    // Checked before the member is taken: on failure there is no reply to move from.
    if (!resp) return std::unexpected(std::move(resp).error());
    // Only the refresh token is handed on; the rest of the reply is dropped with `resp`.
    return std::move(resp->refresh_token);
}

// Lists like this one come with a reader of their own, so they go through read_reply and not
// read_record.
Outcome<std::vector<commons::events::Event>> get_events(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::events::Event>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/events", .success = 200}),
        commons::events::read_events);
}

Outcome<commons::logic::block::LogicConfig> get_logic(const Client& client, WebUrl base, TokenData tokens) {
    auto config = read_record<commons::logic::block::LogicConfig>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/config", .success = 200}));
    // Runs only when a configuration was read. The argument is a masked copy, so `config` returns
    // below with its real values.
    if (config) QLOG_DEBUG(LOG_TARGET, "{}", masked_debug(*config));
    return config;
}

// ---- modules -------------------------------------------------------------------

Outcome<void> module_set_properties(const Client& client, WebUrl base, TokenData tokens,
                                    const ModuleId& module, const ModuleProperties& properties) {
    // Request::from converts the properties to the record that is serialised. The module goes into
    // the path as one encoded segment, not into the body.
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/modules", module.to_url()},
                            json_body(bodies::module_set_properties::Request::from(properties))));
}

// Has a path of its own, v1/locate followed by the module, and needs neither suffix nor body.
Outcome<void> locate(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module) {
    return nothing(
        exchange(client, std::move(base), std::move(tokens), {Method::Post, "v1/locate", module.to_url()}));
}

// Reboots the one module named in the path; `reboot` further down addresses the hub itself.
Outcome<void> reboot_module(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Post, "v1/modules", module.to_url(), "reboot"}));
}

Outcome<void> write_register(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                             std::uint8_t index, std::int64_t value) {
    // By position: "registers" is the segment after the module, 204 the main success status, 200
    // the second. A field added to Endpoint before these would shift them, and the suffix has to
    // be given to reach the statuses.
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/modules", module.to_url(), "registers", 204, 200},
                            json_body(bodies::write_register::Request{index, value})));
}

Outcome<void> write_config(const Client& client, WebUrl base, TokenData tokens, const ModuleId& module,
                           std::uint8_t key, std::optional<std::int64_t> value) {
    // The optional is passed on as it is, so "no value" is not mistaken for writing 0.
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/modules", module.to_url(), "configs"},
                            json_body(bodies::write_config::Request{key, value})));
}

// Unlike the list calls, this returns a single Telemetry record, yet it still has its own reader
// and so uses read_reply.
Outcome<Telemetry> get_telemetry(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<Telemetry>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/telemetry/tcp", .success = 200}),
        read_telemetry);
}

// ---- the deployment transaction --------------------------------------------------

Outcome<std::uint8_t> deploy_start(const Client& client, WebUrl base, TokenData tokens) {
    // The default 204 is expected, a reply without a body, which is why the result has to come
    // from a header.
    auto response =
        exchange(client, std::move(base), std::move(tokens), {Method::Post, "v1/config/deploy/start"});
    if (!response) return std::unexpected(std::move(response).error());
    const auto header = response->headers.get(QHUB_TX_ID_HEADER);
    // A successful status without the header is still an error: the later deployment calls cannot
    // be made without an id.
    if (!header) return std::unexpected(Error::other(std::string(kNoTxIdHeader)));
    // A header value is raw bytes until checked, so it has to become text before it can be parsed.
    const auto text = commons::text::header_to_str(*header);
    if (!text) return std::unexpected(Error(text.error()));
    // The target type sets the range: the id is an 8-bit number, 0 to 255, the same type the other
    // deployment calls take.
    const auto id = commons::text::parse_int<std::uint8_t>(*text);
    if (!id) return std::unexpected(Error(id.error()));
    return *id;
}

Outcome<void> deploy_config(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                            std::string config_text) {
    // Named because it is used twice: its path for the URL here, its method and success status in
    // send_built.
    const Endpoint endpoint{Method::Post, "v1/config/deploy/blocks"};
    auto url = endpoint_url(std::move(base), endpoint);
    if (!url) return std::unexpected(std::move(url).error());
    // Both debug lines come before the send, since that moves the URL and config_text away. They
    // therefore record the attempt, not its outcome.
    QLOG_DEBUG(LOG_TARGET, "MCU update URL: {}, transaction ID: {}", url->to_string(), transaction);
    QLOG_DEBUG(LOG_TARGET, "CONFIG {}", masked_config_text(config_text));
    // Goes in the text slot, not the JSON one, so the caller's text is sent byte for byte and not
    // written anew.
    return nothing(send_built(client, std::move(*url), std::move(tokens), endpoint,
                              Payload{std::nullopt, std::move(config_text), transaction}));
}

Outcome<void> deploy_program(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                             const commons::logic::program::LogicProgram& program, std::string source) {
    // json_body leaves the transaction empty. Without the next line the request would go out with
    // no transaction header.
    Payload payload = json_body(bodies::deploy_program::Program{program, std::move(source)});
    payload.transaction = transaction;
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Put, "v1/config/deploy/program"}, std::move(payload)));
}

// Sends no body: the transaction header alone tells which deployment is meant. The id is the one
// deploy_start returned.
Outcome<void> deploy_end(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Post, "v1/config/deploy/end"},
                            Payload{std::nullopt, std::nullopt, transaction}));
}

// ---- firmware on the hub -----------------------------------------------------------

Outcome<void> upload_firmware(const Client& client, WebUrl base, TokenData tokens,
                              std::span<const std::uint8_t> image) {
    // Logs the size only, not the image.
    QLOG_DEBUG(LOG_TARGET, "uploading {} bytes", image.size());
    // JSON strings cannot carry arbitrary bytes, so the image is sent as base64, which takes 4
    // characters for each 3 bytes: 300 bytes become 400 characters. The whole encoded image is
    // held in memory beside the original.
    const bodies::upload_firmware::Firmware body{commons::text::base64_encode(image)};
    return nothing(
        exchange(client, std::move(base), std::move(tokens), {Method::Put, "fw/upload"}, json_body(body)));
}

// Carries no image, so uploading and flashing are two requests, and the caller must see
// upload_firmware succeed before calling this.
Outcome<void> flash_firmware(const Client& client, WebUrl base, TokenData tokens) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Post, "fw/flash"}));
}

// The path has no "v1" part and no identifier: it concerns the hub, not a module.
Outcome<void> reboot(const Client& client, WebUrl base, TokenData tokens) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Post, "reboot"}));
}

// ---- identity and access -------------------------------------------------------------

Outcome<std::vector<commons::users::User>> get_users(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::User>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/users", .success = 200}),
        commons::users::read_users);
}

// The three strings are taken by value and moved into the body, so a caller that is done with them
// can move them in without copies.
Outcome<void> add_user(const Client& client, WebUrl base, TokenData tokens, std::string user,
                       std::string display_name, std::string password) {
    const bodies::add_user::RequestData body{std::move(user), std::move(display_name), std::move(password)};
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {.method = Method::Put, .path = "v1/iam/users", .success = 201},
                            json_body(body)));
}

Outcome<void> update_user(const Client& client, WebUrl base, TokenData tokens, std::string_view user,
                          UserUpdate change) {
    // Starts with no change set; the visit below fills exactly one field. UserFlags{3}, for
    // instance, sets f to 3 and leaves n, p and g as they were constructed.
    bodies::update_user::RequestData body;
    std::visit(
        [&body](auto&& v) {
            using V = std::decay_t<decltype(v)>;
            // The last branch has no type test and takes whatever is left, today UserGroups. A
            // further alternative in UserUpdate needs its own branch before it, or it would end up
            // in g.
            if constexpr (std::is_same_v<V, UserDisplayName>)
                body.n = std::move(v.value);
            else if constexpr (std::is_same_v<V, UserPassword>)
                body.p = std::move(v.value);
            else if constexpr (std::is_same_v<V, UserFlags>)
                body.f = v.value;
            else
                body.g = std::move(v.value);
        },
        std::move(change));
    // `user` becomes a path segment, so an empty name is refused by endpoint_url with
    // kEmptySegment and nothing is sent.
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/iam/users", user},
                            json_body(body)));
}

// The name goes into the JSON body and the path stays v1/iam/users, so the empty-segment check
// that guards update_user plays no part here.
Outcome<void> delete_user(const Client& client, WebUrl base, TokenData tokens, std::string user) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/iam/users"},
                            json_body(bodies::delete_user::RequestData{std::move(user)})));
}

Outcome<std::vector<commons::users::Group>> get_groups(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::Group>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/groups", .success = 200}),
        commons::users::read_groups);
}

// The one call creating something that also reads the reply, because the new group's id is in it;
// the other add calls drop the body.
Outcome<std::uint32_t> add_group(const Client& client, WebUrl base, TokenData tokens, std::string name) {
    // The one path with a final "/": the hub routes it so.
    auto reply = read_reply<bodies::add_group::GroupResponse>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Put, .path = "v1/iam/groups/", .success = 201},
                 json_body(bodies::add_group::RequestData{std::move(name)})),
        bodies::add_group::read_response);
    // The id can be read only from a decoded reply. If the group was created but the reply was
    // unreadable, the caller gets an error and no id.
    if (!reply) return std::unexpected(std::move(reply).error());
    return reply->i;
}

Outcome<void> update_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group,
                           GroupUpdate change) {
    bodies::update_group::RequestData body;
    // Set for both kinds of change, since the group is named in the body and not in the path.
    body.i = group;
    // With two alternatives, not being a GroupName means being a GroupPolicies, so the std::get
    // below matches. A third alternative would make it throw std::bad_variant_access.
    if (auto* name = std::get_if<GroupName>(&change)) {
        body.n = std::move(name->value);
    } else {
        auto& policies = std::get<GroupPolicies>(change);
        // Both lists are assigned together, even when empty, so an empty list replaces the old one
        // and does not mean "unchanged".
        body.a = std::move(policies.allow);
        body.d = std::move(policies.deny);
    }
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/iam/groups"},
                            json_body(body)));
}

// Takes the id from add_group or get_groups; the group's name plays no part.
Outcome<void> delete_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/iam/groups"},
                            json_body(bodies::delete_group::RequestData{group})));
}

Outcome<std::vector<commons::users::Role>> get_roles(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::Role>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/roles", .success = 200}),
        commons::users::read_roles);
}

Outcome<std::vector<commons::users::Label>> get_labels(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::Label>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/labels", .success = 200}),
        commons::users::read_labels);
}

// Sends label and description together in the body; a success is reported only for status 201.
Outcome<void> add_label(const Client& client, WebUrl base, TokenData tokens, std::string label,
                        std::string description) {
    return nothing(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Put, .path = "v1/iam/labels", .success = 201},
                 json_body(bodies::add_label::RequestData{std::move(label), std::move(description)})));
}

// The label picks the resource through the path and the body holds the new description alone, so a
// label cannot be renamed with this call. As in update_user, an empty label is refused before
// sending.
Outcome<void> update_label(const Client& client, WebUrl base, TokenData tokens, std::string_view label,
                           std::string description) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/iam/labels", label},
                            json_body(bodies::update_label::RequestData{std::move(description)})));
}

// Here the label travels in the body, unlike in update_label.
Outcome<void> delete_label(const Client& client, WebUrl base, TokenData tokens, std::string label) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/iam/labels"},
                            json_body(bodies::delete_label::RequestData{std::move(label)})));
}

// ---- operation modes, schedules, time zones ------------------------------------------

Outcome<std::vector<commons::logic_config::modes::OperationMode>> get_operation_modes(const Client& client,
                                                                                      WebUrl base,
                                                                                      TokenData tokens) {
    return read_reply<std::vector<commons::logic_config::modes::OperationMode>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/modes", .success = 200}),
        commons::logic_config::modes::read_operation_modes);
}

// The reply body is not read, so the new mode's number has to be looked up with
// get_operation_modes.
Outcome<void> add_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::string name) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {.method = Method::Put, .path = "v1/modes", .success = 201},
                            json_body(bodies::add_operation_mode::RequestData{std::move(name)})));
}

// `mode` selects the entry and is sent in the body beside the new name; the path is the same for
// all modes.
Outcome<void> update_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode,
                                    std::string name) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/modes"},
                            json_body(bodies::update_operation_mode::RequestData{mode, std::move(name)})));
}

Outcome<void> delete_operation_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t mode) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/modes"},
                            json_body(bodies::delete_operation_mode::RequestData{mode})));
}

Outcome<std::vector<commons::logic_config::schedules::Schedule>> get_schedules(const Client& client,
                                                                               WebUrl base,
                                                                               TokenData tokens) {
    return read_reply<std::vector<commons::logic_config::schedules::Schedule>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/schedules", .success = 200}),
        commons::logic_config::schedules::read_schedules);
}

// `type` and `value` are passed on unchecked; whether they fit together is left to the hub, whose
// refusal comes back through into_problem.
Outcome<void> add_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t type,
                           std::string name, std::int32_t value) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {.method = Method::Put, .path = "v1/schedules", .success = 201},
                            json_body(bodies::add_schedule::RequestData{type, std::move(name), value})));
}

Outcome<void> update_schedule(const Client& client, WebUrl base, TokenData tokens,
                              const commons::logic_config::schedules::Schedule& schedule) {
    // Serialises the caller's record directly, with no request type in between. What the caller
    // left at defaults is written as well, so change a schedule obtained from get_schedules and do
    // not build a partial one.
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/schedules"},
                            json_body(schedule)));
}

// Needs the number only, in the body, while update_schedule takes the number from inside the
// record.
Outcome<void> delete_schedule(const Client& client, WebUrl base, TokenData tokens, std::uint8_t schedule) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/schedules"},
                            json_body(bodies::delete_schedule::RequestData{schedule})));
}

// Time zones can only be listed here. A reply the reader cannot take gives an error, not an empty
// list.
Outcome<std::vector<commons::modules::timezones::Timezone>> get_timezones(const Client& client, WebUrl base,
                                                                          TokenData tokens) {
    return read_reply<std::vector<commons::modules::timezones::Timezone>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/timezones", .success = 200}),
        commons::modules::timezones::read_timezones);
}

}  // namespace commons::qhub::rest
