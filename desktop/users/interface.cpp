/*
 * Turns each user, group, role and label command into one log line and one hub operation. The line
 * is written before the credentials are sought, so a command that fails for want of them still
 * shows in the log. with_hub then gets the credentials from the session and hands them, the
 * operation and its arguments to rest::send, whose result is the command's answer. Nothing is kept
 * between calls, so each command depends only on its arguments and the session.
 */
#include "desktop/users/interface.hpp"

#include <utility>

#include "commons/logger/log.hpp"
#include "commons/qhub/rest/identity.hpp"
#include "commons/qhub/rest/sign_in.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::users::interface {

namespace {

namespace rest = commons::qhub::rest;

// Every command after its log line: the credentials, then one hub operation
// sent with them and its own arguments.
template <class Op, class... Args>
auto with_hub(Session& session, Op&& op, Args&&... args)
    -> decltype(rest::send(std::declval<rest::HubCall>(), op, std::forward<Args>(args)...)) {
    // Asked for anew at each command. Without credentials their error is the answer and nothing is
    // sent; the error has to fit the result type of rest::send, which is also the return type
    // here.
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    // Forwarding keeps the caller's choice: arguments given with std::move are handed on as
    // movable, and a plain name such as username is passed by reference. That reference is good
    // for the whole call, because the command's own parameter outlives it.
    return rest::send(std::move(*call), std::forward<Op>(op), std::forward<Args>(args)...);
}

}  // namespace

// ---- users and tokens

UiResult<std::vector<User>> users_get_users(Session& session) {
    QLOG_INFO(LOG_TARGET, "get all users");
    return with_hub(session, rest::get_users);
}

UiResult<void> users_add_user(Session& session, std::string username, std::string display_name,
                              std::string password) {
    // The line leaves out all three arguments, one of which is a password.
    QLOG_INFO(LOG_TARGET, "add user");
    return with_hub(session, rest::add_user, std::move(username), std::move(display_name),
                    std::move(password));
}

UiResult<void> users_delete_user(Session& session, std::string username) {
    QLOG_INFO(LOG_TARGET, "delete user");
    return with_hub(session, rest::delete_user, std::move(username));
}

UiResult<void> users_update_user_flags(std::string username, std::uint32_t flags, Session& session) {
    QLOG_INFO(LOG_TARGET, "update user");
    // The four changes to a user share rest::update_user, and the type wrapped round the value
    // tells them apart. A bare number or string would not say which part of the user is meant.
    return with_hub(session, rest::update_user, username, rest::UserFlags{flags});
}

UiResult<void> users_update_user_disp_name(std::string username, std::string display_name, Session& session) {
    QLOG_INFO(LOG_TARGET, "update user display name");
    return with_hub(session, rest::update_user, username, rest::UserDisplayName{std::move(display_name)});
}

UiResult<void> users_update_user_password(std::string username, std::string password, Session& session) {
    // Unlike the groups and token commands, this one does not log even the username.
    QLOG_INFO(LOG_TARGET, "update user password");
    return with_hub(session, rest::update_user, username, rest::UserPassword{std::move(password)});
}

UiResult<void> users_update_user_groups(std::string username, std::vector<Group> groups, Session& session) {
    // Logs the groups in full, while the request carries just their ids.
    QLOG_INFO(LOG_TARGET, "update user groups: {}, {}", username, commons::users::debug_text(groups));
    std::vector<std::uint32_t> ids;
    ids.reserve(groups.size());
    // Groups with ids 3, 1, 3 give the list 3, 1, 3, and no groups give an empty list, which is
    // still sent.
    for (const Group& g : groups) ids.push_back(g.id);
    return with_hub(session, rest::update_user, username, rest::UserGroups{std::move(ids)});
}

UiResult<std::string> users_generate_token(Session& session, std::string username) {
    // Written before the request, when the token does not exist yet; the answer is returned
    // without a second line.
    QLOG_INFO(LOG_TARGET, "generate token for user: {}", username);
    return with_hub(session, rest::generate_token, username);
}

// ---- groups and policies

UiResult<std::vector<Group>> users_get_groups(Session& session) {
    QLOG_INFO(LOG_TARGET, "get all groups");
    return with_hub(session, rest::get_groups);
}

UiResult<std::uint32_t> users_add_group(Session& session, std::string name) {
    QLOG_INFO(LOG_TARGET, "add group");
    return with_hub(session, rest::add_group, std::move(name));
}

UiResult<void> users_update_group_name(Session& session, std::uint32_t id, std::string name) {
    QLOG_INFO(LOG_TARGET, "update group name");
    // Shares rest::update_group with the policies command; GroupName marks this as a change of
    // name.
    return with_hub(session, rest::update_group, id, rest::GroupName{std::move(name)});
}

UiResult<void> users_update_group_policies(std::uint32_t id, std::vector<Policy> allow,
                                           std::vector<Policy> deny, Session& session) {
    // The log line has to come before the request, because the request moves both lists away and
    // would leave nothing dependable to print.
    QLOG_INFO(LOG_TARGET, "update group policies: {}, {}, {}", id, commons::users::debug_text(allow),
              commons::users::debug_text(deny));
    return with_hub(session, rest::update_group, id, rest::GroupPolicies{std::move(allow), std::move(deny)});
}

UiResult<void> users_delete_group(Session& session, std::uint32_t id) {
    QLOG_INFO(LOG_TARGET, "delete group");
    return with_hub(session, rest::delete_group, id);
}

// ---- roles and labels

UiResult<std::vector<Role>> users_get_roles(Session& session) {
    QLOG_INFO(LOG_TARGET, "get all roles");
    return with_hub(session, rest::get_roles);
}

UiResult<std::vector<Label>> users_get_labels(Session& session) {
    QLOG_INFO(LOG_TARGET, "get all labels");
    return with_hub(session, rest::get_labels);
}

UiResult<void> users_add_label(Session& session, std::string name, std::string description) {
    QLOG_INFO(LOG_TARGET, "add label");
    return with_hub(session, rest::add_label, std::move(name), std::move(description));
}

UiResult<void> users_update_label_description(std::string id, std::string description, Session& session) {
    QLOG_INFO(LOG_TARGET, "update label description");
    // A label's description is changed by a text id, whereas users_delete_label below passes a
    // name; the two are not interchangeable.
    return with_hub(session, rest::update_label, id, std::move(description));
}

UiResult<void> users_delete_label(Session& session, std::string name) {
    QLOG_INFO(LOG_TARGET, "delete label");
    return with_hub(session, rest::delete_label, std::move(name));
}

}  // namespace qnly::users::interface
