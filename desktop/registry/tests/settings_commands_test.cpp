// The settings commands as the page calls them: through the registry, with the
// local settings managed, a real store and the logging installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "commons/logger/log.hpp"
#include "desktop/settings/interface.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"

namespace {

namespace fs = std::filesystem;
using commons::json::Value;
using commons::logger::Capture;
using commons::logger::Level;
using qnly::context::CommandResult;
using qnly::context::Payload;
using qnly::settings::EnvInfo;
using qnly::settings::LocalSettings;
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::app::json;

// A text the way the page receives it inside an answer.
std::string page_text(std::string_view text) { return commons::json::quoted(text); }
// A JSON literal of the test, written compactly in its own key order.
Value with(std::string_view key, std::string value) {
    // Building the value directly, instead of parsing a literal, lets paths and whole exports pass
    // through without escaping their quotes or backslashes.
    return Value::object({{std::string(key), Value::from_string(std::move(value))}});
}
using ::testing::HasSubstr;
using ::testing::Not;

// A store whose writes can be made to fail, over a real one.
class BrittleStore final : public commons::storage::Storage {
  public:
    // Ownership of the inner store is shared, so a test can keep reading and writing it directly
    // while the commands go through this wrapper.
    explicit BrittleStore(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}
    // Checked on every call of a changing method, so a test can switch it on after the settings
    // have been built. Reading methods ignore it.
    bool broken = false;
    // The tests expect this text back in the answers, either unchanged or behind a prefix, so they
    // refer to the store's own message and not to a general one.
    static constexpr std::string_view kError = "database is locked";

    std::string debug_text() const override { return "brittle"; }
    commons::error::Result<void> clear() override {
        // The failure is returned before the inner store is touched, so a refused change leaves
        // nothing half written. The other changing methods follow the same pattern.
        if (broken) return commons::error::fail(std::string(kError));
        return inner_->clear();
    }
    commons::error::Result<std::optional<std::string>> set(std::string_view key,
                                                           std::string_view value) override {
        if (broken) return commons::error::fail(std::string(kError));
        return inner_->set(key, value);
    }
    // Reads keep working while the store is broken. A command that first loads a record and then
    // saves it therefore fails at the save, which is the case the tests want to see.
    std::optional<std::string> get(std::string_view key) const override { return inner_->get(key); }
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override {
        return inner_->get_keys(prefix);
    }
    commons::error::Result<std::optional<std::string>> remove(std::string_view key) override {
        if (broken) return commons::error::fail(std::string(kError));
        return inner_->remove(key);
    }
    commons::error::Result<std::optional<std::string>> lookup(std::string_view key) const override {
        return inner_->lookup(key);
    }
    // The bulk changes must fail as well; otherwise a command that writes several entries at once
    // would slip past the broken flag.
    commons::error::Result<void> replace_all(std::span<const Entry> entries) override {
        if (broken) return commons::error::fail(std::string(kError));
        return inner_->replace_all(entries);
    }
    commons::error::Result<void> apply(std::span<const Change> changes) override {
        if (broken) return commons::error::fail(std::string(kError));
        return inner_->apply(changes);
    }
    commons::error::Result<std::vector<Row>> rows() const override { return inner_->rows(); }

  private:
    std::shared_ptr<Storage> inner_;
};

// Adds a FakeApp to the settings fixture and lets its commands work on the fixture's store through
// a BrittleStore. Tests prepare or inspect data through the inherited store and settings, then
// call commands by name and compare the answers as text.
class SettingsCommands : public settings_test::SettingsFixture {
  protected:
    void SetUp() override {
        // The base must run first: the store wrapped below, and the handle dereferenced for the
        // managed settings, have to exist by then.
        SettingsFixture::SetUp();
        brittle = std::make_shared<BrittleStore>(store);
        // The commands get a LocalSettings of their own, separate from the inherited settings
        // object. The tests count on both seeing the same data, since environments saved through
        // one are listed through the other.
        app.managed.manage(std::make_shared<LocalSettings>(options, brittle, *handle, sealer));
    }

    CommandResult call(std::string_view name, Payload payload = Value::object()) {
        return testkit::commands::invoke(app, name, std::move(payload));
    }
    CommandResult send(std::string_view name, std::string_view args) { return call(name, json(args)); }
    // The answer as text, keys in the order the page gets them.
    std::string text_of(std::string_view name, Payload payload = Value::object()) {
        // A success becomes its JSON text and a failure the word error followed by the JSON of the
        // error, so one string comparison covers both outcomes.
        return answer_text(call(name, std::move(payload)));
    }

    // The log file's lines, without the time stamp.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::istringstream in(log_bytes());
        for (std::string line; std::getline(in, line);) {
            // Cuts after the first "] " only, so a later bracket in the message survives: "[x] a]
            // b" becomes "a] b". A line without that mark is kept whole.
            auto at = line.find("] ");
            out.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
        return out;
    }

    void save_environment(std::string hub, std::string user, std::string alias, std::string access,
                          std::string refresh) {
        // The fields are filled by position: the id and user pair, alias, address, access token,
        // refresh token. Several are plain text, so swapping two of them would still compile. The
        // address is the same for every environment, which leaves id and user to tell them apart.
        EnvInfo env{{std::move(hub), std::move(user)},
                    std::move(alias),
                    "192.168.1.5",
                    std::move(access),
                    std::move(refresh)};
        // A failed ASSERT in a helper returns from the helper only; the calling test would run on
        // with the environment missing, though it is still reported as failed.
        ASSERT_TRUE(settings->update_auth_info(env));
    }

    FakeApp app;
    // Kept beside the managed settings so that a test can still reach the broken flag.
    std::shared_ptr<BrittleStore> brittle;
};

TEST_F(SettingsCommands, FreshInstallationAnswersTheDefaults) {
    // The export answers a JSON string whose content is an array, hence the quotes around the
    // brackets; the list of environments is a real array and has none.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"settings_get_lang", "null"},          {"settings_get_mode", R"("Light")"},
        {"settings_get_qhubs", "[]"},           {"settings_get_font_size", R"("14px")"},
        {"settings_get_blocks_dir", "null"},    {"settings_get_logger_verbose", "false"},
        {"settings_export_storage", R"("[]")"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(text_of(name), expected) << name;
    // Defaults must come from the reading code alone. If a getter stored its default, the store
    // would no longer be empty here.
    EXPECT_TRUE(store->get_keys(std::nullopt).empty()) << "reading wrote something";
}

TEST_F(SettingsCommands, ChangedSettingsAreAnsweredBack) {
    // The language row carries an extra key, x, which must be ignored and not refused.
    const std::pair<std::string_view, std::string_view> updates[] = {
        {"settings_update_lang", R"({"lang": "pl", "x": 1})"},
        {"settings_update_mode", R"({"mode": "Dark"})"},
        {"settings_update_font_size", R"({"size": "18px"})"},
    };
    for (const auto& [name, args] : updates) {
        EXPECT_EQ(answer_text(send(name, args)), "null") << name;
    }
    EXPECT_EQ(text_of("settings_get_lang"), R"("pl")");
    EXPECT_EQ(text_of("settings_get_mode"), R"("Dark")");
    EXPECT_EQ(text_of("settings_get_font_size"), R"("18px")");
    // The mode is stored as JSON text with its quotes, so the stored value has six characters, not
    // four.
    EXPECT_EQ(store->get("settings.mode"), std::optional<std::string>("\"Dark\""));

    // The value is put in the store directly, past the update command, to test how stored text is
    // read: "true" means on, while "TRUE" is not recognised and gives false without an error.
    ASSERT_TRUE(store->set("settings.log.verbose", "true"));
    EXPECT_EQ(text_of("settings_get_logger_verbose"), "true");
    ASSERT_TRUE(store->set("settings.log.verbose", "TRUE"));
    EXPECT_EQ(text_of("settings_get_logger_verbose"), "false");
}

TEST_F(SettingsCommands, ModeNameIsCaseSensitive) {
    EXPECT_EQ(answer_text(send("settings_update_mode", R"({"mode": "dark"})")),
              "error " + page_text("invalid args `mode` for command `settings_update_mode`: unknown "
                                   "variant `dark`, expected one of `Light`, `Dark`, `System`"));
    // The bad name is refused while the argument is read, so no value reaches the store and the
    // next read still gives the default.
    EXPECT_EQ(store->get("settings.mode"), std::nullopt);
    EXPECT_EQ(text_of("settings_get_mode"), R"("Light")");
}

TEST_F(SettingsCommands, SavedEnvironmentsAreShownWithoutTokensAndRenamedByIdAndUser) {
    save_environment("hub-1", "anna", "home", "access-secret-1", "refresh-secret-1");
    save_environment("hub-2", "bob", "office", "access-secret-2", "refresh-secret-2");

    // As text: the keys keep the record's order, never sorted.
    const std::string listed = text_of("settings_get_qhubs");
    // Each listed environment carries four fields only, and the two come in the order they were
    // saved.
    EXPECT_EQ(listed, R"([{"address":"192.168.1.5","alias":"home","user":"anna","id":"hub-1"},)"
                      R"({"address":"192.168.1.5","alias":"office","user":"bob","id":"hub-2"}])");
    EXPECT_THAT(listed, Not(HasSubstr("secret")));

    // The address is not used for the match and not changed.
    auto renamed =
        send("settings_update_qhub",
             R"({"qhub": {"address": "10.9.9.9", "alias": "cellar", "user": "anna", "id": "hub-1"}})");
    EXPECT_EQ(answer_text(renamed), "null");
    // The user name is compared with its case.
    auto unmatched = send("settings_update_qhub",
                          R"({"qhub": {"address": "", "alias": "x", "user": "Bob", "id": "hub-2"}})");
    // A rename that matches no environment is not an error: it answers null like a successful one,
    // and the list below shows that nothing changed.
    EXPECT_EQ(answer_text(unmatched), "null");
    EXPECT_EQ(text_of("settings_get_qhubs"),
              R"([{"address":"192.168.1.5","alias":"cellar","user":"anna","id":"hub-1"},)"
              R"({"address":"192.168.1.5","alias":"office","user":"bob","id":"hub-2"}])");
    // Renaming keeps the tokens.
    auto auth = settings->get_auth_info("hub-1", "anna");
    // Two checks in one: the call itself succeeded, and it found a record. The dereference below
    // needs both.
    ASSERT_TRUE(auth && *auth);
    EXPECT_EQ((*auth)->refresh_token, "refresh-secret-1");

    auto deleted =
        send("settings_delete_qhub",
             R"({"qhub": {"address": "192.168.1.5", "alias": "office", "user": "bob", "id": "hub-2"}})");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(text_of("settings_get_qhubs"),
              R"([{"address":"192.168.1.5","alias":"cellar","user":"anna","id":"hub-1"}])");
}

TEST_F(SettingsCommands, EnvironmentRecordMissingAFieldIsRefused) {
    // The record lacks its user. Since id and user together pick the environment, a missing user
    // is refused and not taken as empty.
    auto answer = send("settings_delete_qhub", R"({"qhub": {"address": "a", "alias": "b", "id": "h"}})");
    EXPECT_EQ(answer_text(answer),
              "error " + page_text("invalid args `qhub` for command `settings_delete_qhub`: missing "
                                   "field `user`"));
}

TEST_F(SettingsCommands, BlocksDirectoryIsCreatedThenStored) {
    const fs::path chosen = dir / "my blocks";
    EXPECT_EQ(text_of("settings_update_blocks_dir", with("dir", chosen.string())), "null");
    // The folder made on disk is the "blocks" folder inside the chosen one, while the setting
    // keeps the chosen folder itself. The space in the name checks that the path is taken whole.
    EXPECT_TRUE(fs::is_directory(chosen / "blocks"));
    EXPECT_EQ(text_of("settings_get_blocks_dir"), page_text(chosen.string()));

    // An existing directory is kept as it is.
    std::ofstream(chosen / "blocks" / "keep.txt") << "x";
    ASSERT_TRUE(call("settings_update_blocks_dir", with("dir", chosen.string())));
    EXPECT_TRUE(fs::exists(chosen / "blocks" / "keep.txt"));
}

TEST_F(SettingsCommands, BlocksDirectoryMustBeAnAbsolutePath) {
    ASSERT_TRUE(store->set("settings.dir.blocks", "/old"));
    // Run from a folder of the test's own, so that whatever a relative path
    // would make lands where the test can see it.
    const fs::path outer = dir / "work";
    // Two levels are needed because of "../up": started from inner it would land in outer, so both
    // folders can be checked for strays afterwards.
    const fs::path inner = outer / "inner";
    fs::create_directories(inner);
    const fs::path started_in = fs::current_path();
    fs::current_path(inner);
    // The working directory belongs to the whole process. The destructor puts it back however the
    // test body ends, including an early return from a failed ASSERT, so later tests and the
    // fixture's clean-up don't run from inside this folder.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{started_in};

    for (const char* given : {"", "relative", "../up"}) {
        EXPECT_EQ(text_of("settings_update_blocks_dir", with("dir", given)),
                  "error " + page_text("The blocks directory must be an absolute path"))
            << '"' << given << '"';
        EXPECT_EQ(store->get("settings.dir.blocks"), std::optional<std::string>("/old")) << given;
    }
    EXPECT_TRUE(fs::is_empty(inner));
    // One entry is right: outer holds inner and nothing else. A folder made from "../up" would
    // raise the count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(outer), fs::directory_iterator()), 1);

    // The same command with an absolute path replaces the old value, which shows that the refusals
    // above came from the form of the path.
    const fs::path chosen = dir / "absolute";
    EXPECT_EQ(text_of("settings_update_blocks_dir", with("dir", chosen.string())), "null");
    EXPECT_TRUE(fs::is_directory(chosen / "blocks"));
    EXPECT_EQ(store->get("settings.dir.blocks"), std::optional<std::string>(chosen.string()));
}

TEST_F(SettingsCommands, BlocksDirectoryThatCannotBeMadeAnswersTheSystemMessageAndStoresNothing) {
    ASSERT_TRUE(store->set("settings.dir.blocks", "/old"));
    const fs::path file = dir / "plain-file";
    std::ofstream(file) << "x";
    const fs::path blocked = dir / "holder";
    fs::create_directories(blocked);
    std::ofstream(blocked / "blocks") << "not a directory";

    // The expected wording is taken from the standard library at run time, since the message text
    // differs between platforms.
    const std::string not_a_directory = std::make_error_code(std::errc::not_a_directory).message();
    // Two ways to fail: the first target lies below a plain file, and the second is a real
    // directory whose "blocks" name is already taken by a file. In both, the old setting must
    // stay, so the folder has to be made before the new path is stored.
    for (const fs::path& target : {file / "sub", blocked}) {
        EXPECT_EQ(text_of("settings_update_blocks_dir", with("dir", target.string())),
                  "error " + page_text(not_a_directory))
            << target;
        EXPECT_EQ(store->get("settings.dir.blocks"), std::optional<std::string>("/old"));
    }
}

TEST_F(SettingsCommands, FailedWritesAnswerThePlainStoreMessage) {
    brittle->broken = true;
    // Every row has valid arguments, so the error can only come from the write. The two qhub rows
    // name an environment that was never saved and still fail, which shows that a write is
    // attempted even when nothing matches.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"settings_update_lang", R"({"lang": "en"})"},
        {"settings_update_mode", R"({"mode": "System"})"},
        {"settings_update_font_size", R"({"size": "10px"})"},
        {"settings_update_qhub", R"({"qhub": {"address": "a", "alias": "b", "user": "c", "id": "d"}})"},
        {"settings_delete_qhub", R"({"qhub": {"address": "a", "alias": "b", "user": "c", "id": "d"}})"},
        {"settings_import_storage", R"({"data": "[]"})"},
        {"settings_clear_storage", R"({})"},
    };
    for (const auto& [name, args] : cases) {
        EXPECT_EQ(answer_text(send(name, args)), "error " + page_text(BrittleStore::kError)) << name;
    }
    // This command is called apart from the table because its path depends on the test's folder,
    // known only at run time.
    EXPECT_EQ(text_of("settings_update_blocks_dir", with("dir", (dir / "b").string())),
              "error " + page_text(BrittleStore::kError));
    // Import and clear restart the app when they succeed; after a failed write they must not.
    EXPECT_EQ(app.restarts(), 0);
}

TEST_F(SettingsCommands, VerboseFailureIsAnErrorObjectAndKeepsTheLevel) {
    brittle->broken = true;
    // Unlike the other commands, which answer the store's message as a plain string, this one
    // answers an object with a kind and puts "logger error: " before the message.
    EXPECT_EQ(answer_text(send("settings_update_logger_verbose", R"({"verbose": true})")),
              R"(error {"kind":"other","message":"logger error: database is locked"})");
    // The level must not run ahead of the setting: when the choice could not be saved, debug
    // records stay off.
    EXPECT_FALSE(commons::logger::enabled(Level::Debug, "qnly::settings::interface"));
}

TEST_F(SettingsCommands, VerbosityDecidesWhichEntryRecordsReachTheLog) {
    ASSERT_TRUE(call("settings_get_lang"));
    ASSERT_TRUE(call("settings_get_qhubs"));
    auto lines = log_lines();
    EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("settings_get_lang"))));
    // With verbosity off, only the record that ends with the list is written. The bare command
    // name is the debug record, and matching on the end of the line tells the two apart.
    EXPECT_THAT(lines, ::testing::Contains(::testing::EndsWith("settings_get_qhubs []")));
    EXPECT_THAT(lines, Not(::testing::Contains(::testing::EndsWith("settings_get_qhubs"))));

    auto on = send("settings_update_logger_verbose", R"({"verbose": true})");
    EXPECT_EQ(answer_text(on), "null");
    EXPECT_EQ(text_of("settings_get_logger_verbose"), "true");
    ASSERT_TRUE(call("settings_get_lang"));
    lines = log_lines();
    // Whether verbosity is being switched on or off, this record reaches the log, so the log
    // itself shows when its detail changed.
    EXPECT_THAT(lines, ::testing::Contains(::testing::EndsWith("settings_update_logger_verbose: true")));
    EXPECT_THAT(lines, ::testing::Contains(::testing::EndsWith("settings_get_lang")));

    ASSERT_TRUE(send("settings_update_logger_verbose", R"({"verbose": false})"));
    // A command not called earlier in this test is used here, since the file still holds the lines
    // written while verbosity was on.
    ASSERT_TRUE(call("settings_get_font_size"));
    lines = log_lines();
    EXPECT_THAT(lines, ::testing::Contains(::testing::EndsWith("settings_update_logger_verbose: false")));
    EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("settings_get_font_size"))));
}

TEST_F(SettingsCommands, EveryCommandWritesItsOwnEntryRecord) {
    // One saved environment gives the list record at the end something to print, and gives the
    // token check something to find if it leaked.
    save_environment("hub-1", "anna", "home", "access-secret", "refresh-secret");
    struct Case {
        std::string_view command;
        std::string_view args;
        Level level;
        std::string message;
    };
    // The row that sets verbosity to false is followed by rows that still expect debug records, so
    // the capture has to receive them whatever level the log file uses.
    const Case cases[] = {
        {"settings_get_lang", "{}", Level::Debug, "settings_get_lang"},
        {"settings_update_lang", R"({"lang": "en"})", Level::Debug, "settings_update_lang"},
        {"settings_get_mode", "{}", Level::Debug, "settings_get_mode"},
        {"settings_update_mode", R"({"mode": "Dark"})", Level::Debug, "settings_update_mode"},
        {"settings_get_font_size", "{}", Level::Debug, "settings_get_font_size"},
        {"settings_update_font_size", R"({"size": "12px"})", Level::Debug, "settings_update_font_size"},
        {"settings_get_blocks_dir", "{}", Level::Debug, "settings_get_blocks_dir"},
        {"settings_get_logger_verbose", "{}", Level::Debug, "settings_get_logger_verbose"},
        {"settings_update_logger_verbose", R"({"verbose": false})", Level::Info,
         "settings_update_logger_verbose: false"},
        {"settings_delete_qhub", R"({"qhub": {"address": "a", "alias": "b", "user": "c", "id": "d"}})",
         Level::Debug, "settings_delete_qhub"},
        {"settings_update_qhub", R"({"qhub": {"address": "a", "alias": "b", "user": "c", "id": "d"}})",
         Level::Debug,
         "settings_update_qhub HubServerInfo { address: \"a\", alias: \"b\", user: \"c\", id: "
         "\"d\" }"},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the records of one command out of the count for the
        // next.
        Capture capture;
        ASSERT_TRUE(send(c.command, c.args)) << c.command;
        std::vector<Capture::Entry> mine;
        for (auto& e : capture.entries())
            if (e.target == "qnly::settings::interface") mine.push_back(e);
        // Exactly one record from this target is required; records of other targets are filtered
        // out above. The check is fatal because the lines below read the first element.
        ASSERT_EQ(mine.size(), 1u) << c.command;
        EXPECT_EQ(mine[0].level, c.level) << c.command;
        EXPECT_EQ(mine[0].message, c.message) << c.command;
    }

    // Listing environments is checked outside the table because it writes two records: a debug one
    // on entry, then an info one with the result.
    Capture capture;
    ASSERT_TRUE(call("settings_get_qhubs"));
    std::vector<std::pair<Level, std::string>> qhubs;
    for (auto& e : capture.entries())
        if (e.target == "qnly::settings::interface") qhubs.emplace_back(e.level, e.message);
    ASSERT_EQ(qhubs.size(), 2u);
    EXPECT_EQ(qhubs[0], std::make_pair(Level::Debug, std::string("settings_get_qhubs")));
    EXPECT_EQ(qhubs[1].first, Level::Info);
    EXPECT_EQ(qhubs[1].second,
              "settings_get_qhubs [HubServerInfo { address: \"192.168.1.5\", alias: \"home\", user: "
              "\"anna\", id: \"hub-1\" }]");
    // This check covers the records of every target, not just the commands' own, as a token could
    // leak from any layer.
    for (const auto& e : capture.entries()) EXPECT_THAT(e.message, Not(HasSubstr("secret")));
}

TEST_F(SettingsCommands, ExportClearAndImportRestartAndKeepEveryValue) {
    ASSERT_TRUE(send("settings_update_lang", R"({"lang": "de"})"));
    // A key written straight into the store, outside the settings, shows that export and import
    // carry all entries and not just those the settings know.
    ASSERT_TRUE(store->set("qhub/h1/logic/blocks/b1", R"({"id":"b1"})"));
    save_environment("hub-1", "anna", "home", "access-secret", "refresh-secret");
    const auto before = store->get_keys(std::nullopt);

    auto exported = call("settings_export_storage");
    // The answer is a string holding JSON text, not an array, so it can be handed back to the
    // import unchanged.
    ASSERT_TRUE(exported && exported->kind() == commons::json::Kind::String);
    const std::string text = exported->as_string();
    EXPECT_THAT(text, HasSubstr(R"({"key":"settings.lang","value":"de"})"));
    // The tokens must not be readable in the export, yet the access token is read back after the
    // import below. The export therefore has to carry them in another form, not leave them out.
    EXPECT_THAT(text, Not(HasSubstr("access-secret")));
    EXPECT_THAT(text, Not(HasSubstr("refresh-secret")));

    {
        Capture capture;
        auto cleared = call("settings_clear_storage");
        ASSERT_TRUE(cleared) << answer_text(cleared);
        EXPECT_TRUE(capture.messages("qnly::settings::interface").empty()) << "clear writes no entry record";
    }
    // The counter runs through the whole test: 1 after the clear, 2 after the first import, 3
    // after the empty one.
    EXPECT_EQ(app.restarts(), 1);
    EXPECT_TRUE(store->get_keys(std::nullopt).empty());

    auto imported = call("settings_import_storage", with("data", text));
    ASSERT_TRUE(imported) << answer_text(imported);
    EXPECT_EQ(app.restarts(), 2);
    EXPECT_EQ(store->get_keys(std::nullopt), before);
    EXPECT_EQ(text_of("settings_get_lang"), R"("de")");
    auto auth = settings->get_auth_info("hub-1", "anna");
    ASSERT_TRUE(auth && *auth);
    EXPECT_EQ((*auth)->access_token, std::optional<std::string>("access-secret"));
    // Exporting again must give the same text, which compares the values and their order as well,
    // where the key list above compares only keys.
    EXPECT_EQ(text_of("settings_export_storage"), page_text(text));

    // An import replaces the whole content and does not merge: an empty array is a valid export
    // and leaves no keys behind.
    auto emptied = send("settings_import_storage", R"({"data": "[]"})");
    ASSERT_TRUE(emptied);
    EXPECT_EQ(app.restarts(), 3);
    EXPECT_TRUE(store->get_keys(std::nullopt).empty());
}

TEST_F(SettingsCommands, ImportOfSomethingElseThanAnExportChangesNothingAndDoesNotRestart) {
    ASSERT_TRUE(store->set("settings.lang", "en"));
    // Four ways to be wrong: no JSON at all, an object where an array is needed, an entry without
    // a value, and an entry whose value is null.
    for (std::string data : {"not json", "{}", R"([{"key": "a"}])", R"([{"key": "a", "value": null}])"}) {
        auto answer = call("settings_import_storage", with("data", data));
        ASSERT_FALSE(answer) << data;
        ASSERT_EQ(answer.error().kind(), commons::json::Kind::String) << data;
        EXPECT_FALSE(answer.error().as_string().empty());
        // The existing key must survive and the key "a" must not appear, so the data has to be
        // checked before the old content is replaced.
        EXPECT_EQ(store->get_keys(std::nullopt), std::vector<std::string>{"settings.lang"}) << data;
    }
    // No payload is given, so the default empty object is sent and the refusal names the missing
    // key.
    EXPECT_EQ(text_of("settings_import_storage"),
              "error " + page_text("invalid args `data` for command `settings_import_storage`: "
                                   "command settings_import_storage missing required key data"));
    EXPECT_EQ(app.restarts(), 0);
}

TEST_F(SettingsCommands, DataDirectoryIsAnsweredAsText) {
    using qnly::settings::interface::settings_get_data_dir;
    // The function is called directly with a path, not through the registry, so that paths with
    // chosen bytes can be tried.
    EXPECT_EQ(settings_get_data_dir("/home/anna/.local/share/quenoly/storage"),
              "/home/anna/.local/share/quenoly/storage");
    EXPECT_EQ(settings_get_data_dir("/tmp/ok-\xC3\xA9"), "/tmp/ok-\xC3\xA9");
    // Each maximal invalid sequence becomes one replacement character.
    EXPECT_EQ(settings_get_data_dir("/tmp/a\xFF"
                                    "b"),
              "/tmp/a\xEF\xBF\xBD"
              "b");
    // The two bytes are the start of a three-byte character cut short. Together they form one
    // invalid sequence, so one replacement comes out, not two.
    EXPECT_EQ(settings_get_data_dir("/tmp/\xE2\x82"), "/tmp/\xEF\xBF\xBD");
    // These bytes would encode a surrogate, which UTF-8 forbids. After ED the next byte may not be
    // above 9F, so A0 already breaks the sequence and each of the three bytes is replaced on its
    // own.
    EXPECT_EQ(settings_get_data_dir("/tmp/\xED\xA0\x80"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
