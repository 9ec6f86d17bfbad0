// The identity and access commands. Each logs one Info line, then sends one
// request to the connected hub (again only after a token refresh) and keeps
// nothing. No line carries a password or a token: only the three commands
// below that name a user, a user's groups or a group's policies log arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/users/users.hpp"
#include "desktop/session/session.hpp"

namespace qnly::users::interface {

using commons::error::Error;
using commons::error::UiResult;
using commons::users::Group;
using commons::users::Label;
using commons::users::Policy;
using commons::users::Role;
using commons::users::User;
using qnly::session::Session;

inline constexpr std::string_view LOG_TARGET = "qnly::users::interface";

// ---- users and tokens (the session read first or last as the page's table says)

UiResult<std::vector<User>> users_get_users(Session& session);
UiResult<void> users_add_user(Session& session, std::string username, std::string display_name,
                              std::string password);
UiResult<void> users_delete_user(Session& session, std::string username);
// The whole flag word, sent unchanged.
UiResult<void> users_update_user_flags(std::string username, std::uint32_t flags, Session& session);
UiResult<void> users_update_user_disp_name(std::string username, std::string display_name, Session& session);
UiResult<void> users_update_user_password(std::string username, std::string password, Session& session);
// Only the groups' ids are sent, in order, repeats kept.
UiResult<void> users_update_user_groups(std::string username, std::vector<Group> groups, Session& session);
// The user's new refresh token; it reaches the answer and nothing else.
UiResult<std::string> users_generate_token(Session& session, std::string username);

// ---- groups and policies

UiResult<std::vector<Group>> users_get_groups(Session& session);
// The new group's id.
UiResult<std::uint32_t> users_add_group(Session& session, std::string name);
UiResult<void> users_update_group_name(Session& session, std::uint32_t id, std::string name);
// Both lists are sent whole, empty ones too.
UiResult<void> users_update_group_policies(std::uint32_t id, std::vector<Policy> allow,
                                           std::vector<Policy> deny, Session& session);
UiResult<void> users_delete_group(Session& session, std::uint32_t id);

// ---- roles and labels

UiResult<std::vector<Role>> users_get_roles(Session& session);
UiResult<std::vector<Label>> users_get_labels(Session& session);
UiResult<void> users_add_label(Session& session, std::string name, std::string description);
UiResult<void> users_update_label_description(std::string id, std::string description, Session& session);
UiResult<void> users_delete_label(Session& session, std::string name);

}  // namespace qnly::users::interface
