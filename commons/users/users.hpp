// The hub's identity and access records. The same one-letter keys go to the
// hub and to the UI, always compact and in the fixed order of the tables;
// nothing here is cached. Records are JSON objects only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::users {

struct User {
    std::string username;
    std::string display_name;
    std::uint32_t flags = 0;  // bit 0: locked; other bits carried unchanged
    std::vector<std::uint32_t> groups;
    static const commons::json::Record<User>& json_record();
    friend bool operator==(const User&, const User&) = default;
};

struct Policy {
    std::string role;
    std::vector<std::string> labels;
    static const commons::json::Record<Policy>& json_record();
    friend bool operator==(const Policy&, const Policy&) = default;
};

struct Group {
    std::uint32_t id = 0;
    std::string name;
    std::vector<Policy> allow;
    std::vector<Policy> deny;
    static const commons::json::Record<Group>& json_record();
    friend bool operator==(const Group&, const Group&) = default;
};

struct Role {
    std::string id;
    std::vector<std::string> roles;
    std::vector<std::string> permissions;
    static const commons::json::Record<Role>& json_record();
    friend bool operator==(const Role&, const Role&) = default;
};

struct Label {
    std::string name;
    std::string description;
    static const commons::json::Record<Label>& json_record();
    friend bool operator==(const Label&, const Label&) = default;
};

// Whole answer bodies: one JSON array, blanks around it, nothing after it.
commons::error::Result<std::vector<User>> read_users(std::string_view body);
commons::error::Result<std::vector<Group>> read_groups(std::string_view body);
commons::error::Result<std::vector<Role>> read_roles(std::string_view body);
commons::error::Result<std::vector<Label>> read_labels(std::string_view body);

// The IPC arguments "groups", "allow" and "deny", already parsed.
commons::error::Result<std::vector<Group>> groups_from(const commons::json::Value& argument);
commons::error::Result<std::vector<Policy>> policies_from(const commons::json::Value& argument);

// Compact answers to the UI, every key written.
std::string write_users(const std::vector<User>& users);
std::string write_groups(const std::vector<Group>& groups);
std::string write_roles(const std::vector<Role>& roles);
std::string write_labels(const std::vector<Label>& labels);

// Log renderings: [Group { id: 3, name: "x", allow: [], deny: [] }]
std::string debug_text(const std::vector<Group>& groups);
std::string debug_text(const std::vector<Policy>& policies);

}  // namespace commons::users
