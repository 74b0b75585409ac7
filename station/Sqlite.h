#pragma once
// The one way the station's stores hold SQLite: a connection and a prepared statement, each owned
// by a small move-only object that closes or finalizes it when it goes, and the error helpers the
// stores share. No Qt here: the tag store and Vantorel.Dll use it too.
//
// The connection closes with sqlite3_close_v2, so the order in which a connection and its
// statements go does not matter; owners still declare the connection first, so that it goes last.
#include <sqlite3.h>

#include <string>

namespace bl::station {

class SqliteStatement {
  public:
    SqliteStatement() = default;
    // Takes ownership of `stmt` (which may be null).
    explicit SqliteStatement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
    ~SqliteStatement();

    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    sqlite3_stmt* get() const noexcept { return stmt_; }
    explicit operator bool() const noexcept { return stmt_ != nullptr; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase {
  public:
    SqliteDatabase() = default;
    ~SqliteDatabase();

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens `path` with the sqlite3_open_v2 `flags`, closing any connection held before, and
    // returns SQLite's result code. A failed open may still leave a handle, which is kept until
    // the object goes so that its error message can be read (fail()).
    int open(const std::string& path, int flags);
    void close() noexcept;

    sqlite3* get() const noexcept { return db_; }

    void setBusyTimeout(int ms) const { sqlite3_busy_timeout(db_, ms); }

    // Throws std::runtime_error "<what>: <SQLite's last message on this connection>", or
    // "<what>: out of memory" when there is no connection at all.
    [[noreturn]] void fail(const std::string& what) const;

    // Runs SQL text (one or more statements) and returns SQLite's result code.
    int tryExec(const char* sql) const;
    // Runs SQL text; fail(what) when SQLite refuses it.
    void exec(const std::string& sql, const std::string& what) const;

    // Prepares one statement with the sqlite3_prepare_v3 `flags` into `out` and returns SQLite's
    // result code; `out` holds nothing on failure.
    int tryPrepare(const std::string& sql, SqliteStatement& out, unsigned int flags = 0) const;
    // Prepares one statement; fail(what) when SQLite refuses it.
    SqliteStatement prepare(const std::string& sql, const std::string& what, unsigned int flags = 0) const;

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace bl::station
