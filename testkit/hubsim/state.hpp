// What the simulated hub knows, held in the hub's own wire records so that
// every form is read and written by the application's field tables. Read
// from a fixture text (the seed); written back in the same fixture form.
// Plain data: whoever shares a State guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/value.hpp"
#include "commons/logic_config/modes/operation_mode.hpp"
#include "commons/logic_config/schedules/schedule.hpp"
#include "commons/modules/timezones/timezone.hpp"
#include "commons/qhub/mbed/module.hpp"
#include "commons/qhub/telemetry/telemetry.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/users/users.hpp"

namespace testkit::hubsim {

// A hub user: the identity record plus its password, which the hub never lists.
struct Account {
    commons::users::User user;
    std::string password;
};

// Token issuing and checking; see tokens.hpp.
struct TokenState {
    std::string signing_key;          // HMAC-SHA256 key
    std::uint64_t access_epoch = 0;   // access tokens of an older epoch are stale
    std::uint64_t refresh_epoch = 0;  // refresh tokens of an older epoch are revoked
    bool strict = false;              // a used refresh token dies at once
    // Refresh tokens already exchanged: id -> when (hub clock).
    std::map<std::string, std::uint64_t> rotated;
    std::mt19937_64 random{std::random_device{}()};
};

// The logic the hub runs, replaced whole by a deployment transaction.
struct Deployment {
    std::string config;                 // the configuration text as sent; empty until a first deployment
    std::vector<std::string> programs;  // each program's JSON text as sent
};

struct State {
    std::vector<commons::qhub::mbed::module::MbedModule> modules;  // the first is the hub itself
    std::vector<Account> accounts;
    std::vector<commons::users::Group> groups;
    std::vector<commons::users::Role> roles;
    std::vector<commons::users::Label> labels;
    std::vector<commons::logic_config::modes::OperationMode> modes;
    std::vector<commons::logic_config::schedules::Schedule> schedules;
    std::vector<commons::modules::timezones::Timezone> timezones;
    std::vector<commons::json::Value> events;  // each an event record as sent
    commons::qhub::Telemetry telemetry;
    TokenState tokens;
    Deployment logic;
    // The open transaction: its id and what it has been sent so far.
    std::optional<std::uint8_t> tx;
    std::uint8_t last_tx = 0;
    Deployment pending;

    const std::string& hub_id() const { return modules.front().i; }

    // The fixture form: one object with the keys "modules", "users" (users
    // with their "p"), "groups", "roles", "labels", "modes", "schedules",
    // "timezones", "events" and "telemetry", every record checked by its reader.
    static commons::error::Result<State> from_fixture(std::string_view text);
    std::string to_fixture() const;

    commons::qhub::mbed::module::MbedModule* module(std::string_view id);
    Account* account(std::string_view name);
};

// The seed fixture built into the simulator.
std::string_view builtin_seed();

}  // namespace testkit::hubsim
