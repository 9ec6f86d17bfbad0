// SQLite implementation of the store. The connection is opened without
// SQLite's own mutex: ours serializes every use of it.
#include "commons/storage/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "commons/config/config.hpp"
#include "commons/logger/log.hpp"
#include "commons/posix/private_dirs.hpp"
#include "commons/posix/unique_fd.hpp"

namespace commons::storage::sqlite {

namespace {

constexpr const char* kTarget = "commons::storage::sqlite";

// WITHOUT ROWID keeps the rows in the primary key's own tree. The TEXT type does not stop a blob
// or a NULL from being stored in val, which is why text_column checks the type.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS general (key TEXT PRIMARY KEY, val TEXT) WITHOUT ROWID;";
constexpr const char* kSelectValue = "SELECT val FROM general WHERE key=?;";
// Writing an existing key replaces its row, so callers need not delete first.
constexpr const char* kInsert = "INSERT OR REPLACE INTO general (key, val) VALUES (?, ?);";
constexpr const char* kDelete = "DELETE FROM general WHERE key=?;";
constexpr const char* kDeleteAll = "DELETE FROM general;";
constexpr const char* kSelectKeys = "SELECT key FROM general;";
constexpr const char* kSelectRows = "SELECT key, val FROM general;";
// The first problem found is enough to tell a damaged file.
constexpr const char* kQuickCheck = "PRAGMA quick_check(1);";
// Literal, byte-wise prefix match: no LIKE/GLOB wildcards, no case folding.
// The range condition only lets SQLite use the key index.
constexpr const char* kSelectKeysWithPrefix =
    "SELECT key FROM general WHERE key >= ?1 AND substr(CAST(key AS BLOB), 1, ?2) = CAST(?1 AS BLOB);";

// sqlite3_close_v2 accepts null, and if a statement is still open it puts off the real close until
// that one is finalized.
struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;

struct StmtFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using commons::error::fail;

// SQLite keeps one message per connection and a later call may overwrite it, so this must come
// right after the call that failed.
std::unexpected<commons::error::InternalError> db_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "integer";
        case SQLITE_FLOAT: return "real";
        case SQLITE_BLOB: return "blob";
        case SQLITE_NULL: return "null";
        default: return "text";
    }
}

// Owns one prepared statement and borrows the connection, which must outlive it. Use goes prepare,
// bind, then step or run, with the connection's mutex held once the connection is shared.
class Statement {
  public:
    static Result<Statement> prepare(sqlite3* db, const char* sql) {
        sqlite3_stmt* raw = nullptr;
        // Only the first statement in sql is compiled, so each SQL constant holds exactly one.
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return db_error(db);
        }
        return Statement(db, raw);
    }

    Result<void> bind_text(int index, std::string_view text) {
        // An empty view may carry a null pointer, which SQLite would bind as NULL.
        const char* data = text.data() != nullptr ? text.data() : "";
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the view may end before the
        // statement is stepped. Indexes start at 1, unlike those of text_column.
        if (sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
            SQLITE_OK)
            return db_error(db_);
        return {};
    }

    Result<void> bind_int(int index, sqlite3_int64 value) {
        if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return db_error(db_);
        return {};
    }

    // True while a row is available.
    Result<bool> step() {
        // Whatever is neither a row nor the end is an error, including a lock still held by
        // another connection when the busy timeout runs out.
        int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return db_error(db_);
    }

    // Steps to the end and drops any rows; a statement has taken full effect only when SQLite
    // reports it done.
    Result<void> run() {
        for (;;) {
            bool row = QNLY_TRY(step());
            if (!row) return {};
        }
    }

    Result<std::string> text_column(int index, std::string_view what) {
        // The type is read before the value because sqlite3_column_text may convert the column,
        // after which its type is undefined. A blob or NULL is refused instead of being turned
        // into text.
        int type = sqlite3_column_type(stmt_.get(), index);
        if (type != SQLITE_TEXT)
            return fail(fmt::format("stored {} is not text but {}", what, type_name(type)));
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
        // The size is asked for after the text, so it counts the bytes of that form. Building the
        // string from it keeps any embedded NUL.
        int size = sqlite3_column_bytes(stmt_.get(), index);
        if (data == nullptr) return std::string();
        return std::string(data, static_cast<std::size_t>(size));
    }

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt_;
};

Result<void> exec(sqlite3* db, const char* sql) {
    auto stmt = QNLY_TRY(Statement::prepare(db, sql));
    return stmt.run();
}

// Opens with the given flags and sets the wait for locks. The handle is owned before rc is
// checked, because SQLite usually hands one out even on failure and it must still be closed.
Result<DbPtr> open_db(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        // Without a handle, as when memory runs out, there is no connection to ask, so the text
        // comes from the code alone.
        if (!db) return fail(sqlite3_errstr(rc));
        return db_error(db.get());
    }
    // Locks held by other connections, such as another process's, are waited for up to this time
    // before a call fails as busy.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

}  // namespace

// The state shared by users of one open store. With SQLite's own locking off, touching db without
// the mutex is a data race.
struct Connection {
    std::string path;
    mutable std::mutex mutex;  // guards db and every statement run on it
    DbPtr db;
};

namespace {

// None means there is no such row. A row whose value is not text is an error, so the two cannot be
// confused.
Result<std::optional<std::string>> read_value(sqlite3* db, std::string_view key) {
    auto stmt = QNLY_TRY(Statement::prepare(db, kSelectValue));
    QNLY_TRY(stmt.bind_text(1, key));
    bool row = QNLY_TRY(stmt.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(QNLY_TRY(stmt.text_column(0, "value")));
}

Result<void> write_value(sqlite3* db, std::string_view key, std::string_view value) {
    auto stmt = QNLY_TRY(Statement::prepare(db, kInsert));
    QNLY_TRY(stmt.bind_text(1, key));
    QNLY_TRY(stmt.bind_text(2, value));
    return stmt.run();
}

// True when the file is empty (just made, or left empty by someone).
Result<bool> ensure_file(const std::filesystem::path& path) {
    struct stat st {};
    // Existing files are used as they are, links included. Something other than a regular file
    // counts as not empty and so gets no table.
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) && st.st_size == 0;
    if (errno != ENOENT) return fail(std::generic_category().message(errno));
    // O_EXCL makes creation fail if the name has appeared since the stat, or is a dangling link,
    // so a file made by someone else is never taken for ours.
    commons::posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       commons::posix::kPrivateFileMode));
    if (fd.get() < 0) return fail(std::generic_category().message(errno));
    return true;
}

// Only the library's own verdict of damage may move the user's file; busy,
// locked, unreadable or out of memory fail the open and leave it alone.
bool is_damage(int rc) {
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What is wrong with the file, none when it passes the check; an error that
// says nothing about the file's state fails the open.
Result<std::optional<std::string>> damage_of(sqlite3* db) {
    // Calls SQLite directly and not through Statement, because the numeric code is needed to tell
    // damage from other failures and Statement passes on only the text.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kQuickCheck, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(raw);
    std::optional<std::string> verdict;
    // A failed prepare skips the loop with its code intact for the test below. Otherwise the
    // statement is stepped to its end and the first row is kept as the verdict.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_ROW) break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        if (!verdict) verdict = text != nullptr ? text : "";
    }
    if (rc != SQLITE_DONE) {
        if (is_damage(rc)) return std::optional<std::string>(sqlite3_errmsg(db));
        return db_error(db);
    }
    // A healthy file gives the single row "ok". Any other text is the damage found, and a check
    // that ends without a row counts as damage too.
    if (verdict == "ok") return std::optional<std::string>();
    return std::optional<std::string>(verdict.value_or("no verdict"));
}

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    // Gives eight digits, a hyphen and six digits, 15 characters, well within the buffer.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

// RENAME_NOREPLACE has the kernel check and rename in one step, so an existing file is refused
// with EEXIST and never overwritten.
Result<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return fail(std::generic_category().message(errno));
    return {};
}

// Moves the damaged file to a dated name that no other file has. Its journal
// files need no move: the check has already had SQLite roll back or drop them.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
    const std::string stamp = local_stamp();
    Result<void> moved;
    // The first try uses the bare stamp and the next ones add -2 up to -9, which covers files set
    // aside within the same second.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const auto kept = path.parent_path() / (std::string(kKeptAsidePrefix) + stamp +
                                                (attempt == 1 ? "" : fmt::format("-{}", attempt)));
        moved = rename_new(path, kept);
        if (moved) return kept;
        // Only a taken name is worth another try. rename_new reports errno as text, so the texts
        // are compared; any other failure ends the loop and is returned.
        if (moved.error().message() != std::generic_category().message(EEXIST)) break;
    }
    return std::unexpected(moved.error());
}

// Without a prefix every key is returned; an empty prefix also matches every text key, since zero
// bytes are compared. One key that is not text fails the whole call.
Result<std::vector<std::string>> read_keys(sqlite3* db, std::optional<std::string_view> prefix) {
    auto stmt = QNLY_TRY(Statement::prepare(db, prefix ? kSelectKeysWithPrefix : kSelectKeys));
    if (prefix) {
        QNLY_TRY(stmt.bind_text(1, *prefix));
        // The length is in bytes to match the cast to BLOB in the query: a prefix "ü" counts as 2,
        // not 1.
        QNLY_TRY(stmt.bind_int(2, static_cast<sqlite3_int64>(prefix->size())));
    }
    std::vector<std::string> keys;
    while (QNLY_TRY(stmt.step())) keys.push_back(QNLY_TRY(stmt.text_column(0, "key")));
    return keys;
}

}  // namespace

Result<std::shared_ptr<Sqlite>> Sqlite::open(const std::filesystem::path& storage_dir, std::ostream& err) {
    std::error_code ec;
    (void)std::filesystem::status(storage_dir, ec);
    // Directories are created only when status reports an error, so one that exists keeps its
    // permissions.
    if (ec) {
        ec = commons::posix::create_private_directories(storage_dir);
        if (ec) return fail(ec.message());
    }
    auto path = storage_dir / kDatabaseFile;
    // A missing file is made here, private, so that neither it nor the journal
    // files SQLite gives the same mode follow the file-creation mask.
    bool empty = QNLY_TRY(ensure_file(path));
    // SQLITE_OPEN_CREATE is left out because ensure_file has made the file; SQLite would otherwise
    // create it with a mode of its own choosing.
    auto db = QNLY_TRY(open_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    if (auto damage = QNLY_TRY(damage_of(db.get()))) {
        // The connection is closed before the rename, so no handle stays on the file that is moved
        // away.
        db.reset();
        auto kept = keep_aside(path);
        // If the damaged file cannot be moved, the open fails and the file stays in place; nothing
        // is created over it.
        if (!kept)
            return fail(fmt::format(fmt::runtime(kNotKeptAsideError), *damage, kept.error().message()));
        const auto notice = fmt::format(fmt::runtime(kKeptAsideNotice), *damage, kept->string());
        QLOG_ERROR(kTarget, "{}", notice);
        err << notice << "\n" << std::flush;
        // The name is free again, so this makes a new private file and returns true, which leads
        // to the table being created below.
        empty = QNLY_TRY(ensure_file(path));
        db = QNLY_TRY(open_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    }
    // An empty file is a store that was never begun, whoever made it.
    if (empty) QNLY_TRY(exec(db.get(), kCreateTable));
    auto conn = std::make_shared<Connection>();
    conn->path = path.string();
    conn->db = std::move(db);
    return std::make_shared<Sqlite>(std::move(conn));
}

// {:?} prints the path quoted and escaped, so odd characters in it stay visible.
std::string Sqlite::debug_text() const {
    return fmt::format("Sqlite {{ conn: Connection {{ path: {:?} }} }}", conn_->path);
}

Result<void> Sqlite::clear() {
    std::lock_guard lock(conn_->mutex);
    return exec(conn_->db.get(), kDeleteAll);
}

// Returns the value that was replaced, or none for a new key. If the old value cannot be read, the
// call fails before anything is written.
Result<std::optional<std::string>> Sqlite::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(conn_->mutex);
    auto old = QNLY_TRY(read_value(conn_->db.get(), key));
    QNLY_TRY(write_value(conn_->db.get(), key, value));
    return old;
}

// A failure is logged and looks like a missing key to the caller; lookup is the one to use where
// the difference matters.
std::optional<std::string> Sqlite::get(std::string_view key) const {
    std::lock_guard lock(conn_->mutex);
    auto value = read_value(conn_->db.get(), key);
    if (!value) {
        QLOG_ERROR(kTarget, "Error getting value for key {}: {}", key, value.error().message());
        return std::nullopt;
    }
    return std::move(*value);
}

Result<std::optional<std::string>> Sqlite::lookup(std::string_view key) const {
    std::lock_guard lock(conn_->mutex);
    return read_value(conn_->db.get(), key);
}

// As with get, a failure is only logged, so an empty list may also mean the keys could not be
// read.
std::vector<std::string> Sqlite::get_keys(std::optional<std::string_view> prefix) const {
    std::lock_guard lock(conn_->mutex);
    auto keys = read_keys(conn_->db.get(), prefix);
    if (!keys) {
        QLOG_ERROR(kTarget, "Error getting keys: {}", keys.error().message());
        return {};
    }
    return std::move(*keys);
}

// A missing key is no error: the DELETE matches no row and none is returned. An old value that
// cannot be read stops the call before the delete.
Result<std::optional<std::string>> Sqlite::remove(std::string_view key) {
    std::lock_guard lock(conn_->mutex);
    sqlite3* db = conn_->db.get();
    auto old = QNLY_TRY(read_value(db, key));
    auto stmt = QNLY_TRY(Statement::prepare(db, kDelete));
    QNLY_TRY(stmt.bind_text(1, key));
    QNLY_TRY(stmt.run());
    return old;
}

// Swaps the whole content in one transaction: either all entries are in or the old rows remain. An
// empty span leaves an empty store, and of two entries with the same key the later one wins.
Result<void> Sqlite::replace_all(std::span<const Entry> entries) {
    std::lock_guard lock(conn_->mutex);
    sqlite3* db = conn_->db.get();
    // IMMEDIATE takes the write lock now, so a busy database shows here, before any row is touched
    // and with nothing to roll back.
    QNLY_TRY(exec(db, "BEGIN IMMEDIATE;"));
    // The lambda confines the early returns of QNLY_TRY to the body, so a failed step still
    // reaches the rollback below.
    auto body = [&]() -> Result<void> {
        QNLY_TRY(exec(db, kDeleteAll));
        for (const auto& [key, value] : entries) QNLY_TRY(write_value(db, key, value));
        return exec(db, "COMMIT;");
    }();
    if (!body) {
        // Keep the failure's own text; the rollback only restores the old rows.
        if (sqlite3_get_autocommit(db) == 0) (void)exec(db, "ROLLBACK;");
    }
    return body;
}

// Carries out the changes in order inside one transaction, all or none: a change with a value
// writes it, one without deletes the key. Setting a key and then removing it in the same span
// leaves it absent.
Result<void> Sqlite::apply(std::span<const Change> changes) {
    std::lock_guard lock(conn_->mutex);
    sqlite3* db = conn_->db.get();
    QNLY_TRY(exec(db, "BEGIN IMMEDIATE;"));
    auto body = [&]() -> Result<void> {
        for (const auto& change : changes) {
            if (change.value) {
                QNLY_TRY(write_value(db, change.key, *change.value));
                continue;
            }
            auto stmt = QNLY_TRY(Statement::prepare(db, kDelete));
            QNLY_TRY(stmt.bind_text(1, change.key));
            QNLY_TRY(stmt.run());
        }
        return exec(db, "COMMIT;");
    }();
    if (!body) {
        // Rolls back only while the transaction is still open, as in replace_all; body keeps the
        // first error for the caller.
        if (sqlite3_get_autocommit(db) == 0) (void)exec(db, "ROLLBACK;");
    }
    return body;
}

Result<std::vector<Storage::Row>> Sqlite::rows() const {
    std::lock_guard lock(conn_->mutex);
    auto stmt = QNLY_TRY(Statement::prepare(conn_->db.get(), kSelectRows));
    std::vector<Row> rows;
    while (QNLY_TRY(stmt.step())) {
        auto key = QNLY_TRY(stmt.text_column(0, "key"));
        // Not wrapped in QNLY_TRY on purpose: a value that is not text becomes none and its key is
        // still listed, while a key that is not text fails the call.
        auto value = stmt.text_column(1, "value");
        rows.emplace_back(std::move(key),
                          value ? std::optional<std::string>(std::move(*value)) : std::nullopt);
    }
    return rows;
}

}  // namespace commons::storage::sqlite

namespace commons::storage {

// Hands the SQLite store out as the general Storage type; errors from opening pass through
// unchanged.
Result<std::shared_ptr<Storage>> open(const std::filesystem::path& storage_dir, std::ostream& err) {
    auto store = QNLY_TRY(sqlite::Sqlite::open(storage_dir, err));
    return std::shared_ptr<Storage>(std::move(store));
}

// Without a stream of the caller's own, the notice about a damaged file set aside goes to standard
// error.
Result<std::shared_ptr<Storage>> open(const std::filesystem::path& storage_dir) {
    return open(storage_dir, std::cerr);
}

Result<std::shared_ptr<Storage>> open(const commons::config::Config& config) {
    return open(config.get_storage_dir());
}

}  // namespace commons::storage
