// Identity and access on the hub: users, groups, roles and labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/qhub/rest/exchange.hpp"
#include "commons/users/users.hpp"

namespace commons::qhub::rest {

// The one value an `update_user` call changes.
struct UserDisplayName {
    std::string value;
};
// Kept as a type of its own although it also holds one string: in UserUpdate the type alone tells
// a new password from a new display name.
struct UserPassword {
    std::string value;
};
// Starts at 0, and holding this alternative is itself the request to change the flags, so a
// default-constructed UserFlags asks for 0 and does not mean "unchanged".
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
// Both lists sit in one alternative, so neither can be changed alone: a caller editing `allow`
// fills `deny` with its current entries too.
struct GroupPolicies {
    std::vector<commons::users::Policy> allow;
    std::vector<commons::users::Policy> deny;
};
using GroupUpdate = std::variant<GroupName, GroupPolicies>;

UiResult<std::vector<commons::users::User>> get_users(const Client& client, WebUrl base, TokenData tokens);
UiResult<void> add_user(const Client& client, WebUrl base, TokenData tokens, std::string user,
                        std::string display_name, std::string password);
// One call carries one alternative, so changing a user's display name and flags takes two calls,
// and the second can fail after the first succeeded. `user` is a view and must stay valid until
// the call returns.
UiResult<void> update_user(const Client& client, WebUrl base, TokenData tokens, std::string_view user,
                           UserUpdate change);
UiResult<void> delete_user(const Client& client, WebUrl base, TokenData tokens, std::string user);
UiResult<std::vector<commons::users::Group>> get_groups(const Client& client, WebUrl base, TokenData tokens);
// The new group's id.
UiResult<std::uint32_t> add_group(const Client& client, WebUrl base, TokenData tokens, std::string name);
// Takes the group's numeric id, not its name, so the same number still addresses the group after a
// GroupName change.
UiResult<void> update_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group,
                            GroupUpdate change);
UiResult<void> delete_group(const Client& client, WebUrl base, TokenData tokens, std::uint32_t group);
UiResult<std::vector<commons::users::Role>> get_roles(const Client& client, WebUrl base, TokenData tokens);
UiResult<std::vector<commons::users::Label>> get_labels(const Client& client, WebUrl base, TokenData tokens);
UiResult<void> add_label(const Client& client, WebUrl base, TokenData tokens, std::string label,
                         std::string description);
// There is no parameter for a new label text: only the description can change here.
UiResult<void> update_label(const Client& client, WebUrl base, TokenData tokens, std::string_view label,
                            std::string description);
UiResult<void> delete_label(const Client& client, WebUrl base, TokenData tokens, std::string label);

}  // namespace commons::qhub::rest
