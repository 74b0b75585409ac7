/*
 * Creates the archive's SQLite file and writes tag values, alarm views and alarm messages into it.
 * ArchiveWriter::open sets up the tables and prepares three insert statements, which Impl keeps
 * and reuses for the writer's life. The writing methods check their arguments first and then run
 * through Impl::inTransaction, which joins the transaction that begin() opened or wraps the call
 * in one of its own. Impl::depth tells the two cases apart, so begin(), commit(), inTransaction
 * and the destructor must keep it in step with the database.
 */
#include "station/ArchiveStore.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "station/Sqlite.h"

namespace bl::station {
namespace {

constexpr int kBusyTimeoutMs = 2000;

std::string alarmsTable() {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS alarms(id INTEGER PRIMARY KEY, view TEXT NOT NULL COLLATE NOCASE, "
        "MsgNr INTEGER, State INTEGER, DateTime INTEGER NOT NULL, Ms INTEGER";
    // These columns get no declared type, so SQLite keeps each value as it was bound: the text
    // "12" stays text and does not become a number. Readers choose by that stored type.
    for (std::size_t i = kFirstFreeAlarmColumn; i < kAlarmColumns.size(); ++i)
        sql += std::string(", ") + kAlarmColumns[i];
    return sql + ");";
}

// Parameter ?1 is the view, and column i takes ?(i + 2), so the first column is ?2. addAlarm binds
// by the same rule; change both together.
std::string insertAlarm() {
    std::string sql = "INSERT INTO alarms(view";
    std::string values = "?1";
    for (std::size_t i = 0; i < kAlarmColumns.size(); ++i) {
        sql += std::string(", ") + kAlarmColumns[i];
        values += ", ?" + std::to_string(i + 2);
    }
    return sql + ") VALUES(" + values + ")";
}

// Runs at every open, so each statement must do no harm when its object already exists. SQLite
// gives a new row an id above the largest present, which lets readers keep rows of one time stamp
// in the order they were added. The default view's name is put into a quoted literal and so must
// not contain an apostrophe.
const std::string kSchema =
    "CREATE TABLE IF NOT EXISTS tag_values(id INTEGER PRIMARY KEY, tag TEXT NOT NULL, ts INTEGER NOT NULL, "
    "value REAL);"
    "CREATE INDEX IF NOT EXISTS tag_values_by_time ON tag_values(tag, ts);"
    "CREATE TABLE IF NOT EXISTS alarm_views(suffix TEXT PRIMARY KEY NOT NULL COLLATE NOCASE) WITHOUT ROWID;" +
    alarmsTable() +
    "CREATE INDEX IF NOT EXISTS alarms_by_time ON alarms(view, DateTime);"
    "INSERT OR IGNORE INTO alarm_views(suffix) VALUES('" +
    kDefaultAlarmView + "');";

// SQLITE_STATIC means SQLite copies nothing: the text must stay alive until the statement has been
// stepped.
void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// SQLite stores a NaN as NULL, which would read back as a missing value, so it is refused
// beforehand.
void requireFinite(double v) {
    if (!std::isfinite(v))
        throw std::invalid_argument("an archived value must be a finite number");
}

}  // namespace

std::string archiveCatalog(const std::string& dsn) {
    return dsn + "R";
}

std::string archiveDatabasePath(const std::string& dir, const std::string& catalog) {
    // The name must stay a single file name inside dir, so separators and the two dot names are
    // refused. The length 3 is given because a plain C string would end before the zero character,
    // which is to be refused as well.
    if (catalog.empty() || catalog == "." || catalog == ".." ||
        catalog.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw std::invalid_argument("the catalog '" + catalog + "' cannot name an archive database");
    return dir + "/" + catalog + ".db";
}

// Tells whether the last time stamp, fromMs + (count - 1) * stepMs, fits 64 bits, by dividing so
// that the test itself cannot overflow. From 0 in steps of 1000, count - 1 may reach
// 9223372036854775. A negative start counts as 0, which keeps the product in range too; a step of
// 0 returns before the division.
bool tagLogFits(std::int64_t fromMs, std::int64_t count, std::int64_t stepMs) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    return count <= 1 || stepMs <= 0 || count - 1 <= (kMax - (fromMs > 0 ? fromMs : 0)) / stepMs;
}

struct ArchiveWriter::Impl {
    std::string path;
    SqliteDatabase db;  // declared before the statements: closed after them
    SqliteStatement insertValue;
    SqliteStatement insertView;
    SqliteStatement insertMessage;
    int depth = 0;  // 1 while a transaction is open

    SqliteStatement prepare(const std::string& sql) {
        return db.prepare(sql, "not an archive database: " + path, SQLITE_PREPARE_PERSISTENT);
    }

    // Resets and clears before looking at the result, so that the statement is ready for the next
    // call even after a failure and keeps no pointer to the caller's text.
    void step(sqlite3_stmt* stmt, const std::string& what) {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_DONE)
            db.fail(what);
    }

    // Runs `write` in a transaction of its own unless begin() opened one.
    template <typename Write>
    void inTransaction(Write write) {
        // Inside begin() there is no partial undo: if write() throws, what was written earlier
        // stays pending until commit() or the destructor's rollback.
        if (depth > 0) {
            write();
            return;
        }
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
        // and not in the middle of the work.
        db.exec("BEGIN IMMEDIATE", "cannot write " + path);
        depth = 1;
        try {
            write();
            depth = 0;
            db.exec("COMMIT", "cannot write " + path);
        } catch (...) {
            // Reached when write() fails and also when COMMIT does, which can leave the
            // transaction open. The rollback's own result is ignored, so the first error is the
            // one that gets out.
            depth = 0;
            db.tryExec("ROLLBACK");
            throw;
        }
    }
};

ArchiveWriter::ArchiveWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs to destroy it. A writer that
// was moved from holds a null d.
ArchiveWriter::ArchiveWriter(ArchiveWriter&&) noexcept = default;
ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&&) noexcept = default;

// A transaction begun but not committed is thrown away, so commit() must be called explicitly.
ArchiveWriter::~ArchiveWriter() {
    if (d && d->depth > 0)
        d->db.tryExec("ROLLBACK");
}

ArchiveWriter ArchiveWriter::open(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (impl->db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK)
        impl->db.fail("cannot open archive database " + path);
    impl->db.setBusyTimeout(kBusyTimeoutMs);
    // WAL lets readers go on while a writer works. The mode cannot be changed inside a
    // transaction, so this stands before BEGIN; the prepares come last because they need the
    // tables.
    impl->db.exec("PRAGMA journal_mode=WAL", "cannot switch " + path + " to WAL mode");
    impl->db.exec("PRAGMA synchronous=NORMAL", "cannot open archive database " + path);
    impl->db.exec("BEGIN IMMEDIATE;" + kSchema + "COMMIT;", "cannot create the archive tables in " + path);
    impl->insertValue = impl->prepare("INSERT INTO tag_values(tag, ts, value) VALUES(?1, ?2, ?3)");
    impl->insertView = impl->prepare("INSERT OR IGNORE INTO alarm_views(suffix) VALUES(?1)");
    impl->insertMessage = impl->prepare(insertAlarm());
    return ArchiveWriter(std::move(impl));
}

void ArchiveWriter::begin() {
    if (d->depth > 0)
        throw std::logic_error("an archive transaction is already open");
    d->db.exec("BEGIN IMMEDIATE", "cannot write " + d->path);
    d->depth = 1;
}

void ArchiveWriter::commit() {
    if (d->depth == 0)
        throw std::logic_error("no archive transaction is open");
    d->db.exec("COMMIT", "cannot write " + d->path);
    // Only after COMMIT succeeded: if it throws, the transaction still counts as open, and the
    // caller may try again or let the destructor roll back.
    d->depth = 0;
}

void ArchiveWriter::logTag(std::string_view tag, std::int64_t utcMs, std::optional<double> value) {
    if (tag.empty())
        throw std::invalid_argument("a tag needs a name");
    if (value)
        requireFinite(*value);
    d->inTransaction([&] {
        sqlite3_stmt* stmt = d->insertValue.get();
        bindText(stmt, 1, tag);
        sqlite3_bind_int64(stmt, 2, utcMs);
        if (value)
            sqlite3_bind_double(stmt, 3, *value);
        else
            sqlite3_bind_null(stmt, 3);
        d->step(stmt, "cannot archive a value of '" + std::string(tag) + "'");
    });
}

// Writes a predictable series: from 1000 with step 500 and count 3, the time stamps are 1000, 1500
// and 2000 with the values 0, 0.25 and 0.5. A count of 0 writes nothing.
void ArchiveWriter::generateTagLog(std::string_view tag, std::int64_t fromMs, std::int64_t count,
                                   std::int64_t stepMs) {
    if (tag.empty())
        throw std::invalid_argument("a tag needs a name");
    if (count < 0 || stepMs < 0)
        throw std::invalid_argument("the count and the step cannot be negative");
    if (!tagLogFits(fromMs, count, stepMs))
        throw std::invalid_argument("the time stamps run out of range");
    d->inTransaction([&] {
        sqlite3_stmt* stmt = d->insertValue.get();
        bindText(stmt, 1, tag);
        for (std::int64_t i = 0; i < count; ++i) {
            sqlite3_bind_int64(stmt, 2, fromMs + i * stepMs);
            sqlite3_bind_double(stmt, 3, static_cast<double>(i) / 4.0);
            // Impl::step is not used here, because it would clear the tag that was bound once
            // before the loop; a plain reset keeps it.
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                sqlite3_reset(stmt);
                d->db.fail("cannot archive a value of '" + std::string(tag) + "'");
            }
            sqlite3_reset(stmt);
        }
        sqlite3_clear_bindings(stmt);
    });
}

// A suffix that exists already, even in other letter case, is ignored without an error.
void ArchiveWriter::addView(std::string_view suffix) {
    d->inTransaction([&] {
        bindText(d->insertView.get(), 1, suffix);
        d->step(d->insertView.get(), "cannot add the alarm view '" + std::string(suffix) + "'");
    });
}

void ArchiveWriter::addAlarm(const AlarmMessage& message) {
    for (const ArchiveValue& v : message.fields)
        if (const auto* real = std::get_if<double>(&v))
            requireFinite(*real);
    d->inTransaction([&] {
        // Finds depth at 1 and joins this transaction, so the message's view is registered along
        // with it and the message can be queried.
        addView(message.view);
        sqlite3_stmt* stmt = d->insertMessage.get();
        bindText(stmt, 1, message.view);
        sqlite3_bind_int64(stmt, 2, message.msgNr);
        sqlite3_bind_int64(stmt, 3, message.state);
        sqlite3_bind_int64(stmt, 4, message.utcSeconds);
        sqlite3_bind_int64(stmt, 5, message.ms);
        // The columns before kFirstFreeAlarmColumn come from the message's own members above;
        // entries of message.fields at those positions are not stored.
        for (int i = kFirstFreeAlarmColumn; i < kAlarmColumnCount; ++i) {
            const int index = i + 2;
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::monostate>)
                        sqlite3_bind_null(stmt, index);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        sqlite3_bind_int64(stmt, index, v);
                    else if constexpr (std::is_same_v<T, double>)
                        sqlite3_bind_double(stmt, index, v);
                    else
                        bindText(stmt, index, v);
                },
                message.fields[static_cast<std::size_t>(i)]);
        }
        d->step(stmt, "cannot add an alarm message");
    });
}

// The alarm views stay, so a query on a known view then gives an empty result and not an
// unknown-view error.
void ArchiveWriter::clear() {
    d->inTransaction(
        [&] { d->db.exec("DELETE FROM tag_values; DELETE FROM alarms;", "cannot clear " + d->path); });
}

}  // namespace bl::station
