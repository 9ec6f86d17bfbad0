/*
 * Turns fixture JSON into the simulated hub's State and back again. from_fixture parses the text
 * once, reads each section through the shared record readers, then applies rules that span
 * records, such as the hub in first place and ids given once. It fills a local State, so an error
 * returns a message and no partly filled value. to_fixture writes the sections back in the form
 * from_fixture reads, while module() and account() look up single entries in the vectors.
 */
#include "testkit/hubsim/state.hpp"

#include <fmt/format.h>

#include "commons/events/event.hpp"
#include "commons/firmware/cloud_firmware.hpp"
#include "commons/firmware/metadata.hpp"
#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/modules/model/module_id.hpp"

namespace testkit::hubsim {

namespace json = commons::json;
using commons::error::fail;
using commons::error::Result;

namespace {

const json::Value* member(const json::Value& doc, std::string_view key) {
    const json::Value* found = doc.find(key);
    return found;
}

// A section must be present even when it has no entries: "groups": [] passes, a missing "groups"
// fails. The key goes into both messages to show which section is at fault.
template <class T>
Result<std::vector<T>> list(const json::Value& doc, std::string_view key) {
    const json::Value* v = member(doc, key);
    if (v == nullptr) return fail(fmt::format("fixture: missing field `{}`", key));
    auto read = json::read<std::vector<T>>(*v, json::Origin::Text);
    if (!read) return fail(fmt::format("fixture `{}`: {}", key, read.error().message()));
    return read;
}

// The shared reader gives the user records, then the same array is walked as raw JSON for "p",
// because Account holds the password beside the User. Entry n must mean the same user in both, so
// neither may be reordered in between.
Result<std::vector<Account>> accounts_from(const json::Value& doc) {
    auto users = QNLY_TRY(list<commons::users::User>(doc, "users"));
    // member() cannot give null here: list() above has already failed if "users" is missing.
    const json::Value& items = *member(doc, "users");
    std::vector<Account> out;
    for (std::size_t n = 0; n < users.size(); ++n) {
        const json::Value* p = items.items()[n].find("p");
        if (p == nullptr || p->kind() != json::Kind::String)
            return fail(
                fmt::format("fixture `users`: user `{}` has no password text \"p\"", users[n].username));
        out.push_back({std::move(users[n]), p->as_string()});
    }
    return out;
}

// The member pointer picks the field that must differ, so labels are compared by name and modules
// by i. insert() reports false for a value already seen: ids 4, 7, 4 fail at the third record.
template <class T, class Id>
Result<void> unique(const std::vector<T>& records, Id T::*id, std::string_view what) {
    std::set<Id> seen;
    for (const T& r : records)
        if (!seen.insert(r.*id).second) return fail(fmt::format("fixture `{}`: an id is given twice", what));
    return {};
}

}  // namespace

Result<State> State::from_fixture(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return fail("fixture: " + doc.error().message());
    if (doc->kind() != json::Kind::Object) return fail("fixture: not a JSON object");
    State s;
    s.modules = QNLY_TRY(list<commons::qhub::mbed::module::MbedModule>(*doc, "modules"));
    s.accounts = QNLY_TRY(accounts_from(*doc));
    s.groups = QNLY_TRY(list<commons::users::Group>(*doc, "groups"));
    s.roles = QNLY_TRY(list<commons::users::Role>(*doc, "roles"));
    s.labels = QNLY_TRY(list<commons::users::Label>(*doc, "labels"));
    s.modes = QNLY_TRY(list<commons::logic_config::modes::OperationMode>(*doc, "modes"));
    s.schedules = QNLY_TRY(list<commons::logic_config::schedules::Schedule>(*doc, "schedules"));
    s.timezones = QNLY_TRY(list<commons::modules::timezones::Timezone>(*doc, "timezones"));
    // Events are kept as sent; the reader only vouches for each.
    QNLY_TRY(list<commons::events::Event>(*doc, "events"));
    s.events = doc->find("events")->items();
    const json::Value* telemetry = doc->find("telemetry");
    if (telemetry == nullptr) return fail("fixture: missing field `telemetry`");
    auto t = json::read<commons::qhub::Telemetry>(*telemetry, json::Origin::Text);
    if (!t) return fail("fixture `telemetry`: " + t.error().message());
    s.telemetry = std::move(*t);
    // Stands when the fixture has no "logic". A given section must read as a LogicConfig, but what
    // is kept is the document's own JSON, compacted.
    s.logic = R"({"groups":[],"blocks":[],"links":[]})";
    if (const json::Value* logic = doc->find("logic")) {
        auto read = json::read<commons::logic::block::LogicConfig>(*logic, json::Origin::Text);
        if (!read) return fail("fixture `logic`: " + read.error().message());
        s.logic = json::compact(*logic);
    }
    // An optional section. Each key must read as a FirmwareGroup and each catalogue must pass
    // read_catalogue, yet the raw JSON is stored; the parsed forms serve only as checks.
    if (const json::Value* firmware = doc->find("firmware")) {
        if (firmware->kind() != json::Kind::Object) return fail("fixture `firmware`: not a JSON object");
        for (const auto& [channel, catalogue, _] : firmware->members()) {
            if (!json::read<commons::cloud::firmware::FirmwareGroup>(json::Value::from_string(channel),
                                                                     json::Origin::Text))
                return fail(fmt::format("fixture `firmware`: unknown channel `{}`", channel));
            if (auto read = commons::firmware::mdata::read_catalogue(json::compact(catalogue)); !read)
                return fail(fmt::format("fixture `firmware` `{}`: {}", channel, read.error().message()));
            s.firmware.insert_or_assign(channel, catalogue);
        }
    }
    if (doc->find("programs") != nullptr)
        s.programs = QNLY_TRY(list<commons::qhub::rest::bodies::deploy_program::Program>(*doc, "programs"));

    // The empty test comes first, since front() on an empty vector is undefined. Order in the
    // array matters: a hub listed second is refused.
    if (s.modules.empty() || s.modules.front().t != 1)
        return fail("fixture `modules`: the first module must be the hub (kind 1)");
    for (const auto& m : s.modules)
        if (!commons::modules::model::module_type_from(m.t))
            return fail(fmt::format("fixture `modules`: incorrect module type: {}", m.t));
    QNLY_TRY(unique(s.modules, &commons::qhub::mbed::module::MbedModule::i, "modules"));
    QNLY_TRY(unique(s.groups, &commons::users::Group::id, "groups"));
    QNLY_TRY(unique(s.labels, &commons::users::Label::name, "labels"));
    QNLY_TRY(unique(s.modes, &commons::logic_config::modes::OperationMode::id, "modes"));
    QNLY_TRY(unique(s.schedules, &commons::logic_config::schedules::Schedule::id, "schedules"));
    // The username sits inside a.user, where the member pointer of unique() does not reach, so
    // accounts get a set of their own.
    std::set<std::string> names;
    for (const auto& a : s.accounts)
        if (!names.insert(a.user.username).second) return fail("fixture `users`: a user is given twice");
    return s;
}

// Writes the state as it is now, so changes made since loading show in the text. Programs and
// firmware are written even when empty, which from_fixture accepts.
std::string State::to_fixture() const {
    std::vector<json::Value> users;
    for (const auto& a : accounts) {
        json::Value u = json::write(a.user);
        // The password lives in Account, outside the User that json::write is given, and
        // from_fixture refuses a user without "p".
        u.members().push_back({"p", json::Value::from_string(a.password), {}});
        users.push_back(std::move(u));
    }
    std::vector<json::Member> out;
    const auto put = [&](std::string key, json::Value v) {
        out.push_back({std::move(key), std::move(v), {}});
    };
    put("modules", json::write(modules));
    put("users", json::Value::array(std::move(users)));
    put("groups", json::write(groups));
    put("roles", json::write(roles));
    put("labels", json::write(labels));
    put("modes", json::write(modes));
    put("schedules", json::write(schedules));
    put("timezones", json::write(timezones));
    put("events", json::Value::array(events));
    put("telemetry", json::write(telemetry));
    // The committed text was checked when it was taken; it parses.
    if (auto logic_value = json::parse(logic)) put("logic", std::move(*logic_value));
    put("programs", json::write(programs));
    std::vector<json::Member> channels;
    for (const auto& [channel, catalogue] : firmware) channels.push_back({channel, catalogue, {}});
    put("firmware", json::Value::object(std::move(channels)));
    return json::pretty(json::Value::object(std::move(out)));
}

// Null when no id matches. The pointer leads into the modules vector, so adding or removing
// entries can leave it dangling; look the module up again after such a change.
commons::qhub::mbed::module::MbedModule* State::module(std::string_view id) {
    for (auto& m : modules)
        if (m.i == id) return &m;
    return nullptr;
}

// The pointer follows the same rule as in module(). Names must match exactly, case included;
// from_fixture refuses repeated names, so in a freshly loaded state the first match is the only
// one.
Account* State::account(std::string_view name) {
    for (auto& a : accounts)
        if (a.user.username == name) return &a;
    return nullptr;
}

}  // namespace testkit::hubsim
