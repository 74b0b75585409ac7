/*
 * Answers archive queries from a catalog's SQLite file and hands the rows back as typed fields.
 * openArchiveCatalog turns the catalog name into a path, and StandInConnection proves at once that
 * the file holds the needed tables. Its execute() parses the text, opens a fresh database
 * connection, begins a transaction and moves that connection into a StandInRecordSet, which owns
 * it from then on. The record set runs two statements with the same conditions and bindings, one
 * for the rows and one for their count. A copy of Catalog travels along, so that SQLite's result
 * codes become ArchiveError texts in one place.
 */
#include "station/ArchiveStandIn.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringDecoder>
#include <filesystem>
#include <optional>
#include <vector>

#include "station/ArchiveQuery.h"
#include "station/ArchiveStore.h"
#include "station/Sqlite.h"

namespace bl::station {
namespace {

using bl::report::ArchiveError;
using bl::report::FieldValue;
using bl::report::FieldView;

// How long SQLite keeps retrying on a lock before it gives SQLITE_BUSY, which Catalog::fail
// reports as a catalog locked by another process.
constexpr int kBusyTimeoutMs = 2000;

// A text value as the archive holds it: a byte-order mark at its start is a character of the
// text, which QString::fromUtf8 would drop.
QString storedText(const char* utf8, int size) {
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The size is passed along, so a text with a zero character inside is decoded whole and does
    // not end there.
    return decode(QByteArrayView(utf8, size));
}

// Being noreturn, it may stand as the last statement of a branch or of a function that returns a
// value.
[[noreturn]] void raise(const QString& text) {
    throw ArchiveError(text.toStdString());
}

// What the catalog's file and SQLite say, for the texts of errors.
struct Catalog {
    // The name appears in messages as the caller gave it; the path is the UTF-8 file name that
    // openArchiveCatalog builds from it.
    QString name;
    std::string path;

    // Sorts a failure into locked, not an archive, or anything else, and throws. Call it before
    // another statement runs on db, because sqlite3_errmsg describes the latest call on that
    // connection. Without a connection the text comes from rc alone.
    [[noreturn]] void fail(sqlite3* db, int rc, const QString& doing) const {
        const QString detail = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is
        // 517, and 517 & 0xFF is 5, SQLITE_BUSY.
        const int primary = rc & 0xFF;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            raise(QStringLiteral("The archive catalog '%1' is locked by another process (%2)")
                      .arg(name, detail));
        // A sound SQLite file without the archive's tables gives only the general SQLITE_ERROR, so
        // the message "no such table: ..." is what tells this case from other errors.
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ||
            (primary == SQLITE_ERROR && detail.startsWith(QLatin1String("no such"))))
            raise(QStringLiteral("The archive catalog '%1' is not an archive database (%2: %3)")
                      .arg(name, QString::fromStdString(path), detail));
        raise(QStringLiteral("%1 in the archive catalog '%2' failed: %3").arg(doing, name, detail));
    }

    // A connection that only reads. Throws when the database is missing.
    SqliteDatabase open() const {
        // With an error code to fill, is_regular_file does not throw on a file system error but
        // returns false. A directory of that name or an unreachable path is thus reported as a
        // missing database too.
        std::error_code ec;
        // The path is UTF-8, as SQLite takes it: a std::string would be read in Windows' ANSI code
        // page, where a Cyrillic folder or catalog names no file.
        const std::u8string file(path.begin(), path.end());
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), ec))
            raise(QStringLiteral("Cannot open the archive catalog '%1': there is no archive database %2")
                      .arg(name, QString::fromStdString(path)));
        SqliteDatabase database;
        // Read-write without create: WAL readers need the shared-memory file; query_only keeps
        // this connection from writing. No mutex of its own: a connection serves one connection
        // check or one record set, which one thread uses at a time, and the mutex would be taken
        // for every value read.
        const int rc = database.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        if (rc != SQLITE_OK)
            fail(database.get(), rc, QStringLiteral("Opening"));
        database.setBusyTimeout(kBusyTimeoutMs);
        exec(database, "PRAGMA query_only=ON", QStringLiteral("Opening"));
        return database;
    }

    // Runs SQL that gives no rows to read. The phrase in `doing` begins the message only in the
    // last case of fail(); a locked or foreign file has a text of its own.
    void exec(const SqliteDatabase& database, const char* sql, const QString& doing) const {
        const int rc = database.tryExec(sql);
        if (rc != SQLITE_OK)
            fail(database.get(), rc, doing);
    }

    // SQLite resolves table and column names here, so a file without the archive's tables fails
    // now and not at the first step. The statement belongs to this connection and has to be
    // destroyed before it.
    SqliteStatement prepare(const SqliteDatabase& database, const std::string& sql) const {
        SqliteStatement stmt;
        const int rc = database.tryPrepare(sql, stmt);
        if (rc != SQLITE_OK)
            fail(database.get(), rc, QStringLiteral("Preparing a query"));
        return stmt;
    }
};

// How a column's stored integer is read.
enum class ColumnKind { AsStored, Milliseconds, Seconds };

using Binder = std::function<void(sqlite3_stmt*)>;

// One query result, read forward row by row. While eof_ is false, rows_ stands on a row; the field
// methods rely on this, and advance() alone changes eof_.
class StandInRecordSet final : public bl::report::RecordSet {
  public:
    // `columns` needs one entry for each column that rowsSql selects, in the same order. The
    // initialisers run in the order of the member declarations, so both prepare calls already use
    // the moved-in catalog_ and database_, not the emptied parameters.
    StandInRecordSet(Catalog catalog, SqliteDatabase database, const std::string& rowsSql,
                     const std::string& countSql, const Binder& bind, std::vector<ColumnKind> columns)
        : catalog_(std::move(catalog)),
          database_(std::move(database)),
          rows_(catalog_.prepare(database_, rowsSql)),
          count_(catalog_.prepare(database_, countSql)),
          columns_(std::move(columns)) {
        bind(rows_.get());
        bind(count_.get());
        // Stands the set on its first row, so that eof() and field() can be used straight away; an
        // empty result is at its end from the start.
        advance();
    }

    bool eof() const override { return eof_; }

    qint64 recordCount() override {
        // The count can be kept because the transaction shows this connection the same rows
        // throughout. A count(*) query gives one row even when nothing matches (the value is then
        // 0), so any code but SQLITE_ROW is a failure.
        if (!rowCount_) {
            sqlite3_stmt* stmt = count_.get();
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_ROW) {
                sqlite3_reset(stmt);
                catalog_.fail(database_.get(), rc, QStringLiteral("Counting the rows"));
            }
            rowCount_ = sqlite3_column_int64(stmt, 0);
            // The reset comes after the value is read, because it takes the current row away.
            sqlite3_reset(stmt);
        }
        return *rowCount_;
    }

    void moveFirst() override {
        // A reset keeps the bound values, so the query runs again for the same tag or view and the
        // same times. Its result is not looked at: it would only repeat the error of an earlier
        // step.
        sqlite3_reset(rows_.get());
        advance();
    }

    // The check at the end matters: a further sqlite3_step after SQLITE_DONE would start the query
    // over and deliver the first row again.
    void moveNext() override {
        if (eof_)
            raise(QStringLiteral("No current record: the record set stands at its end"));
        advance();
    }

    // The type of the stored value decides, not the declared column, since SQLite lets the type
    // differ from row to row. columns_ matters for integers only: a real number in a time column
    // comes back as a plain double.
    FieldValue field(int position) const override {
        checkPosition(position);
        sqlite3_stmt* stmt = rows_.get();
        switch (sqlite3_column_type(stmt, position)) {
            case SQLITE_NULL:
                return std::monostate{};
            case SQLITE_INTEGER: {
                const qint64 v = sqlite3_column_int64(stmt, position);
                // The integer 1500 becomes 00:00:01.500 on 1970-01-01 as Milliseconds, 00:25:00 as
                // Seconds, and stays 1500 as AsStored.
                switch (columns_[static_cast<std::size_t>(position)]) {
                    case ColumnKind::Milliseconds:
                        return QDateTime::fromMSecsSinceEpoch(v, Qt::UTC);
                    case ColumnKind::Seconds:
                        return QDateTime::fromSecsSinceEpoch(v, Qt::UTC);
                    case ColumnKind::AsStored:
                        return v;
                }
                return v;
            }
            case SQLITE_FLOAT:
                return sqlite3_column_double(stmt, position);
            default: {
                // sqlite3_column_text goes first: it may convert the value, and
                // sqlite3_column_bytes then gives the size of the converted UTF-8 text.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, position));
                return storedText(p, sqlite3_column_bytes(stmt, position));
            }
        }
    }

    // SQLite's values straight through: the report makers read every row this way.
    FieldView fieldView(int position) const override {
        checkPosition(position);
        sqlite3_stmt* stmt = rows_.get();
        // A view left as constructed is what a null field returns.
        FieldView view;
        switch (sqlite3_column_type(stmt, position)) {
            case SQLITE_NULL:
                break;
            case SQLITE_INTEGER: {
                const qint64 v = sqlite3_column_int64(stmt, position);
                const ColumnKind kind = columns_[static_cast<std::size_t>(position)];
                if (kind == ColumnKind::AsStored) {
                    view.kind = FieldView::Kind::Integer;
                    view.integer = v;
                } else {
                    view = dateTimeView(v, kind);
                }
                break;
            }
            case SQLITE_FLOAT:
                view.kind = FieldView::Kind::Real;
                view.real = sqlite3_column_double(stmt, position);
                break;
            default: {
                // Text, or a blob read as its bytes, as field() does.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, position));
                view.kind = FieldView::Kind::Text;
                // The bytes are SQLite's own and are not copied here. They hold until the
                // statement steps, is reset or is destroyed, so whoever needs them after
                // moveNext() or moveFirst() must copy them first.
                view.text = QByteArrayView(p, sqlite3_column_bytes(stmt, position));
                break;
            }
        }
        return view;
    }

  private:
    // Both checks must pass before a sqlite3_column_ call, whose result is undefined without a
    // current row or for a column out of range.
    void checkPosition(int position) const {
        if (eof_)
            raise(QStringLiteral("No current record: the record set stands at its end"));
        if (position < 0 || position >= static_cast<int>(columns_.size()))
            raise(QStringLiteral("No field at position %1: the record set has %2 fields")
                      .arg(position)
                      .arg(columns_.size()));
    }

    // A time stamp kept as a whole number, as milliseconds. Far beyond any archive's dates
    // (hundreds of thousands of years) it takes the way field() takes, through QDateTime, which
    // may find it no valid date and time: it then reads as its text form, empty text.
    static FieldView dateTimeView(qint64 stored, ColumnKind kind) {
        constexpr qint64 kPlainRange = qint64(1) << 52;  // milliseconds, about 140,000 years
        const qint64 perUnit = kind == ColumnKind::Milliseconds ? 1 : 1000;
        FieldView view;
        // The limit is divided rather than the value multiplied, so nothing can overflow before
        // the test. For seconds the limit is 2^52 / 1000 = 4503599627370; 1300000000 lies below it
        // and becomes 1300000000000 ms.
        if (stored > -kPlainRange / perUnit && stored < kPlainRange / perUnit) {
            view.kind = FieldView::Kind::DateTime;
            view.integer = stored * perUnit;
            return view;
        }
        const QDateTime t = kind == ColumnKind::Milliseconds ? QDateTime::fromMSecsSinceEpoch(stored, Qt::UTC)
                                                             : QDateTime::fromSecsSinceEpoch(stored, Qt::UTC);
        if (t.isValid()) {
            view.kind = FieldView::Kind::DateTime;
            view.integer = t.toMSecsSinceEpoch();
        } else {
            view.kind = FieldView::Kind::Text;
        }
        return view;
    }

    void advance() {
        const int rc = sqlite3_step(rows_.get());
        if (rc == SQLITE_ROW) {
            eof_ = false;
        } else if (rc == SQLITE_DONE) {
            eof_ = true;
        } else {
            // Set before the throw, so that a caller who goes on after the error meets the end of
            // the set and not a statement without a row.
            eof_ = true;
            catalog_.fail(database_.get(), rc, QStringLiteral("Reading the rows"));
        }
    }

    Catalog catalog_;
    SqliteDatabase database_;  // declared before the statements: closed after them
    SqliteStatement rows_;
    SqliteStatement count_;
    // One entry per field in SELECT order; its size is also the field count that checkPosition
    // uses.
    std::vector<ColumnKind> columns_;
    bool eof_ = true;
    std::optional<qint64> rowCount_;
};

// SQLITE_TRANSIENT makes SQLite copy the text. The copy is needed: the binder and the query it
// holds are gone once execute() returns, while the statement is stepped and rerun long after.
void bindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string alarmColumnList() {
    std::string list;
    for (const char* column : kAlarmColumns) list += (list.empty() ? "" : ", ") + std::string(column);
    return list;
}

// Keeps only the name and path, no open database. A record set has its own connection and its own
// copy of the catalog, so it may outlive this object.
class StandInConnection final : public bl::report::ArchiveConnection {
  public:
    explicit StandInConnection(Catalog catalog) : catalog_(std::move(catalog)) {
        // The catalog must be there and readable now, not only at the first query.
        const SqliteDatabase database = catalog_.open();
        // Naming all three tables makes the preparation fail if one is missing. LIMIT 0 keeps the
        // join of the tables from producing rows, so the probe stays cheap however large the
        // archive is, and its normal end is SQLITE_DONE.
        const SqliteStatement probe =
            catalog_.prepare(database, "SELECT 1 FROM tag_values, alarms, alarm_views LIMIT 0");
        const int rc = sqlite3_step(probe.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            catalog_.fail(database.get(), rc, QStringLiteral("Opening"));
    }

    // The text is parsed before the file is touched, so a malformed query is reported as such even
    // when the catalog is locked or has gone.
    std::unique_ptr<bl::report::RecordSet> execute(const QString& queryText) override {
        ArchiveQuery query;
        try {
            query = parseArchiveQuery(queryText.toStdString());
        } catch (const QuerySyntaxError& e) {
            throw ArchiveError(e.what());
        }
        SqliteDatabase database = catalog_.open();
        // Ends when the record set closes its connection.
        catalog_.exec(database, "BEGIN", QStringLiteral("Starting a query"));
        if (const auto* tag = std::get_if<TagQuery>(&query))
            return tagValues(std::move(database), *tag);
        return alarms(std::move(database), std::get<AlarmQuery>(query));
    }

  private:
    std::unique_ptr<bl::report::RecordSet> tagValues(SqliteDatabase database, const TagQuery& q) {
        // The row query and the count query share this text and the binder below, so ?1 to ?3 must
        // mean the same in both. BETWEEN includes both ends: 1000 to 2000 finds values at 1000 and
        // at 2000.
        static const std::string kWhere = " FROM tag_values WHERE tag = ?1 AND ts BETWEEN ?2 AND ?3";
        Binder bind = [q](sqlite3_stmt* stmt) {
            bindText(stmt, 1, q.tag);
            sqlite3_bind_int64(stmt, 2, q.fromMs);
            sqlite3_bind_int64(stmt, 3, q.toMs);
        };
        return std::make_unique<StandInRecordSet>(
            catalog_, std::move(database), "SELECT id, ts, value" + kWhere + " ORDER BY ts, id",
            "SELECT count(*)" + kWhere, std::move(bind),
            std::vector<ColumnKind>{ColumnKind::AsStored, ColumnKind::Milliseconds, ColumnKind::AsStored});
    }

    std::unique_ptr<bl::report::RecordSet> alarms(SqliteDatabase database, const AlarmQuery& q) {
        {
            // Without this lookup an unknown view would look like a view without messages. The
            // suffix column is declared NOCASE, so ASCII letters match in either case. The block
            // destroys the statement before the connection is moved on.
            const SqliteStatement view =
                catalog_.prepare(database, "SELECT 1 FROM alarm_views WHERE suffix = ?1");
            bindText(view.get(), 1, q.view);
            const int rc = sqlite3_step(view.get());
            if (rc == SQLITE_DONE)
                raise(QStringLiteral("Invalid object name 'AlgView%1': the archive catalog '%2' has no such "
                                     "alarm view")
                          .arg(QString::fromStdString(q.view), catalog_.name));
            if (rc != SQLITE_ROW)
                catalog_.fail(database.get(), rc, QStringLiteral("Looking up the alarm view"));
        }
        // Both ends are excluded: with afterSeconds 100 and beforeSeconds 103, the seconds 101 and
        // 102 match.
        std::string where = " FROM alarms WHERE view = ?1 AND DateTime > ?2 AND DateTime < ?3";
        // ?4 exists only when a number was asked for. The binder tests the same condition, because
        // SQLite refuses to bind a parameter that the statement does not have.
        if (q.msgNr)
            where += " AND MsgNr = ?4";
        static const std::string kColumns = alarmColumnList();
        Binder bind = [q](sqlite3_stmt* stmt) {
            bindText(stmt, 1, q.view);
            sqlite3_bind_int64(stmt, 2, q.afterSeconds);
            sqlite3_bind_int64(stmt, 3, q.beforeSeconds);
            if (q.msgNr)
                sqlite3_bind_int64(stmt, 4, *q.msgNr);
        };
        std::vector<ColumnKind> columns(kAlarmColumnCount, ColumnKind::AsStored);
        // The index follows the order of kAlarmColumns, from which the SELECT list is built; if
        // DateTime moves there, this line has to move with it.
        columns[2] = ColumnKind::Seconds;
        return std::make_unique<StandInRecordSet>(
            catalog_, std::move(database), "SELECT " + kColumns + where + " ORDER BY DateTime, id",
            "SELECT count(*)" + where, std::move(bind), std::move(columns));
    }

    Catalog catalog_;
};

}  // namespace

// For the directory /data and the catalog PlantR the file is /data/PlantR.db. A name that
// archiveDatabasePath refuses, such as a/b, ends here as an ArchiveError; whether the file exists
// is found out by the connection's constructor.
std::unique_ptr<bl::report::ArchiveConnection> openArchiveCatalog(const QString& stationDir,
                                                                  const QString& catalog) {
    Catalog where{catalog, {}};
    try {
        where.path = archiveDatabasePath(stationDir.toStdString(), catalog.toStdString());
    } catch (const std::invalid_argument&) {
        raise(QStringLiteral("Cannot open the archive catalog '%1': the name cannot be an archive database")
                  .arg(catalog));
    }
    return std::make_unique<StandInConnection>(std::move(where));
}

void registerArchiveStandIn(bl::report::ProviderRegistry& registry, std::function<QString()> stationDir) {
    // The factory owns the function stationDir, so whatever that function refers to must live as
    // long as the registry may call it.
    registry.add(bl::report::kArchiveProviderProgId,
                 [stationDir = std::move(stationDir)](const bl::report::ConnectionString& where) {
                     return openArchiveCatalog(stationDir(), where.catalog);
                 });
}

QString defaultStationDir(const QString& programDir) {
    QString fromEnvironment = qEnvironmentVariable("STATION_DIR");
    // The directory is not checked here; a wrong one shows only when a catalog is opened, as a
    // missing database.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return programDir + QStringLiteral("/station-data");
}

}  // namespace bl::station
