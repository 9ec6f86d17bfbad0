/*
 * Runs the changes LocalSettings makes to the saved environments against a real store and checks
 * both the list read back and the raw text under "settings.envs". A table of cases seeds that key,
 * applies one change or two, and compares the result in order; single tests then cover the written
 * form, unreadable lists, log records, store failures and threads. FaultyStore stands between
 * LocalSettings and the fixture's store to make a lookup or a write fail on demand. The fixture's
 * store, settings, sealer and logger handle are shared by the steps of a test, so each step builds
 * on what the last one left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/logger/log.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"

namespace {

using commons::error::Result;
using commons::logger::Capture;
using commons::secrets::kSealedPrefix;
using commons::secrets::MemorySecretStore;
using commons::storage::Storage;
using qnly::settings::EnvInfo;
using qnly::settings::EnvInfoId;
using qnly::settings::HubServerInfo;
using qnly::settings::LocalSettings;
using settings_test::SettingsFixture;
using ::testing::HasSubstr;
using ::testing::Not;

// A list as an older store wrote it: tokens in plain form.
std::string plain_list(const std::vector<EnvInfo>& envs) {
    // ordered_json keeps members in the order they are added, where the plain json type would sort
    // them by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : envs) {
        nlohmann::ordered_json item;
        // A braced list of pairs that each start with a text becomes a JSON object here, not an
        // array of arrays.
        item["id"] = {{"qhub_id", e.id.qhub_id.value}, {"username", e.id.username}};
        item["alias"] = e.alias;
        item["address"] = e.address;
        // Both branches must have the same type, and a default-built ordered_json is null. So
        // kShop, which has no access token, is written with "access_token":null and not without
        // the member.
        item["access_token"] =
            e.access_token ? nlohmann::ordered_json(*e.access_token) : nlohmann::ordered_json();
        item["refresh_token"] = e.refresh_token;
        list.push_back(item);
    }
    return list.dump();
}

// Arguments follow the order of the list's members: identity, alias, address, access token,
// refresh token. Almost all are plain text, so two swapped arguments still compile and only show
// up as a failed comparison.
EnvInfo env(std::string hub, std::string user, std::string alias, std::string address,
            std::optional<std::string> access, std::string refresh) {
    return EnvInfo{EnvInfoId{std::move(hub), std::move(user)}, std::move(alias), std::move(address),
                   std::move(access), std::move(refresh)};
}

// The parameters run in the opposite order to the fields of HubServerInfo, so that a call starts
// with the identity as env() does. The default address serves the calls whose outcome does not
// depend on it.
HubServerInfo server(std::string hub, std::string user, std::string alias, std::string address = "1.2.3.4") {
    return HubServerInfo{std::move(address), std::move(alias), std::move(user), std::move(hub)};
}

// One row of the table. Without a stored text the key stays missing, which is a different start
// from an empty list. The expected list is compared in order, and its tokens are also the ones
// searched for in the raw stored text.
struct EnvCase {
    const char* name;
    std::optional<std::string> stored;
    std::function<Result<void>(LocalSettings&, Storage&)> change;
    std::vector<EnvInfo> expected;
};

// The test library finds this by argument lookup, so it must stay in the namespace of EnvCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

// These two must stay above kCases: objects of one source file are initialized in order of
// definition, and the table copies both while it is built.
const EnvInfo kHome = env("hub1", "anna", "Home", "10.0.0.1", "acc-home", "ref-home");
const EnvInfo kShop = env("hub2", "anna", "Shop", "10.0.0.2", std::nullopt, "ref-shop");

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. Entries that update_auth_tokens has to create are expected at the end of the list
// with the address "cloud".
const std::vector<EnvCase> kCases = {
    {"TokensOfAnUnsavedIdentityAppendACloudEntry",
     std::nullopt,
     [](LocalSettings& l, Storage&) { return l.update_auth_tokens("hub9", "bob", "r1", "a1"); },
     {env("hub9", "bob", "", "cloud", "a1", "r1")}},
    {"TokensTwiceForOneIdentityChangeOneEntry",
     plain_list({kHome}),
     [](LocalSettings& l, Storage&) {
         // The second call finds the entry the first one appended. Passing no access token drops
         // the saved one instead of keeping it: "a1" is gone afterwards while "r1" has become
         // "r2".
         if (auto r = l.update_auth_tokens("hub9", "bob", "r1", "a1"); !r) return r;
         return l.update_auth_tokens("hub9", "bob", "r2", std::nullopt);
     },
     {kHome, env("hub9", "bob", "", "cloud", std::nullopt, "r2")}},
    {"TokensOfASavedIdentityKeepAliasAndAddress",
     plain_list({kHome, kShop}),
     [](LocalSettings& l, Storage&) { return l.update_auth_tokens("hub2", "anna", "r3", "a3"); },
     {kHome, env("hub2", "anna", "Shop", "10.0.0.2", "a3", "r3")}},
    {"AuthInfoOfASavedIdentityKeepsTheSavedAlias",
     plain_list({kHome, kShop}),
     [](LocalSettings& l, Storage&) {
         return l.update_auth_info(env("hub1", "anna", "New name", "10.0.0.9", "a5", "r5"));
     },
     {env("hub1", "anna", "Home", "10.0.0.9", "a5", "r5"), kShop}},
    {"AuthInfoOfAnUnsavedIdentityIsAppendedWithItsAlias",
     plain_list({kHome}),
     [](LocalSettings& l, Storage&) { return l.update_auth_info(kShop); },
     {kHome, kShop}},
    {"ClearAccessTokenOfAnUnsavedIdentityChangesNothing",
     plain_list({kHome}),
     [](LocalSettings& l, Storage&) { return l.clear_access_token("hub1", "bob"); },
     {kHome}},
    {"ClearAccessTokenKeepsTheRefreshToken",
     plain_list({kHome, kShop}),
     [](LocalSettings& l, Storage&) { return l.clear_access_token("hub1", "anna"); },
     {env("hub1", "anna", "Home", "10.0.0.1", std::nullopt, "ref-home"), kShop}},
    {"RenameChangesOnlyTheAlias",
     plain_list({kHome, kShop}),
     [](LocalSettings& l, Storage&) {
         return l.update_qhub_server(server("hub2", "anna", "Renamed", "9.9.9.9"));
     },
     {kHome, env("hub2", "anna", "Renamed", "10.0.0.2", std::nullopt, "ref-shop")}},
    {"RenameOfTwoEntriesWithOneIdentityChangesTheFirst",
     plain_list({kHome, env("hub1", "anna", "Copy", "10.0.0.5", "x", "y")}),
     [](LocalSettings& l, Storage&) { return l.update_qhub_server(server("hub1", "anna", "Renamed")); },
     {env("hub1", "anna", "Renamed", "10.0.0.1", "acc-home", "ref-home"),
      env("hub1", "anna", "Copy", "10.0.0.5", "x", "y")}},
    {"RenameWithoutMatchChangesNothing",
     plain_list({kHome}),
     [](LocalSettings& l, Storage&) { return l.update_qhub_server(server("HUB1", "anna", "Renamed")); },
     {kHome}},
    {"DeleteRemovesEveryMatchAndKeepsTheOrder",
     plain_list({kHome, kShop, env("hub1", "anna", "Copy", "cloud", "x", "y"),
                 env("hub3", "c", "", "cloud", {}, "")}),
     [](LocalSettings& l, Storage&) { return l.delete_qhub_server(server("hub1", "anna", "ignored")); },
     {kShop, env("hub3", "c", "", "cloud", {}, "")}},
    {"UserNamesDifferingInCaseAreDifferentEnvironments",
     plain_list({kHome}),
     [](LocalSettings& l, Storage&) {
         // "anna", "Anna" and "ANNA" are three identities. The token update appends a second entry
         // instead of touching kHome, and the delete matches neither of the two.
         if (auto r = l.update_auth_tokens("hub1", "Anna", "r", "a"); !r) return r;
         return l.delete_qhub_server(server("hub1", "ANNA", ""));
     },
     {kHome, env("hub1", "Anna", "", "cloud", "a", "r")}},
    {"UnreadableListIsReplacedByTheChange",
     std::string("not json ["),
     [](LocalSettings& l, Storage&) { return l.update_auth_tokens("hub9", "bob", "r1", "a1"); },
     {env("hub9", "bob", "", "cloud", "a1", "r1")}},
    {"ListOfAnotherShapeIsReplacedByTheChange",
     std::string(R"({"id":1})"),
     [](LocalSettings& l, Storage&) { return l.delete_qhub_server(server("hub1", "anna", "")); },
     {}},
    {"MissingAccessTokenMemberReadsAsNone",
     std::string(
         R"([{"refresh_token":"r","address":"a","alias":"x","id":{"username":"u","qhub_id":"h"},"more":1}])"),
     [](LocalSettings& l, Storage&) { return l.update_qhub_server(server("nope", "u", "")); },
     {env("h", "u", "x", "a", std::nullopt, "r")}},
};

// Joins the fixture with the parameter, so every row gets its own store and settings object.
class SettingsEnvironmentTable : public SettingsFixture, public ::testing::WithParamInterface<EnvCase> {};

// The list is checked three ways: as LocalSettings returns it, as raw text in the store, and entry
// by entry through the session's lookup.
TEST_P(SettingsEnvironmentTable, ChangeGivesTheExpectedList) {
    const auto& c = GetParam();
    if (c.stored) {
        // The list goes straight into the store, past LocalSettings, so the plain tokens of
        // plain_list really lie there before the change.
        ASSERT_TRUE(store->set("settings.envs", *c.stored));
    }
    auto result = c.change(*settings, *store);
    ASSERT_TRUE(result) << result.error().message();
    auto envs = settings->get_environments();
    ASSERT_TRUE(envs);
    EXPECT_EQ(*envs, c.expected);

    // Rows seeded by plain_list start with readable tokens, and none may remain, even where the
    // change matches no entry. A rename without a match must therefore still leave "acc-home"
    // protected.
    const auto stored = store->get("settings.envs").value();
    for (const auto& e : c.expected) {
        if (e.access_token) {
            // The quotes make only a whole JSON string match. A bare token such as "r" would also
            // be found inside member names like "address". For the same reason a row's token must
            // not equal one of its aliases, addresses or identity texts.
            EXPECT_THAT(stored, Not(HasSubstr("\"" + *e.access_token + "\"")));
        }
        // An empty token would turn the search into one for two adjacent quotes, which any empty
        // member produces.
        if (!e.refresh_token.empty()) {
            EXPECT_THAT(stored, Not(HasSubstr("\"" + e.refresh_token + "\"")));
        }
    }
    // The session sees the same entry as the settings commands.
    for (const auto& e : c.expected) {
        // Only the identity is compared, because two entries may share one, as in the rename of
        // the first of two, and the lookup returns a single entry.
        auto auth = settings->get_auth_info(e.id.qhub_id.value, e.id.username).value();
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->id, e.id);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, SettingsEnvironmentTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using SettingsEnvironments = SettingsFixture;

// Fixes the exact text up to the token: no spaces, members in a set order, null for a missing
// access token. The raw literal ends with the opening quote of the refresh token, so the sealed
// prefix must follow directly. What comes after the prefix is left open.
TEST_F(SettingsEnvironments, ListIsWrittenCompactInTheFixedMemberOrder) {
    ASSERT_TRUE(settings->update_auth_info(env("h", "u", "A", "cloud", std::nullopt, "r")));
    const auto stored = store->get("settings.envs").value();
    EXPECT_THAT(
        stored,
        ::testing::StartsWith(
            R"([{"id":{"qhub_id":"h","username":"u"},"alias":"A","address":"cloud","access_token":null,"refresh_token":")" +
            std::string(kSealedPrefix)));
    EXPECT_THAT(stored, ::testing::EndsWith("\"}]"));
}

// The key is missing at first, and clearing a token that does not exist still writes a list. From
// then on get_environments gives an empty list where it gave none before.
TEST_F(SettingsEnvironments, ClearAccessTokenWritesTheListBackEvenWithoutEntries) {
    ASSERT_TRUE(settings->clear_access_token("h", "u"));
    EXPECT_EQ(store->get("settings.envs"), std::optional<std::string>("[]"));
}

TEST_F(SettingsEnvironments, GetEnvironmentsTellsAnEmptyListFromAnUnreadableOne) {
    EXPECT_EQ(settings->get_environments(), std::nullopt);
    // Valid JSON is not enough: an object, a list of numbers, a repeated "alias" and an identity
    // without "username" each make the whole list unreadable. get_auth_info reports that as
    // success without an entry, not as an error.
    for (
        const char* unreadable :
        {"", "not json", "{}", "[1]", "null",
         R"([{"id":{"qhub_id":"h","username":"u"},"alias":"a","alias":"b","address":"c","refresh_token":"r"}])",
         R"([{"id":{"qhub_id":"h"},"alias":"a","address":"c","refresh_token":"r"}])"}) {
        ASSERT_TRUE(store->set("settings.envs", unreadable));
        EXPECT_EQ(settings->get_environments(), std::nullopt) << unreadable;
        EXPECT_EQ(settings->get_auth_info("h", "u").value(), std::nullopt);
    }
    // A readable list with no entries is a value of its own and must not be folded into "none".
    ASSERT_TRUE(store->set("settings.envs", "[]"));
    EXPECT_EQ(settings->get_environments(), std::optional<std::vector<EnvInfo>>(std::vector<EnvInfo>{}));
}

TEST_F(SettingsEnvironments, DebugRecordsNameEnvironmentsWithoutTokens) {
    Capture capture;
    ASSERT_TRUE(settings->update_auth_tokens("hub1", "anna", "SECRET-REFRESH", "SECRET-ACCESS"));
    ASSERT_TRUE(settings->clear_access_token("hub1", "anna"));
    ASSERT_TRUE(settings->get_auth_info("hub1", "anna"));
    // ElementsAre fixes number and order of the records, so a new debug line in these operations
    // fails here. The entry prints the same before and after its access token is cleared, since
    // the text leaves tokens out.
    EXPECT_THAT(
        capture.messages("qnly::settings"),
        ::testing::ElementsAre(
            "update_auth_tokens",
            R"(update_auth_tokens EnvInfo { id: EnvInfoId { qhub_id: ModuleId("hub1"), username: "anna" }, alias: "", address: "cloud" })",
            "persisted auth session", "clear_access_token", "persisted auth session",
            R"(auth info [EnvInfo { id: EnvInfoId { qhub_id: ModuleId("hub1"), username: "anna" }, alias: "", address: "cloud" }])"));
    // The list above covers one target; this loop goes over the captured records of all targets.
    // Both tokens begin with "SECRET", so one search finds either.
    for (const auto& e : capture.entries()) {
        EXPECT_THAT(e.message, Not(HasSubstr("SECRET")));
        // rfind with position 0 can only match at the start, which makes this a prefix test.
        EXPECT_EQ(e.target.rfind("qnly::settings", 0) == 0 || e.target.rfind("commons", 0) == 0, true);
    }
    EXPECT_THAT(qnly::settings::debug_text(settings->get_environments().value()), Not(HasSubstr("SECRET")));
}

// Delegates to a real store and fails the chosen operations.
class FaultyStore final : public Storage {
  public:
    explicit FaultyStore(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}
    // Affects both ways of reading: lookup returns an error, while get, which has no way to report
    // one, looks as if the key were missing.
    bool fail_lookup = false;
    // Fails set alone; remove, replace_all and apply still reach the real store.
    bool fail_set = false;

    std::string debug_text() const override { return "FaultyStore"; }
    Result<void> clear() override { return inner_->clear(); }
    Result<std::optional<std::string>> set(std::string_view k, std::string_view v) override {
        if (fail_set) return commons::error::fail("disk I/O error");
        return inner_->set(k, v);
    }
    // This is the trap for a change built on get: it would take a locked database for a missing
    // list and write a new one over the saved environments.
    std::optional<std::string> get(std::string_view k) const override {
        return fail_lookup ? std::nullopt : inner_->get(k);
    }
    std::vector<std::string> get_keys(std::optional<std::string_view> p) const override {
        return inner_->get_keys(p);
    }
    Result<std::optional<std::string>> remove(std::string_view k) override { return inner_->remove(k); }
    Result<std::optional<std::string>> lookup(std::string_view k) const override {
        if (fail_lookup) return commons::error::fail("database is locked");
        return inner_->lookup(k);
    }
    Result<void> replace_all(std::span<const Entry> e) override { return inner_->replace_all(e); }
    Result<void> apply(std::span<const Change> c) override { return inner_->apply(c); }
    Result<std::vector<Row>> rows() const override { return inner_->rows(); }

  private:
    std::shared_ptr<Storage> inner_;
};

// An unreadable store is not an unreadable list. A malformed text may be replaced by the change,
// but when the lookup itself fails nothing may be written, as the saved entries are still there.
TEST_F(SettingsEnvironments, ListThatCannotBeReadFailsTheChangeAndIsKept) {
    ASSERT_TRUE(settings->update_auth_info(kHome));
    const auto before = store->get("settings.envs");
    FaultyStore faulty(store);
    faulty.fail_lookup = true;
    // The deleter does nothing because the store lives on the stack. It is declared first and so
    // outlives the settings object that points to it.
    LocalSettings over_faulty(options, std::shared_ptr<Storage>(&faulty, [](Storage*) {}), *handle, sealer);
    const std::vector<std::function<Result<void>()>> changes = {
        [&] { return over_faulty.update_auth_info(kShop); },
        [&] { return over_faulty.update_auth_tokens("hub1", "anna", "r", "a"); },
        [&] { return over_faulty.clear_access_token("hub1", "anna"); },
        [&] { return over_faulty.update_qhub_server(server("hub1", "anna", "x")); },
        [&] { return over_faulty.delete_qhub_server(server("hub1", "anna", "x")); },
    };
    for (const auto& change : changes) {
        Capture capture;
        auto result = change();
        ASSERT_FALSE(result);
        // The store's message comes through unchanged, with nothing put before it.
        EXPECT_EQ(result.error().message(), "database is locked");
        // Read through the real store, since the faulty one would report the key as missing.
        EXPECT_EQ(store->get("settings.envs"), before);
        EXPECT_FALSE(capture.contains("persisted auth session"));
    }
}

TEST_F(SettingsEnvironments, FailedWriteIsReturnedAndNotReportedAsPersisted) {
    FaultyStore faulty(store);
    // The lookup still works and finds no list, so the change gets as far as its write before it
    // fails.
    faulty.fail_set = true;
    LocalSettings over_faulty(options, std::shared_ptr<Storage>(&faulty, [](Storage*) {}), *handle, sealer);
    Capture capture;
    auto result = over_faulty.update_auth_info(kHome);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "disk I/O error");
    EXPECT_FALSE(capture.contains("persisted auth session"));
    EXPECT_EQ(store->get("settings.envs"), std::nullopt);
}

// Each change reads the whole list, alters it and writes it back. If two of them overlapped, the
// later write would drop what the earlier one had added.
TEST_F(SettingsEnvironments, ConcurrentChangesFromSeveralThreadsLoseNothing) {
    // The first entry must exist before the threads start. Otherwise a rename could find no match,
    // and the token thread would append the identity at an unpredictable place.
    ASSERT_TRUE(settings->update_auth_info(kHome));
    constexpr int kThreads = 6;
    constexpr int kPerThread = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto hub = fmt::format("hub-{}-{}", t, i);
                // Every worker has identities of its own, so the end state does not depend on the
                // interleaving: the entry is created, gets its final refresh token, then loses its
                // access token.
                EXPECT_TRUE(settings->update_auth_tokens(hub, "u", "r0", "a0"));
                EXPECT_TRUE(settings->update_auth_tokens(hub, "u", fmt::format("r-{}-{}", t, i), "a1"));
                EXPECT_TRUE(settings->clear_access_token(hub, "u"));
            }
        });
    }
    // The user renames the first environment meanwhile, and the session refreshes its tokens.
    threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_TRUE(settings->update_qhub_server(server("hub1", "anna", fmt::format("Home {}", i))));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_TRUE(settings->update_auth_tokens("hub1", "anna", fmt::format("ref-{}", i), "acc"));
    });
    for (auto& th : threads) th.join();

    auto envs = settings->get_environments().value();
    // One entry from the start plus 6 threads times 8 identities makes 49; a lost change gives
    // fewer and an entry appended twice gives more.
    ASSERT_EQ(envs.size(), std::size_t{1 + kThreads * kPerThread});
    // New entries go to the end, so the first stays at index 0. One thread wrote its alias and
    // another its tokens, and the last value of both must survive: "Home 7" and "ref-7".
    EXPECT_EQ(envs[0], env("hub1", "anna", fmt::format("Home {}", kPerThread - 1), "10.0.0.1", "acc",
                           fmt::format("ref-{}", kPerThread - 1)));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            auto found = settings->get_auth_info(fmt::format("hub-{}-{}", t, i), "u").value();
            ASSERT_TRUE(found);
            EXPECT_EQ(found->refresh_token, fmt::format("r-{}-{}", t, i));
            EXPECT_EQ(found->access_token, std::nullopt);
        }
}

}  // namespace
