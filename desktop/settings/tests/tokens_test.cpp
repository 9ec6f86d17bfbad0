/*
 * Checks how hub tokens are kept in the settings store: sealed on writing, opened on reading, and
 * never plain in the database, an export or the log. The tests save through the settings and then
 * read the raw "settings.envs" row to see what was really stored, or put a row there themselves to
 * play an older or altered store. Another machine or a later run is played by restart_sealer,
 * which changes the sealer while the store keeps its rows. A token that does not open reads as
 * absent, while its sealed value stays in the row until something replaces or clears it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commons/logger/log.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"

namespace {

using commons::logger::Capture;
using commons::logger::Level;
using commons::secrets::kSealedPrefix;
using commons::secrets::MemorySecretStore;
using qnly::settings::EnvInfo;
using qnly::settings::EnvInfoId;
using qnly::settings::HubServerInfo;
using qnly::settings::LocalSettings;
using settings_test::SettingsFixture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Distinctive texts, so that finding one in a file's bytes can only mean that the token itself was
// written there.
constexpr const char* kAccess = "ACCESS-7f3a9c5e";
constexpr const char* kRefresh = "REFRESH-91bd2e44";

// The same identity twice: as the settings answer it, and below as a stored list with plain
// tokens. Tests compare what is read from the second with the first, so change both together.
const EnvInfo kTokenHome{EnvInfoId{"hub1", "anna"}, "Home", "10.0.0.1", std::string(kAccess), kRefresh};
const std::string kPlainHome =
    R"([{"id":{"qhub_id":"hub1","username":"anna"},"alias":"Home","address":"10.0.0.1","access_token":"ACCESS-7f3a9c5e","refresh_token":"REFRESH-91bd2e44"}])";

// Reads the row past the settings, so the tokens appear as stored, sealed or plain. A missing row
// or broken JSON throws and fails the test.
nlohmann::json stored_list(const commons::storage::Storage& store) {
    return nlohmann::json::parse(store.get("settings.envs").value());
}

using SettingsTokens = SettingsFixture;

TEST_F(SettingsTokens, NoPlainTokenInTheDatabaseFileAnExportOrTheLog) {
    // Turned on before any token is handled, so the log searched below also holds whatever verbose
    // logging adds.
    ASSERT_TRUE(settings->update_logger_verbose(true));
    ASSERT_TRUE(settings->update_auth_info(kTokenHome));
    ASSERT_TRUE(settings->update_auth_tokens("hub2", "bob", "REFRESH-second-b0b", "ACCESS-second-b0b"));
    ASSERT_TRUE(settings->update_qhub_server(HubServerInfo{"", "Renamed", "anna", "hub1"}));
    (void)settings->get_environments();
    (void)settings->get_auth_info("hub1", "anna");
    const std::string exported = settings->export_storage().value();

    // The sealing key exists by now because tokens have been saved; at() throws if it does not. It
    // is searched for like a token, since whoever has it could open the sealed values.
    const auto key = secrets->items().at(std::string(commons::secrets::kKeyItemName));
    const std::string db = db_bytes();
    const std::string log = log_bytes();
    for (const std::string& secret :
         {std::string(kAccess), std::string(kRefresh), std::string("REFRESH-second-b0b"),
          std::string("ACCESS-second-b0b"), key}) {
        EXPECT_EQ(db.find(secret), std::string::npos) << secret;
        EXPECT_EQ(exported.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // These two show that the export and the log do hold the sealed tokens and the session's line,
    // so the searches above did not pass on empty text.
    EXPECT_THAT(exported, HasSubstr(std::string(kSealedPrefix)));
    EXPECT_THAT(log, HasSubstr("persisted auth session"));
    // A journal left beside the database could hold copies of its pages, which the search of
    // storage.db would not see.
    EXPECT_FALSE(std::filesystem::exists(dir / "storage" / "storage.db-journal"));

    // The tokens still open after the rename, so hiding them has not lost them.
    auto auth = settings->get_auth_info("hub1", "anna").value();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->access_token, std::optional<std::string>(kAccess));
    EXPECT_EQ(auth->refresh_token, kRefresh);
    EXPECT_EQ(auth->alias, "Renamed");
}

TEST_F(SettingsTokens, PlainTokensOfAnOlderStoreAreReadAndProtectedAtTheNextWrite) {
    // Written straight to the store, so nothing seals the tokens on the way in.
    ASSERT_TRUE(store->set("settings.envs", kPlainHome));
    auto envs = settings->get_environments();
    ASSERT_TRUE(envs);
    EXPECT_EQ(*envs, std::vector<EnvInfo>{kTokenHome});

    // The rename concerns only the alias, yet both plain tokens come out sealed: a write of the
    // list protects every token in it that is still plain.
    ASSERT_TRUE(settings->update_qhub_server(HubServerInfo{"", "Renamed", "anna", "hub1"}));
    auto list = stored_list(*store);
    EXPECT_THAT(list[0]["access_token"].get<std::string>(), StartsWith(std::string(kSealedPrefix)));
    EXPECT_THAT(list[0]["refresh_token"].get<std::string>(), StartsWith(std::string(kSealedPrefix)));
    EXPECT_EQ(settings->get_auth_info("hub1", "anna").value()->access_token,
              std::optional<std::string>(kAccess));
}

TEST_F(SettingsTokens, ExportOfAnOlderStoreCarriesOnlyProtectedTokens) {
    ASSERT_TRUE(store->set("settings.envs", kPlainHome));
    const std::string exported = settings->export_storage().value();
    EXPECT_EQ(exported.find(kAccess), std::string::npos);
    EXPECT_EQ(exported.find(kRefresh), std::string::npos);
    // No other settings call has written since the plain row was put in, so it was the export that
    // sealed the stored tokens too.
    EXPECT_EQ(store->get("settings.envs").value().find(kAccess), std::string::npos);
    EXPECT_EQ(settings->get_environments().value(), std::vector<EnvInfo>{kTokenHome});
}

TEST_F(SettingsTokens, ImportedPlainTokensAreStoredProtected) {
    // The inner braces make one object with a key and a value, and the value is the whole list as
    // a string, which dump() escapes.
    nlohmann::json items = nlohmann::json::array({{{"key", "settings.envs"}, {"value", kPlainHome}}});
    ASSERT_TRUE(settings->import_to_storage(items.dump()));
    EXPECT_EQ(store->get("settings.envs").value().find(kAccess), std::string::npos);
    EXPECT_EQ(settings->get_environments().value(), std::vector<EnvInfo>{kTokenHome});
}

TEST_F(SettingsTokens, ProtectedTokensFromAnotherMachineReadAsNoTokens) {
    restart_sealer(std::make_shared<MemorySecretStore>());  // the other machine's keyring
    ASSERT_TRUE(settings->update_auth_info(kTokenHome));
    // Kept as raw JSON, to compare the sealed values later without opening them.
    const auto foreign = stored_list(*store);
    restart_sealer(secrets);

    auto envs = settings->get_environments().value();
    ASSERT_EQ(envs.size(), 1u);
    // Only the tokens are lost: the access token reads as none and the refresh token as an empty
    // string, while identity, alias and address are intact.
    EXPECT_EQ(envs[0], (EnvInfo{EnvInfoId{"hub1", "anna"}, "Home", "10.0.0.1", std::nullopt, ""}));

    // A rename keeps the protected values as they were; a sign-in replaces them.
    ASSERT_TRUE(settings->update_qhub_server(HubServerInfo{"", "Renamed", "anna", "hub1"}));
    auto kept = stored_list(*store);
    // Sealed values that do not open are carried over unchanged, so a machine that has their key
    // could still read them.
    EXPECT_EQ(kept[0]["access_token"], foreign[0]["access_token"]);
    EXPECT_EQ(kept[0]["refresh_token"], foreign[0]["refresh_token"]);
    EXPECT_EQ(kept[0]["alias"], "Renamed");

    ASSERT_TRUE(settings->update_auth_tokens("hub1", "anna", "new-refresh", "new-access"));
    auto auth = settings->get_auth_info("hub1", "anna").value();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->access_token, std::optional<std::string>("new-access"));
    EXPECT_EQ(auth->refresh_token, "new-refresh");
}

// Disconnecting needs no key: the access token becomes null without being opened, and the refresh
// token, which does not open either, stays as it was.
TEST_F(SettingsTokens, ClearingAnAccessTokenThatDoesNotOpenWritesNull) {
    restart_sealer(std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(settings->update_auth_info(kTokenHome));
    const auto foreign = stored_list(*store);
    restart_sealer(secrets);
    ASSERT_TRUE(settings->clear_access_token("hub1", "anna"));
    auto list = stored_list(*store);
    EXPECT_TRUE(list[0]["access_token"].is_null());
    EXPECT_EQ(list[0]["refresh_token"], foreign[0]["refresh_token"]);
}

TEST_F(SettingsTokens, ProtectedTokensAreBoundToTheirMemberAndIdentity) {
    ASSERT_TRUE(settings->update_auth_info(kTokenHome));
    ASSERT_TRUE(settings->update_auth_info(EnvInfo{EnvInfoId{"hub2", "anna"}, "", "", "a2", "r2"}));
    auto list = stored_list(*store);
    // Another entry's token, and one member's value in the other member.
    list[1]["access_token"] = list[0]["access_token"];
    // The copy above has to come first. It gives hub2 the sealed access token of hub1 in the right
    // member, so only the identity is wrong; the swap then leaves hub1 its own values, each in the
    // wrong member.
    std::swap(list[0]["access_token"], list[0]["refresh_token"]);
    ASSERT_TRUE(store->set("settings.envs", list.dump()));

    auto envs = settings->get_environments().value();
    EXPECT_EQ(envs[0].access_token, std::nullopt);
    EXPECT_EQ(envs[0].refresh_token, "");
    EXPECT_EQ(envs[1].access_token, std::nullopt);
    // The token that was not touched still opens: each is judged by itself, and a bad one does not
    // take its neighbour with it.
    EXPECT_EQ(envs[1].refresh_token, "r2");
}

TEST_F(SettingsTokens, WithoutSecretServiceSavedTokensSurviveUntilItAnswersAgain) {
    ASSERT_TRUE(settings->update_auth_info(kTokenHome));
    const auto saved = stored_list(*store);

    // The next run finds no credential store.
    secrets->set_available(false);
    // A new sealer is needed here, since the one before it has already worked with the key.
    restart_sealer(secrets);
    {
        // Covers every call of the run without a credential store, so the count below shows that
        // the warning is given once and not at each read or write.
        Capture capture(Level::Warn);
        auto envs = settings->get_environments().value();
        EXPECT_EQ(envs[0].access_token, std::nullopt);
        ASSERT_TRUE(settings->update_qhub_server(HubServerInfo{"", "Renamed", "anna", "hub1"}));
        ASSERT_TRUE(settings->update_auth_tokens("hub2", "bob", "run-refresh", "run-access"));
        // Within this run the new tokens still read back.
        EXPECT_EQ(settings->get_auth_info("hub2", "bob").value()->refresh_token, "run-refresh");
        auto warnings = capture.entries();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].target, "commons::secrets");
    }
    auto kept = stored_list(*store);
    // The tokens saved earlier cannot be opened in this run, but the rename and the new sign-in
    // rewrote the list without harming them.
    EXPECT_EQ(kept[0]["access_token"], saved[0]["access_token"]);
    EXPECT_EQ(kept[0]["refresh_token"], saved[0]["refresh_token"]);
    // Even without a credential store the new token is not written plain.
    EXPECT_EQ(store->get("settings.envs").value().find("run-refresh"), std::string::npos);

    // The run after that has its credential store back.
    secrets->set_available(true);
    restart_sealer(secrets);
    auto home = settings->get_auth_info("hub1", "anna").value();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->access_token, std::optional<std::string>(kAccess));
    EXPECT_EQ(home->refresh_token, kRefresh);
    EXPECT_EQ(home->alias, "Renamed");
    auto bob = settings->get_auth_info("hub2", "bob").value();
    ASSERT_TRUE(bob);
    // The entry of hub2 remains but its token no longer opens: it was sealed for the run without a
    // credential store, and no later run can read it.
    EXPECT_EQ(bob->refresh_token, "");
}

TEST_F(SettingsTokens, TheKeyIsOneItemOfTheCredentialStore) {
    ASSERT_TRUE(settings->update_auth_info(kTokenHome));
    ASSERT_TRUE(settings->update_auth_tokens("hub2", "bob", "r", "a"));
    auto items = secrets->items();
    // Two saves for two identities share one key, so the credential store does not grow with the
    // number of hubs.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, commons::secrets::kKeyItemName);
    // Looks through the rows under all the keys the store lists, not only the list of identities,
    // for the key's own text.
    for (const auto& key : store->get_keys(std::nullopt))
        EXPECT_EQ(store->get(key).value().find(items.begin()->second), std::string::npos);
}

}  // namespace
