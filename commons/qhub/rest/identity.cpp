// The identity and access endpoints.
#include "commons/qhub/rest/identity.hpp"

#include <utility>

#include "commons/users/bodies.hpp"

namespace commons::qhub::rest {

using commons::tls::Method;

// A list comes back in the body, so 200 replaces the default 204. If read_users fails, its own
// error is dropped and the caller sees the general decode message.
UiResult<std::vector<commons::users::User>> get_users(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::User>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/users", .success = 200}),
        commons::users::read_users);
}

// The three texts are moved into the body by position, so their order must match the members of
// RequestData. Only 201 counts as success.
UiResult<void> add_user(const Client& client, WebUrl base, TokenData tokens, std::string user,
                        std::string display_name, std::string password) {
    const bodies::add_user::RequestData body{std::move(user), std::move(display_name), std::move(password)};
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {.method = Method::Put, .path = "v1/iam/users", .success = 201},
                            json_body(body)));
}

// The user goes into the path as one encoded segment and the change into the body. An empty user
// is refused by endpoint_url before anything is sent.
UiResult<void> update_user(const Client& client, WebUrl base, TokenData tokens, std::string_view user,
                           UserUpdate change) {
    bodies::update_user::RequestData body;
    // The variant is passed as an rvalue so that the texts can be moved out of it. One visit fills
    // one member of the body; the others keep their initial state.
    std::visit(
        [&body](auto&& v) {
            using V = std::decay_t<decltype(v)>;
            // The branch is chosen at compile time. A new alternative would fall into the last
            // branch and, if its value converts, be stored in g, so it needs a test of its own
            // here.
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
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/iam/users", user},
                            json_body(body)));
}

// Here the user travels in the body, not in the path, so the empty-segment check of endpoint_url
// does not apply.
UiResult<void> delete_user(const Client& client, WebUrl base, TokenData tokens, std::string user) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/iam/users"},
                            json_body(bodies::delete_user::RequestData{std::move(user)})));
}

UiResult<std::vector<commons::users::Group>> get_groups(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::Group>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/groups", .success = 200}),
        commons::users::read_groups);
}

UiResult<std::uint32_t> add_group(const Client& client, WebUrl base, TokenData tokens, std::string name) {
    // The one path with a final "/": the hub routes it so.
    auto reply = read_reply<bodies::add_group::GroupResponse>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Put, .path = "v1/iam/groups/", .success = 201},
                 json_body(bodies::add_group::RequestData{std::move(name)})),
        bodies::add_group::read_response);
    // A refused status and an unreadable reply both end here with their error; only after this
    // test may the reply be dereferenced.
    if (!reply) return std::unexpected(std::move(reply).error());
    return reply->i;
}

// The group number goes into the body, so the path stays the same for every group. For group 7 and
// the name "ops", i is 7 and n is "ops", while a and d are left untouched.
UiResult<void> update_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group,
                            GroupUpdate change) {
    bodies::update_group::RequestData body;
    body.i = group;
    if (auto* name = std::get_if<GroupName>(&change)) {
        body.n = std::move(name->value);
    } else {
        // Allow and deny travel together, so one policy change sets both lists. The reference lets
        // them be moved out of the by-value argument. A third alternative in GroupUpdate would
        // make std::get throw.
        auto& policies = std::get<GroupPolicies>(change);
        body.a = std::move(policies.allow);
        body.d = std::move(policies.deny);
    }
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Patch, "v1/iam/groups"},
                            json_body(body)));
}

UiResult<void> delete_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/iam/groups"},
                            json_body(bodies::delete_group::RequestData{group})));
}

// Roles are only read here. The reply must be a 200 whose body read_roles accepts whole; otherwise
// the caller gets an error and no partial list.
UiResult<std::vector<commons::users::Role>> get_roles(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::Role>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/roles", .success = 200}),
        commons::users::read_roles);
}

UiResult<std::vector<commons::users::Label>> get_labels(const Client& client, WebUrl base, TokenData tokens) {
    return read_reply<std::vector<commons::users::Label>>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/iam/labels", .success = 200}),
        commons::users::read_labels);
}

// The new label is named in the body, and 201 is the one accepted status.
UiResult<void> add_label(const Client& client, WebUrl base, TokenData tokens, std::string label,
                         std::string description) {
    return nothing(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Put, .path = "v1/iam/labels", .success = 201},
                 json_body(bodies::add_label::RequestData{std::move(label), std::move(description)})));
}

// The label to change is named in the path, so only the description is in the body and an empty
// label is refused locally. The view must stay valid until the call returns.
UiResult<void> update_label(const Client& client, WebUrl base, TokenData tokens, std::string_view label,
                            std::string description) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Patch, "v1/iam/labels", label},
                            json_body(bodies::update_label::RequestData{std::move(description)})));
}

// Deletion names the label in the body, unlike update_label, and expects the default 204.
UiResult<void> delete_label(const Client& client, WebUrl base, TokenData tokens, std::string label) {
    return nothing(exchange(client, std::move(base), std::move(tokens), {Method::Delete, "v1/iam/labels"},
                            json_body(bodies::delete_label::RequestData{std::move(label)})));
}

}  // namespace commons::qhub::rest
