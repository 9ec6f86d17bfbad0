// Field tables of the identity records: lists are empty when absent, refused
// when null; the debug names are the fields' names, not the keys.
#include "commons/users/users.hpp"

namespace commons::users {

namespace json = commons::json;
using commons::error::Result;

// The table is a function-local static: it is built on the first call, once even when threads
// race, and later calls return the same object. Entries are written in the order listed, so moving
// one changes the JSON text. g alone has or_default; a user without i, n or f is refused.
const json::Record<User>& User::json_record() {
    static const auto record =
        json::Record<User>("User",
                           {
                               json::field("i", &User::username).debug_as("username"),
                               json::field("n", &User::display_name).debug_as("display_name"),
                               json::field("f", &User::flags).debug_as("flags"),
                               json::field("g", &User::groups).or_default().debug_as("groups"),
                           })
            .object_only();
    return record;
}

// labels may be missing but role may not: {"r":"Q"} is read and written back as {"r":"Q","l":[]}.
const json::Record<Policy>& Policy::json_record() {
    static const auto record =
        json::Record<Policy>("Policy",
                             {
                                 json::field("r", &Policy::role).debug_as("role"),
                                 json::field("l", &Policy::labels).or_default().debug_as("labels"),
                             })
            .object_only();
    return record;
}

// Elements of allow and deny go through Policy's table, so one policy without r refuses the whole
// group.
const json::Record<Group>& Group::json_record() {
    static const auto record =
        json::Record<Group>("Group",
                            {
                                json::field("i", &Group::id).debug_as("id"),
                                json::field("n", &Group::name).debug_as("name"),
                                json::field("a", &Group::allow).or_default().debug_as("allow"),
                                json::field("d", &Group::deny).or_default().debug_as("deny"),
                            })
            .object_only();
    return record;
}

// Only i is required: {"i":"admin"} comes back as {"i":"admin","r":[],"p":[]}.
const json::Record<Role>& Role::json_record() {
    static const auto record =
        json::Record<Role>("Role",
                           {
                               json::field("i", &Role::id).debug_as("id"),
                               json::field("r", &Role::roles).or_default().debug_as("roles"),
                               json::field("p", &Role::permissions).or_default().debug_as("permissions"),
                           })
            .object_only();
    return record;
}

// Here i is bound to name, not to an id as in Group and Role, and neither field has a default.
const json::Record<Label>& Label::json_record() {
    static const auto record =
        json::Record<Label>("Label",
                            {
                                json::field("i", &Label::name).debug_as("name"),
                                json::field("d", &Label::description).debug_as("description"),
                            })
            .object_only();
    return record;
}

// The element type picks the field table, so the four readers differ in nothing else. An element
// that fails turns the whole result into an error, and no partial list reaches the caller.
Result<std::vector<User>> read_users(std::string_view body) {
    return json::read_text<std::vector<User>>(body);
}
Result<std::vector<Group>> read_groups(std::string_view body) {
    return json::read_text<std::vector<Group>>(body);
}
Result<std::vector<Role>> read_roles(std::string_view body) {
    return json::read_text<std::vector<Role>>(body);
}
Result<std::vector<Label>> read_labels(std::string_view body) {
    return json::read_text<std::vector<Label>>(body);
}

// Applies the same table as read_groups, but to a parsed value, so its errors name the field
// without line and column.
Result<std::vector<Group>> groups_from(const json::Value& argument) {
    return json::read<std::vector<Group>>(argument);
}
Result<std::vector<Policy>> policies_from(const json::Value& argument) {
    return json::read<std::vector<Policy>>(argument);
}

// The writers keep the vector's order and its duplicates.
std::string write_users(const std::vector<User>& users) { return json::write_text(users); }
std::string write_groups(const std::vector<Group>& groups) { return json::write_text(groups); }
std::string write_roles(const std::vector<Role>& roles) { return json::write_text(roles); }
std::string write_labels(const std::vector<Label>& labels) { return json::write_text(labels); }

// Uses the debug_as names, so a group's key i appears as id.
std::string debug_text(const std::vector<Group>& groups) { return json::debug(groups); }
std::string debug_text(const std::vector<Policy>& policies) { return json::debug(policies); }

}  // namespace commons::users
