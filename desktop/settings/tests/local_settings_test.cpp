/*
 * Checks the plain settings, the live log level, and export and import of the whole store. Most
 * tests write through LocalSettings and read the raw value from the store, or the other way round,
 * so both the stored form and its reading are pinned down. Failures are made real by working on
 * the database file itself, with a second SQLite connection or by damaging the file. After a
 * refused change the tests compare store or log level with the state before, because these
 * operations must take effect whole or not at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "commons/json/write.hpp"
#include "commons/logger/log.hpp"
#include "desktop/settings/env_info_json.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"

namespace {

using commons::logger::Capture;
using commons::logger::Level;
using qnly::settings::Appearance;
using qnly::settings::LocalSettings;
using settings_test::SettingsFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
namespace json = commons::json;
using ::testing::UnorderedElementsAre;

using LocalSettingsTest = SettingsFixture;

TEST_F(LocalSettingsTest, EmptyStoreGivesTheDefaults) {
    EXPECT_EQ(settings->get_mode(), Appearance::Light);
    EXPECT_EQ(settings->get_font_size(), "14px");
    EXPECT_EQ(settings->get_blocks_dir(), std::nullopt);
    EXPECT_EQ(settings->get_environments(), std::nullopt);
    // Two levels: the lookup succeeds, and its value says that no entry is saved.
    auto auth = settings->get_auth_info("hub", "user");
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, std::nullopt);

    // With no verbosity saved, the start-up step leaves Info on and Debug off.
    settings->update_logger();
    EXPECT_TRUE(commons::logger::enabled(Level::Info, "qnly::settings"));
    EXPECT_FALSE(commons::logger::enabled(Level::Debug, "qnly::settings"));
    // Reading never writes anything.
    EXPECT_TRUE(store->get_keys(std::nullopt).empty());
}

TEST_F(LocalSettingsTest, ModeIsStoredAsAJsonString) {
    // The quotes belong to the stored value: the mode is kept as JSON, unlike language, font size
    // and folder, which are stored as bare text.
    for (auto [mode, stored] :
         {std::pair{Appearance::Dark, "\"Dark\""}, std::pair{Appearance::System, "\"System\""},
          std::pair{Appearance::Light, "\"Light\""}}) {
        ASSERT_TRUE(settings->update_mode(mode));
        EXPECT_EQ(store->get("settings.mode"), std::optional<std::string>(stored));
        EXPECT_EQ(settings->get_mode(), mode);
    }
}

TEST_F(LocalSettingsTest, UnreadableModeReadsAsLight) {
    // Only an exact JSON string with the right capitals counts. Dark without quotes is not JSON,
    // and text after a valid string spoils it too. The last row is readable and shows that the
    // result is not simply Light every time.
    const std::vector<std::pair<std::string, Appearance>> cases = {
        {"Dark", Appearance::Light},
        {"\"dark\"", Appearance::Light},
        {"\"DARK\"", Appearance::Light},
        {"", Appearance::Light},
        {"42", Appearance::Light},
        {"null", Appearance::Light},
        {"\"Dark\" trailing", Appearance::Light},
        {"\"System\"", Appearance::System},
    };
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(store->set("settings.mode", stored));
        EXPECT_EQ(settings->get_mode(), expected) << stored;
    }
}

TEST_F(LocalSettingsTest, TextSettingsAreStoredUnchanged) {
    ASSERT_TRUE(settings->update_lang("de"));
    // The size is not checked on the way in or out, so whoever uses it has to cope with any text.
    ASSERT_TRUE(settings->update_font_size("not a size"));
    ASSERT_TRUE(settings->update_blocks_dir("/home/u/my blocks"));
    EXPECT_EQ(store->get("settings.lang"), std::optional<std::string>("de"));
    EXPECT_EQ(store->get("settings.font.size"), std::optional<std::string>("not a size"));
    EXPECT_EQ(settings->get_font_size(), "not a size");
    EXPECT_EQ(settings->get_blocks_dir(), std::optional<std::string>("/home/u/my blocks"));
    ASSERT_TRUE(settings->update_font_size(""));
    EXPECT_EQ(settings->get_font_size(), "");
}

TEST_F(LocalSettingsTest, VerboseSwitchesTheLevelAtOnceAndIsStored) {
    {
        // The messages announcing a change must pass an Info filter, so a user sees them even when
        // going back from Debug to Info.
        Capture capture(Level::Info);
        ASSERT_TRUE(settings->update_logger_verbose(true));
        ASSERT_TRUE(settings->update_logger_verbose(false));
        EXPECT_THAT(capture.messages("qnly::settings"),
                    ElementsAre("Log level changed to Debug", "Log level changed to Info"));
    }
    EXPECT_EQ(store->get("settings.log.verbose"), std::optional<std::string>("false"));
    // The switch acts on the running logger, with no restart and no call of update_logger.
    EXPECT_FALSE(commons::logger::enabled(Level::Debug, "qnly::settings"));

    ASSERT_TRUE(settings->update_logger_verbose(true));
    EXPECT_EQ(store->get("settings.log.verbose"), std::optional<std::string>("true"));
    QLOG_DEBUG("qnly::settings", "a debug record after the switch");
    // Verbose mode does not open Debug for every target: this record must stay out of the file
    // while the one above reaches it.
    QLOG_DEBUG("other::target", "never written");
    auto log = log_bytes();
    EXPECT_THAT(log, HasSubstr("a debug record after the switch"));
    EXPECT_THAT(log, HasSubstr("Log level changed to Debug"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("never written")));
}

TEST_F(LocalSettingsTest, SavedVerbosityIsAppliedOnlyForTheExactTextTrue) {
    // The pair's constructor turns the literals into pointers, so rows with texts of different
    // length still have one type, as the braced list needs.
    for (auto [stored, debug] : {std::pair{"true", true}, std::pair{"TRUE", false}, std::pair{"1", false},
                                 std::pair{"true ", false}, std::pair{"false", false}}) {
        // Each row starts from Info, so Debug seen afterwards can only come from this row's
        // update_logger call and not from the "true" row before.
        settings->update_logger_level(Level::Info);
        ASSERT_TRUE(store->set("settings.log.verbose", stored));
        settings->update_logger();
        EXPECT_EQ(commons::logger::enabled(Level::Debug, "qnly::settings"), debug) << stored;
    }
}

TEST_F(LocalSettingsTest, FailedVerboseWriteKeepsTheLevel) {
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "storage" / "storage.db").c_str(), &raw), SQLITE_OK);
        // A NULL value for the key, planted past the store, is what makes the later write of that
        // key fail.
        sqlite3_exec(raw, "INSERT INTO general (key, val) VALUES ('settings.log.verbose', NULL);", nullptr,
                     nullptr, nullptr);
        sqlite3_close(raw);
    }
    // The level may change only after the value is stored. The other order would leave the program
    // logging at Debug while the saved setting says otherwise.
    auto result = settings->update_logger_verbose(true);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message().empty());
    EXPECT_FALSE(commons::logger::enabled(Level::Debug, "qnly::settings"));
}

TEST_F(LocalSettingsTest, LevelChangeThatCannotBeBuiltKeepsTheRunningConfiguration) {
    // A logs directory below a file cannot be created.
    std::ofstream(dir / "blocker").close();
    // Only the logs directory differs from the working options. The second object shares the
    // logger handle, so a level change that went through would show in the global checks below.
    auto broken = options;
    broken.logs_dir = dir / "blocker" / "logs";
    LocalSettings other(broken, store, *handle, sealer);
    {
        Capture capture;
        other.update_logger_level(Level::Debug);
        // A failed change must not announce itself: the "Log level changed" record belongs to a
        // configuration that is in force.
        EXPECT_TRUE(capture.entries().empty());
    }
    // Debug stays off and Info stays on, so the old configuration was neither replaced nor torn
    // down.
    EXPECT_FALSE(commons::logger::enabled(Level::Debug, "qnly::settings"));
    EXPECT_TRUE(commons::logger::enabled(Level::Info, "qnly::settings"));
}

TEST_F(LocalSettingsTest, ExportOfAnEmptyStoreIsAnEmptyArray) {
    EXPECT_EQ(settings->export_storage().value(), "[]");
}

TEST_F(LocalSettingsTest, ExportListsEveryRowCompactAndImportRestoresThem) {
    // Rows chosen to break a careless export: two keys whose hub parts differ only in case, JSON
    // within a value, backslashes, line breaks, a tab and a character outside ASCII.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"settings.lang", "pl"},
        {"settings.mode", "\"Dark\""},
        {"settings.font.size", "16px"},
        {"qhub/AB/logic/blocks/1", "{\"id\":\"1\",\"n\":\"quote \\\" and \\\\\"}"},
        {"qhub/ab/logic/rooms/r", ""},
        {"odd key \xC3\xBC\n", "multi\nline\tvalue"},
    };
    for (const auto& [k, v] : rows) ASSERT_TRUE(store->set(k, v));
    ASSERT_TRUE(settings->update_auth_info(
        {{"hub", "user"}, "Home", "10.0.0.2", std::string("access-1"), "refresh-1"}));
    // Kept as raw text, with the tokens in protected form, to be compared byte for byte after the
    // import.
    auto envs_before = store->get("settings.envs");

    const std::string exported = settings->export_storage().value();
    // A line break inside a key or value must appear escaped, so the text as a whole stays on one
    // line.
    EXPECT_EQ(exported.find('\n'), std::string::npos);
    // Looks for the space that an indented writer puts after a colon. It works only while no row
    // above contains that sequence itself.
    EXPECT_EQ(exported.find("\": "), std::string::npos);
    EXPECT_THAT(exported, HasSubstr(R"({"key":"settings.lang","value":"pl"})"));

    ASSERT_TRUE(store->clear());
    // A row that is not in the export shows that an import replaces the store and does not merge
    // into it.
    ASSERT_TRUE(store->set("stale", "gone after import"));
    Capture capture;
    ASSERT_TRUE(settings->import_to_storage(exported));
    EXPECT_THAT(capture.messages("qnly::settings"), ::testing::Contains("LOADING settings.lang"));
    EXPECT_EQ(store->get("stale"), std::nullopt);
    for (const auto& [k, v] : rows) EXPECT_EQ(store->get(k), std::optional<std::string>(v)) << k;
    // Tokens that are already protected pass through the import unchanged; sealing them a second
    // time would alter this text.
    EXPECT_EQ(store->get("settings.envs"), envs_before);
    // Comparing the whole text also fixes the order of the rows, which the lookups above do not
    // see.
    EXPECT_EQ(settings->export_storage().value(), exported);
    // Equal bytes are not enough: the tokens must still open with the same sealer after the round
    // trip.
    auto auth = settings->get_auth_info("hub", "user").value();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->refresh_token, "refresh-1");
}

TEST_F(LocalSettingsTest, ImportOfAnEmptyArrayEmptiesTheStore) {
    ASSERT_TRUE(store->set("a", "1"));
    // A list without rows is a valid export, so it clears the store instead of being refused.
    ASSERT_TRUE(settings->import_to_storage("[]"));
    EXPECT_TRUE(store->get_keys(std::nullopt).empty());
}

TEST_F(LocalSettingsTest, ImportLaterDuplicateWins) {
    // The second item has its members in reverse order and an unknown one besides; both are
    // accepted, and "a" ends up as "2".
    ASSERT_TRUE(
        settings->import_to_storage(R"([{"key":"a","value":"1"},{"value":"2","key":"a","extra":0}])"));
    EXPECT_EQ(store->get("a"), std::optional<std::string>("2"));
}

TEST_F(LocalSettingsTest, ImportOfATextThatIsNotAnExportChangesNothing) {
    ASSERT_TRUE(store->set("settings.lang", "en"));
    ASSERT_TRUE(store->set("qhub/h/logic/blocks/b", "{}"));
    // In the last row the first item is valid and the second is not. Nothing of the first may
    // reach the store, so the whole text has to be read before anything is written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", ""},
        {"", ""},
        {R"({"key":"a","value":"1"})", "a sequence"},
        {"[5]", "struct ExportItem"},
        {R"([{"key":"a"}])", "missing field `value`"},
        {R"([{"key":"a","value":null}])", "invalid type: null"},
        {R"([{"key":"a","value":1}])", "invalid type: integer `1`"},
        {R"([{"key":"a","key":"b","value":"1"}])", "duplicate field `key`"},
        {R"([{"key":"a","value":"1"},{"key":"b"}])", "missing field `value`"},
    };
    for (const auto& [text, message] : cases) {
        auto result = settings->import_to_storage(text);
        ASSERT_FALSE(result) << text;
        EXPECT_THAT(result.error().message(), HasSubstr(message)) << text;
        // Compares the complete set of keys, so an added row is noticed as well as a lost one.
        EXPECT_THAT(store->get_keys(std::nullopt),
                    UnorderedElementsAre("settings.lang", "qhub/h/logic/blocks/b"));
        EXPECT_EQ(store->get("settings.lang"), std::optional<std::string>("en"));
    }
}

TEST_F(LocalSettingsTest, ImportThatFailsWhileWritingLeavesTheStoreAsItWas) {
    ASSERT_TRUE(store->set("settings.lang", "en"));
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "storage" / "storage.db").c_str(), &raw), SQLITE_OK);
        // The trigger lets "first" in and refuses only "bad", so the failure comes in the middle
        // of the import. ABORT undoes just the failing statement; bringing back "settings.lang"
        // and removing "first" takes a rollback of the whole transaction.
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TRIGGER refuse BEFORE INSERT ON general WHEN NEW.key = 'bad' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    auto result = settings->import_to_storage(R"([{"key":"first","value":"1"},{"key":"bad","value":"2"}])");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "refused");
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre("settings.lang"));
}

TEST_F(LocalSettingsTest, ImportWhoseEnvironmentsCannotBeReadIsRefusedWhole) {
    ASSERT_TRUE(store->set("settings.lang", "en"));
    ASSERT_TRUE(settings->update_auth_info({{"hub", "user"}, "Home", "10.0.0.2", "acc", "ref"}));
    // A copy of all rows, with the protected tokens of the saved environment, serves as the
    // reference for every case.
    const auto before = store->rows().value();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alias not text",
         R"([{"id":{"qhub_id":"h","username":"u"},"alias":5,"address":"a","access_token":"PLAIN-ACCESS-1","refresh_token":"PLAIN-REFRESH-1"}])"},
        {"missing identity",
         R"([{"alias":"x","address":"a","access_token":"PLAIN-ACCESS-1","refresh_token":"PLAIN-REFRESH-1"}])"},
        {"one object, not a list",
         R"({"id":{"qhub_id":"h","username":"u"},"alias":"x","address":"a","access_token":"PLAIN-ACCESS-1","refresh_token":"PLAIN-REFRESH-1"})"},
        {"not JSON", "PLAIN-REFRESH-1 PLAIN-ACCESS-1"},
    };
    for (const auto& [name, envs] : cases) {
        SCOPED_TRACE(name);
        json::Json items = json::Json::array();
        // A valid row comes before the bad one, so the test would notice an import that writes
        // rows as it goes.
        items.push_back(to_json(qnly::settings::ExportItem{"settings.font.size", "18px"}));
        // The list travels as text inside a JSON string, so the outer export stays well formed
        // even when the list itself is not JSON.
        items.push_back(to_json(qnly::settings::ExportItem{"settings.envs", envs}));
        auto result = settings->import_to_storage(json::to_compact(items));
        ASSERT_FALSE(result);
        EXPECT_THAT(
            result.error().message(),
            ::testing::StartsWith("the imported `settings.envs` is not a list of saved environments: "));
        // The reader's message is part of the error, and it must describe the fault without
        // quoting tokens from the text.
        EXPECT_THAT(result.error().message(), Not(HasSubstr("PLAIN-")));
        EXPECT_EQ(store->rows().value(), before);
        // Equal rows do not prove that nothing was written: a write that was rolled back can leave
        // its text in unused parts of the database or in the journal. So the raw files are
        // searched as well.
        for (const char* file : {"storage.db", "storage.db-journal"})
            EXPECT_THAT(settings_test::read_bytes(dir / "storage" / file), Not(HasSubstr("PLAIN-"))) << file;
    }
}

// The file damaged under the open store: the export says so instead of "[]".
TEST_F(LocalSettingsTest, ExportOfAnUnreadableStoreIsTheStoresError) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    // Each function changes the file in place instead of replacing it, so the connection the store
    // already holds runs into the damage.
    const std::vector<Case> cases = {
        {"garbage",
         [](const fs::path& db) { std::ofstream(db, std::ios::binary) << std::string(8192, 'x'); }},
        {"truncated", [](const fs::path& db) { fs::resize_file(db, 50); }},
        {"zero bytes", [](const fs::path& db) { fs::resize_file(db, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh store, since the one before has a ruined file. The last one is
        // taken down by the fixture as usual.
        TearDown();
        SetUp();
        // With a row saved, an empty list would be a wrong answer and not merely a doubtful one.
        ASSERT_TRUE(store->set("settings.lang", "en"));
        c.damage(dir / "storage" / "storage.db");
        auto exported = settings->export_storage();
        ASSERT_FALSE(exported) << *exported;
        EXPECT_FALSE(exported.error().message().empty());
    }
}

}  // namespace
