/*
 * Owns SQLite connections and prepared statements, so that each handle is released exactly once.
 * Moving a wrapper empties its source, and assigning to one first releases what it held. The try
 * functions return SQLite's result code, while exec and prepare build on them and throw with the
 * connection's message.
 */
#include "station/Sqlite.h"

#include <stdexcept>
#include <utility>

namespace bl::station {

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() {
    close();
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

int SqliteDatabase::open(const std::string& path, int flags) {
    // Closing first lets an object be reopened without leaking its connection.
    close();
    return sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
}

void SqliteDatabase::close() noexcept {
    // A no-op on null. _v2: statements still open keep the connection alive until they go.
    sqlite3_close_v2(std::exchange(db_, nullptr));
}

// Call it straight after the failing call, since a later one on the connection can replace the
// message. SQLite leaves the handle null only when it cannot allocate it, hence the fixed text.
void SqliteDatabase::fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

int SqliteDatabase::tryExec(const char* sql) const {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

void SqliteDatabase::exec(const std::string& sql, const std::string& what) const {
    if (tryExec(sql.c_str()) != SQLITE_OK)
        fail(what);
}

int SqliteDatabase::tryPrepare(const std::string& sql, SqliteStatement& out, unsigned int flags) const {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, flags, &stmt, nullptr);
    // Assigned on failure too: `out` then holds null, and its earlier statement is finalized.
    out = SqliteStatement(stmt);
    return rc;
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql, const std::string& what,
                                        unsigned int flags) const {
    SqliteStatement stmt;
    if (tryPrepare(sql, stmt, flags) != SQLITE_OK)
        fail(what);
    return stmt;
}

}  // namespace bl::station
