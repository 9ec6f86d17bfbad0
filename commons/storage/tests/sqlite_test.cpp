/*
 * Runs the key-value store through its open functions and the Storage interface against a real
 * database file in a temporary directory. Most tests share a fixture that opens a fresh store; the
 * tests of opening make their own directory, so that they can prepare, damage or lock the file
 * first. NULL values, refusing triggers and held locks come from a second raw connection to the
 * same file. Calls that answer "nothing" both for an absent value and for a store error are told
 * apart by capturing the log around them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/storage/sqlite.hpp"
#include "testkit/devinstall/frozen_dir.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::error::Result;
using commons::logger::Capture;
using commons::logger::Level;
using commons::storage::Storage;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

using testkit::support::TempDir;

// A second, raw connection to the same file, for states our store never writes.
class RawDb {
  public:
    // Uses EXPECT because a fatal assertion returns from its function, which a constructor does
    // not allow. SQLite creates a missing file here, so a store must be opened first for the table
    // "general" to exist.
    explicit RawDb(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
    // Closing rolls back a transaction that is still open, so a test that begins one must also
    // commit it if the rows are to stay.
    ~RawDb() { sqlite3_close(db_); }
    // Runs one or more statements split by semicolons and stops at the first that fails. The fatal
    // assertion leaves only this helper; the calling test goes on.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }

  private:
    sqlite3* db_ = nullptr;
};

// Each test gets its own directory and store, so no rows carry over from one test to the next.
class SqliteStore : public ::testing::Test {
  protected:
    // The "storage" subdirectory does not exist yet, so each fixture test also passes through
    // directory creation. A fatal failure here makes GoogleTest skip the test body, so bodies may
    // use the store without a null check.
    void SetUp() override {
        auto opened = commons::storage::open(dir.path() / "storage");
        ASSERT_TRUE(opened) << opened.error().message();
        store = *opened;
    }
    fs::path db_file() const { return dir.path() / "storage" / "storage.db"; }

    // Declared before the store, so it is destroyed after it: the fixture gives up its store while
    // the directory object still exists.
    TempDir dir;
    std::shared_ptr<Storage> store;
};

TEST_F(SqliteStore, GetOfUnknownKeyIsNoneAndLogsNothing) {
    // Created after SetUp has run, so anything logged while opening is not counted.
    Capture capture;
    EXPECT_EQ(store->get("settings.lang"), std::nullopt);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(SqliteStore, SetAnswersThePreviousValue) {
    auto first = store->set("k", "one");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::nullopt);
    auto second = store->set("k", "two");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::optional<std::string>("one"));
    EXPECT_EQ(store->get("k"), std::optional<std::string>("two"));
}

// Text of length zero must stay distinct from NULL. A stored NULL would read as no value, and the
// second set would fail because it has to answer the old value as text.
TEST_F(SqliteStore, EmptyTextIsStoredAsTextNotNull) {
    ASSERT_TRUE(store->set("empty", ""));
    EXPECT_EQ(store->get("empty"), std::optional<std::string>(""));
    auto old = store->set("empty", "x");
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_EQ(*old, std::optional<std::string>(""));
}

TEST_F(SqliteStore, RemoveAnswersThePreviousValue) {
    auto missing = store->remove("nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store->set("k", "v"));
    auto present = store->remove("k");
    ASSERT_TRUE(present);
    EXPECT_EQ(*present, std::optional<std::string>("v"));
    EXPECT_EQ(store->get("k"), std::nullopt);
}

TEST_F(SqliteStore, ClearEmptiesTheTableAndKeepsTheStoreUsable) {
    // Clearing a table that is already empty is a success, not an error.
    EXPECT_TRUE(store->clear());
    ASSERT_TRUE(store->set("a", "1"));
    ASSERT_TRUE(store->set("b", "2"));
    EXPECT_TRUE(store->clear());
    EXPECT_TRUE(store->get_keys(std::nullopt).empty());
    ASSERT_TRUE(store->set("c", "3"));
    EXPECT_EQ(store->get("c"), std::optional<std::string>("3"));
}

TEST_F(SqliteStore, KeysWithByteTextsSurviveUnchanged) {
    // The length is given because the text holds a nul: "k", the nul and eight more characters
    // make 10. Without it the key would end after "k".
    const std::string key("k\0with nul", 10);
    // Mixes two-byte and four-byte UTF-8 characters with quotes and a newline, which must come
    // back byte for byte.
    const std::string value = "z\xC3\xBC\xF0\x9F\x98\x80 \"quoted\"\n";
    ASSERT_TRUE(store->set(key, value));
    EXPECT_EQ(store->get(key), std::optional<std::string>(value));
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre(key));
}

// The name becomes part of the GoogleTest name, so it must be unique in the list and hold only
// letters and digits. No prefix and an empty prefix are separate cases with the same answer.
struct PrefixCase {
    const char* name;
    std::optional<std::string> prefix;
    std::vector<std::string> expected;
};

class SqliteKeyPrefix : public SqliteStore, public ::testing::WithParamInterface<PrefixCase> {};

// Holds near misses on purpose. If prefixes were matched as SQL LIKE patterns, "qhub/A_B/" would
// also find "qhub/AxB/logic/blocks/4", and "qhub/A%" would find all eight "qhub" keys, since LIKE
// ignores ASCII case by default. A key added here also changes the two cases that expect every
// key.
const std::vector<std::string> kPrefixKeys = {
    "settings.lang",          "settings.mode",           "settings.envs",
    "settings.font.size",     "settings.dir.blocks",     "settings.log.verbose",
    "settingsXlang",          "qhub/AB/logic/blocks/1",  "qhub/AB/logic/rooms/1",
    "qhub/ab/logic/blocks/2", "qhub/A_B/logic/blocks/3", "qhub/AxB/logic/blocks/4",
    "qhub/A%/logic/blocks/5", "qhub/AZZ/logic/blocks/6", "qhub/A\\B/logic/blocks/7",
};

TEST_P(SqliteKeyPrefix, MatchesLiterallyAndByteWise) {
    for (const auto& key : kPrefixKeys) ASSERT_TRUE(store->set(key, "v"));
    const auto& c = GetParam();
    Capture capture;
    EXPECT_THAT(store->get_keys(c.prefix), UnorderedElementsAreArray(c.expected));
    // get_keys gives an empty list for a store error as well, so the silent log is what proves
    // that the cases expecting no keys really found none.
    EXPECT_TRUE(capture.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, SqliteKeyPrefix,
    ::testing::Values(
        PrefixCase{"NoPrefixIsEveryKey", std::nullopt, kPrefixKeys},
        PrefixCase{"EmptyPrefixIsEveryKey", std::string(), kPrefixKeys},
        PrefixCase{"SettingsDotIsTheSixSettings",
                   "settings.",
                   {"settings.lang", "settings.mode", "settings.envs", "settings.font.size",
                    "settings.dir.blocks", "settings.log.verbose"}},
        PrefixCase{"CaseSensitive", "qhub/AB/", {"qhub/AB/logic/blocks/1", "qhub/AB/logic/rooms/1"}},
        PrefixCase{"LowerCaseHub", "qhub/ab/", {"qhub/ab/logic/blocks/2"}},
        PrefixCase{"UnderscoreIsLiteral", "qhub/A_B/", {"qhub/A_B/logic/blocks/3"}},
        PrefixCase{"PercentIsLiteral", "qhub/A%", {"qhub/A%/logic/blocks/5"}},
        PrefixCase{"BackslashIsLiteral", "qhub/A\\B/", {"qhub/A\\B/logic/blocks/7"}},
        PrefixCase{"WholeKeyIsItsOwnPrefix", "qhub/AB/logic/blocks/1", {"qhub/AB/logic/blocks/1"}},
        PrefixCase{"LongerThanAnyKey", "qhub/AB/logic/blocks/1/more", {}},
        PrefixCase{"NoMatch", "nothing", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SqliteStoreOpen, CreatesMissingDirectoriesFileAndTableAndKeepsRowsOnReopen) {
    TempDir dir;
    // Three levels are missing here, so open has to create the parents too. The inner block then
    // drops the first store, so the second open reads the row from the file and not from a live
    // connection.
    auto storage_dir = dir.path() / "a" / "b" / "storage";
    {
        auto store = commons::storage::open(storage_dir);
        ASSERT_TRUE(store) << store.error().message();
        EXPECT_TRUE(fs::is_regular_file(storage_dir / "storage.db"));
        ASSERT_TRUE((*store)->set("kept", "yes"));
    }
    auto again = commons::storage::open(storage_dir);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)->get("kept"), std::optional<std::string>("yes"));
}

TEST(SqliteStoreOpen, EmptyFileIsGivenTheTableLikeAMissingOne) {
    TempDir dir;
    // Leaves a file of zero bytes, which SQLite takes as a valid database without tables. It must
    // therefore get the table quietly, with nothing kept aside, logged or written to err.
    std::ofstream(dir.path() / "storage.db").close();
    std::ostringstream err;
    Capture capture;
    auto opened = commons::storage::open(dir.path(), err);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE((*opened)->set("k", "v"));
    EXPECT_EQ((*opened)->get("k"), std::optional<std::string>("v"));
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(err.str(), "");
    // Drops the only reference, which closes the first connection before the file is opened again.
    opened->reset();
    EXPECT_EQ(commons::storage::open(dir.path()).value()->get("k"), std::optional<std::string>("v"));
}

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the content of an existing file in place, so its permissions stay as the store set
// them.
void write_all(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

// A store of several pages, closed again.
void fill_store(const fs::path& dir) {
    // 300 values of 100 bytes are 30,000 bytes, more than seven pages of 4096, so cutting or
    // overwriting the file hits real table pages.
    std::vector<Storage::Entry> rows;
    for (int i = 0; i < 300; ++i) rows.emplace_back(fmt::format("key/{:03}", i), std::string(100, 'v'));
    // The store is a temporary that goes away at the end of this statement, so callers can change
    // the file with no connection open.
    ASSERT_TRUE(commons::storage::open(dir).value()->replace_all(rows));
}

// Finds the kept-aside copies by name, including any with a number added. Sorting gives a fixed
// order, since directory iteration promises none.
std::vector<fs::path> kept_aside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("storage.db.damaged-")) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The damage is a function of the good bytes because the good file exists only once the test runs.
struct Damage {
    const char* name;
    std::function<std::string(const std::string& good)> bytes;
};

class SqliteDamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(SqliteDamagedFile, IsKeptAsideUnderADatedNameAndANewStoreBegins) {
    TempDir dir;
    fill_store(dir.path());
    const auto db = dir.path() / "storage.db";
    const std::string damaged = GetParam().bytes(read_all(db));
    write_all(db, damaged);

    std::ostringstream err;
    Capture capture;
    auto opened = commons::storage::open(dir.path(), err);
    ASSERT_TRUE(opened) << opened.error().message();

    const auto kept = kept_aside(dir.path());
    ASSERT_EQ(kept.size(), 1u);
    // The pattern must match the whole name, so an added number would fail; none is expected in a
    // directory with no earlier copy.
    EXPECT_THAT(kept[0].filename().string(),
                ::testing::MatchesRegex("storage\\.db\\.damaged-[0-9]{8}-[0-9]{6}"));
    EXPECT_EQ(read_all(kept[0]), damaged);
    // The copy holds the user's data too, so it must be as private as the database was.
    EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const auto messages = capture.messages("commons::storage::sqlite");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], ::testing::StartsWith("storage.db is damaged ("));
    EXPECT_THAT(messages[0],
                ::testing::EndsWith("); kept it aside as " + kept[0].string() + " and started a new store"));
    // The notice goes to the caller's stream in the same words as the log, with one newline added.
    EXPECT_EQ(err.str(), messages[0] + "\n");

    // The new store is empty and takes writes; the damaged bytes are never written to.
    EXPECT_TRUE((*opened)->get_keys(std::nullopt).empty());
    ASSERT_TRUE((*opened)->set("k", "v"));
    // Read again after a write to the new store: had the connection still pointed at the renamed
    // file, these bytes would have changed.
    EXPECT_EQ(read_all(kept[0]), damaged);
}

// The four kinds fail in different places: garbage keeps the size but loses the header,
// header_only keeps just the 100 bytes of SQLite's file header, truncated loses the second half,
// and pages_overwritten keeps the size and the header.
INSTANTIATE_TEST_SUITE_P(
    Damages, SqliteDamagedFile,
    ::testing::Values(
        Damage{"garbage", [](const std::string& good) { return std::string(good.size(), 'x'); }},
        Damage{"header_only", [](const std::string& good) { return good.substr(0, 100); }},
        Damage{"truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        Damage{"pages_overwritten",
               [](const std::string& good) {
                   std::string bytes = good;
                   // Overwrites bytes 4096 to 12287, which are pages 2 and 3 at a page size of
                   // 4096. Page 1 with the header and the schema stays whole, so this damage shows
                   // only when open looks past it. The file must hold at least three pages, which
                   // fill_store provides.
                   std::fill(bytes.begin() + 4096, bytes.begin() + 3 * 4096, '\xff');
                   return bytes;
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SqliteStoreOpen, DamagedFileThatCannotBeKeptAsideFailsTheOpenAndIsLeftAsItWas) {
    TempDir dir;
    fill_store(dir.path());
    const auto db = dir.path() / "storage.db";
    // 6000 bytes are one whole page of 4096 and part of the second, so the header is intact but
    // pages are missing.
    const std::string damaged = read_all(db).substr(0, 6000);
    write_all(db, damaged);
    std::ostringstream err;
    // Declared outside the block so that the result outlives the frozen directory; the placeholder
    // error is replaced by the real outcome.
    Result<std::shared_ptr<Storage>> opened = commons::error::fail("not run");
    {
        auto frozen = testkit::devinstall::FrozenDir::freeze(dir.path());
        if (!frozen) TESTKIT_UNAVAILABLE() << frozen.error();
        opened = commons::storage::open(dir.path(), err);
    }
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(),
                ::testing::MatchesRegex("storage\\.db is damaged \\(.+\\) and could not be kept aside: .+"));
    EXPECT_EQ(read_all(db), damaged);
    EXPECT_TRUE(kept_aside(dir.path()).empty());
    // A failed open reports through its returned error alone; err is for the notice of a file that
    // was kept aside.
    EXPECT_EQ(err.str(), "");
}

TEST(SqliteStoreOpen, AStoreBusyInAnotherConnectionIsNotTakenForDamage) {
    TempDir dir;
    fill_store(dir.path());
    const auto db = dir.path() / "storage.db";
    RawDb other(db);
    // An exclusive transaction shuts out readers as well as writers, so open cannot even examine
    // the file. It waits for the busy timeout of 5000 ms before failing, which makes this test
    // slow.
    other.exec("BEGIN EXCLUSIVE; INSERT INTO general (key, val) VALUES ('other', 'o');");
    auto opened = commons::storage::open(dir.path());
    ASSERT_FALSE(opened);
    // This is SQLite's own text for a busy file. A lock must stay apart from damage, or a healthy
    // store in use would be renamed away.
    EXPECT_EQ(opened.error().message(), "database is locked");
    EXPECT_TRUE(kept_aside(dir.path()).empty());
    other.exec("COMMIT;");
    // Finding the other connection's row shows that the same file is still in place.
    EXPECT_EQ(commons::storage::open(dir.path()).value()->get("other"), std::optional<std::string>("o"));
}

TEST(SqliteStoreOpen, DirectoryAndFilesArePrivateWhateverTheMask) {
    TempDir dir;
    // Under this mask default modes would give 755 for directories and 644 for files, so the
    // owner-only modes below must come from the store itself. The mask belongs to the whole
    // process and is put back before the checks.
    const mode_t old_mask = ::umask(022);
    const auto storage_dir = dir.path() / "new" / "storage";
    auto store = commons::storage::open(storage_dir).value();
    ASSERT_TRUE(store->set("k", "v"));
    {
        // SQLite gives journal files the mode of their database.
        RawDb raw(storage_dir / "storage.db");
        // SQLite normally deletes the journal on commit; PERSIST leaves it on disk so that its
        // mode can be read.
        raw.exec("PRAGMA journal_mode=PERSIST; INSERT INTO general (key, val) VALUES ('j', 'j');");
    }
    ::umask(old_mask);
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
    EXPECT_EQ(mode(dir.path() / "new"), fs::perms::owner_all);
    EXPECT_EQ(mode(storage_dir), fs::perms::owner_all);
    EXPECT_EQ(mode(storage_dir / "storage.db"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(fs::exists(storage_dir / "storage.db-journal"));
    EXPECT_EQ(mode(storage_dir / "storage.db-journal"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SqliteStoreOpen, FailsWithTheSystemMessageWhenTheDirectoryCannotBeMade) {
    TempDir dir;
    // A regular file stands where a parent directory is needed, so creating the path fails with
    // "not a directory".
    std::ofstream(dir.path() / "file").close();
    auto opened = commons::storage::open(dir.path() / "file" / "storage");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(SqliteStoreOpen, FailsWithTheDatabaseMessageWhenTheFileCannotBeOpened) {
    TempDir dir;
    fs::create_directories(dir.path() / "storage.db");  // a directory where the file should be
    auto opened = commons::storage::open(dir.path());
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().message().empty());
}

TEST_F(SqliteStore, NonTextValueIsAnErrorForThatKeyOnly) {
    ASSERT_TRUE(store->set("good", "v"));
    {
        RawDb raw(db_file());
        // The value x'6869' holds the bytes of "hi" but is stored as a blob: the stored type
        // decides, not whether the bytes would read as text.
        raw.exec(
            "INSERT INTO general (key, val) VALUES ('null', NULL), ('textlike', x'6869'), ('blob', "
            "x'00ff');");
    }
    for (const char* key : {"null", "textlike", "blob"}) {
        SCOPED_TRACE(key);
        Capture capture;
        EXPECT_EQ(store->get(key), std::nullopt);
        auto messages = capture.messages("commons::storage::sqlite");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_THAT(messages[0],
                    ::testing::StartsWith(std::string("Error getting value for key ") + key + ": "));
        // Both set and remove answer the previous value, so one they cannot read makes them fail
        // and leave the row in place.
        EXPECT_FALSE(store->set(key, "x"));
        EXPECT_FALSE(store->remove(key));
    }
    // Listing keys does not depend on the values, so rows with unreadable values still appear.
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre("good", "null", "textlike", "blob"));
    EXPECT_EQ(store->get("good"), std::optional<std::string>("v"));
    // A failed set wrote nothing over the stored value.
    EXPECT_EQ(store->get("null"), std::nullopt);
    EXPECT_FALSE(store->lookup("textlike"));
}

TEST_F(SqliteStore, LookupReportsTheErrorThatGetOnlyLogs) {
    RawDb raw(db_file());
    raw.exec("INSERT INTO general (key, val) VALUES ('n', NULL);");
    auto looked = store->lookup("n");
    // A row holding NULL is an error, while an absent key is a success without a value. A caller
    // that reads, changes and writes back needs that difference.
    EXPECT_FALSE(looked);
    auto missing = store->lookup("missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(SqliteStore, WaitsForAnotherWriterInsteadOfFailing) {
    RawDb other(db_file());
    // The lock is taken before the thread starts, so the set below meets it unless the main thread
    // is delayed past the commit.
    other.exec("BEGIN EXCLUSIVE; INSERT INTO general (key, val) VALUES ('other', 'o');");
    std::thread commit([&] {
        // 300 ms is long enough to make the set wait and far below its timeout of 5000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT;");
    });
    auto set = store->set("mine", "m");
    // Runs after the set has returned, which needs the other transaction to be over, so the row
    // committed there is visible.
    auto got = store->get("other");
    // Joined before the first fatal assertion: returning early with a joinable thread would end
    // the whole process.
    commit.join();
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(got, std::optional<std::string>("o"));
    EXPECT_EQ(store->get("mine"), std::optional<std::string>("m"));
}

TEST_F(SqliteStore, ReplaceAllSwapsTheWholeContentAndLaterDuplicatesWin) {
    ASSERT_TRUE(store->set("old", "1"));
    // The key "a" comes twice, so the second write replaces the first and two rows remain, with
    // "a" holding "2".
    std::vector<Storage::Entry> entries = {{"a", "1"}, {"b", ""}, {"a", "2"}};
    ASSERT_TRUE(store->replace_all(entries));
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre("a", "b"));
    EXPECT_EQ(store->get("a"), std::optional<std::string>("2"));
    EXPECT_EQ(store->get("b"), std::optional<std::string>(""));
    // An empty list is valid and leaves the store empty.
    ASSERT_TRUE(store->replace_all({}));
    EXPECT_TRUE(store->get_keys(std::nullopt).empty());
}

TEST_F(SqliteStore, ReplaceAllThatFailsHalfwayLeavesEveryOldRow) {
    ASSERT_TRUE(store->set("old1", "1"));
    ASSERT_TRUE(store->set("old2", "2"));
    {
        RawDb raw(db_file());
        // The trigger is saved in the database file, so it also acts on the store's own
        // connection. It refuses inserts of the key "bad" alone.
        raw.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON general WHEN NEW.key = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // "bad" stands in the middle, so by the time it fails the old rows are cleared and "new" is
    // written; both steps must be undone.
    std::vector<Storage::Entry> entries = {{"new", "n"}, {"bad", "b"}, {"after", "a"}};
    auto replaced = store->replace_all(entries);
    ASSERT_FALSE(replaced);
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the store
    // has to roll back the rest itself.
    EXPECT_EQ(replaced.error().message(), "refused");
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre("old1", "old2"));
    EXPECT_EQ(store->get("old1"), std::optional<std::string>("1"));
    // The connection is usable afterwards (no transaction left open).
    ASSERT_TRUE(store->set("later", "l"));
    // A write from another connection succeeds only if the store no longer holds a lock on the
    // file.
    RawDb raw(db_file());
    raw.exec("INSERT INTO general (key, val) VALUES ('from_raw', 'r');");
}

TEST_F(SqliteStore, ApplySetsAndRemovesInOrder) {
    ASSERT_TRUE(store->set("gone", "1"));
    ASSERT_TRUE(store->set("kept", "k"));
    ASSERT_TRUE(store->set("again", "old"));
    // "again" is removed and then set, so it ends as "new"; the other order would lose it. "new"
    // with empty text is a set, not a removal, and removing the unknown "never" is no error.
    const std::vector<Storage::Change> changes = {{"gone", std::nullopt},
                                                  {"again", std::nullopt},
                                                  {"again", "new"},
                                                  {"new", ""},
                                                  {"never", std::nullopt}};
    ASSERT_TRUE(store->apply(changes));
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre("kept", "again", "new"));
    EXPECT_EQ(store->get("again"), std::optional<std::string>("new"));
    EXPECT_EQ(store->get("new"), std::optional<std::string>(""));
}

TEST_F(SqliteStore, ApplyThatFailsHalfwayChangesNothing) {
    ASSERT_TRUE(store->set("old1", "1"));
    ASSERT_TRUE(store->set("old2", "2"));
    {
        RawDb raw(db_file());
        raw.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON general WHEN NEW.key = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // One removal and one insert succeed before "bad" is refused, so both kinds of change are
    // tested for being undone.
    const std::vector<Storage::Change> changes = {{"old1", std::nullopt}, {"new", "n"}, {"bad", "b"}};
    auto applied = store->apply(changes);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "refused");
    EXPECT_THAT(store->get_keys(std::nullopt), UnorderedElementsAre("old1", "old2"));
    ASSERT_TRUE(store->set("later", "l"));
}

TEST_F(SqliteStore, ConcurrentSetsOfDifferentKeysAllPersist) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(store->set(fmt::format("t{}/{}", t, i), std::to_string(i)));
        });
    for (auto& th : threads) th.join();
    // The keys do not overlap, so 4 threads with 50 writes each must leave 200 rows; a smaller
    // number means a lost write.
    EXPECT_EQ(store->get_keys(std::nullopt).size(), std::size_t{kThreads * kPerThread});
}

TEST_F(SqliteStore, ConcurrentSetsOfOneKeySeeAConsistentOldValue) {
    ASSERT_TRUE(store->set("k", "before"));
    // Each variable is written by one thread and read after both joins, so neither needs a lock.
    std::optional<std::string> old_a, old_b;
    std::thread a([&] { old_a = store->set("k", "a").value(); });
    std::thread b([&] { old_b = store->set("k", "b").value(); });
    a.join();
    b.join();
    auto final_value = store->get("k");
    ASSERT_TRUE(final_value);
    // The last writer must have seen the other's value, and the first must have seen "before". If
    // reading the old value and writing the new one were separate steps, both threads could answer
    // "before".
    if (*final_value == "a") {
        EXPECT_EQ(old_a, std::optional<std::string>("b"));
        EXPECT_EQ(old_b, std::optional<std::string>("before"));
    } else {
        EXPECT_EQ(*final_value, "b");
        EXPECT_EQ(old_a, std::optional<std::string>("before"));
        EXPECT_EQ(old_b, std::optional<std::string>("a"));
    }
}

TEST_F(SqliteStore, DebugTextNamesTheTypeAndItsConnection) {
    auto text = store->debug_text();
    EXPECT_THAT(text, ::testing::StartsWith("Sqlite { conn: "));
    EXPECT_THAT(text, ::testing::HasSubstr("storage.db"));
}

}  // namespace

namespace {

// Rows are inserted as "b", "a", "c", so the expected order shows sorting by key. Unlike lookup,
// rows does not fail on a NULL value.
TEST_F(SqliteStore, RowsAnswerEveryRowInKeyOrderAndANonTextValueAsNone) {
    ASSERT_TRUE(store->set("b", "2"));
    ASSERT_TRUE(store->set("a", "1"));
    {
        RawDb raw(db_file());
        raw.exec("INSERT INTO general (key, val) VALUES ('c', NULL);");
    }
    auto rows = store->rows();
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_THAT(*rows, ::testing::ElementsAre(Storage::Row{"a", "1"}, Storage::Row{"b", "2"},
                                              Storage::Row{"c", std::nullopt}));
}

// The file damaged under an open store: rows report it rather than an empty store.
TEST_F(SqliteStore, RowsOfAFileDamagedWhileOpenAreAnError) {
    ASSERT_TRUE(store->set("k", "v"));
    // Both rounds use the same open store, and the second empties the file that the first has
    // already damaged.
    for (const char* damage : {"garbage", "zero bytes"}) {
        SCOPED_TRACE(damage);
        if (std::string_view(damage) == "garbage") {
            // Opening for both input and output keeps the file's length, so this overwrites just
            // the first 4096 bytes, the header included.
            std::ofstream(db_file(), std::ios::binary | std::ios::in | std::ios::out)
                << std::string(4096, 'x');
        } else {
            // A file of zero bytes is a valid database without tables to SQLite. Open would give
            // it the table, but on a store already open the lost table must be an error and not
            // pass for an empty store.
            fs::resize_file(db_file(), 0);
        }
        auto rows = store->rows();
        ASSERT_FALSE(rows);
        EXPECT_FALSE(rows.error().message().empty());
    }
}

}  // namespace
