/*
 * Carries test rows through a real SQLite archive on their way to the report maker.
 * ArchiveRoad::read() derives a query that spans the rows, writes them into a new archive in a
 * temporary station directory, points STATION_DIR at it, and runs the query through a channel
 * whose record set goes to the callback. Rows that would come back changed or in another order are
 * refused with false.
 */
#include "tests/report/ArchiveRoad.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "report/AlarmReport.h"
#include "report/TagReport.h"
#include "station/ArchiveStore.h"
#include "station/Sqlite.h"

namespace report_test {
namespace {

constexpr std::size_t kAlarmFields = bl::station::kAlarmColumnCount;

// Null when the row is too short or the field holds another type. The stamp found may still be
// invalid, so callers check that too.
const QDateTime* stampOf(const Row& row, Query kind) {
    const std::size_t at = kind == Query::Tag ? 1 : 2;
    return row.size() > at ? std::get_if<QDateTime>(&row[at]) : nullptr;
}

// Accepts rows only in rising order of time, equal stamps allowed, because the alarm query sorts
// by DateTime and would return others rearranged.
bool carried(const std::vector<Row>& rows, Query kind) {
    qint64 last = std::numeric_limits<qint64>::min();
    for (const Row& row : rows) {
        if (row.size() != (kind == Query::Tag ? 3 : kAlarmFields))
            return false;
        const QDateTime* stamp = stampOf(row, kind);
        if (stamp == nullptr || !stamp->isValid() || stamp->toMSecsSinceEpoch() < last)
            return false;
        // Alarm stamps are stored in whole seconds, so a fraction would be lost.
        if (kind == Query::Alarm && stamp->time().msec() != 0)
            return false;
        last = stamp->toMSecsSinceEpoch();
        const std::size_t stampAt = kind == Query::Tag ? 1 : 2;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // bind() has no branch for a date-time and would store it as null.
            if (i != stampAt && std::holds_alternative<QDateTime>(row[i]))
                return false;
        }
    }
    return true;
}

void bind(sqlite3_stmt* stmt, int index, const bl::report::FieldValue& value) {
    if (const auto* n = std::get_if<qint64>(&value)) {
        sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* d = std::get_if<double>(&value)) {
        sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* t = std::get_if<QString>(&value)) {
        const QByteArray utf8 = t->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes; `utf8` is gone before the statement is
        // stepped.
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

// The fixed view 'Rus' is the one archiveQueryFor() asks for. Parameters count from 1, so column
// 2, the time stamp, is ?3.
std::string alarmInsert() {
    std::string sql = "INSERT INTO alarms(view";
    std::string values = "'Rus'";
    for (std::size_t i = 0; i < kAlarmFields; ++i) {
        sql += std::string(", ") + bl::station::kAlarmColumns[i];
        values += ", ?" + std::to_string(i + 1);
    }
    return sql + ") VALUES(" + values + ")";
}

QString utcText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

void setStationDir(const QString& stationDir) {
    const QString native = QDir::toNativeSeparators(stationDir);
#ifdef _WIN32
    _wputenv_s(L"STATION_DIR", reinterpret_cast<const wchar_t*>(native.utf16()));
#else
    qputenv("STATION_DIR", native.toUtf8());
#endif
}

bool writeArchive(const QString& stationDir, const QString& dsn, Query kind, const std::vector<Row>& rows) {
    if (!carried(rows, kind))
        return false;
    const std::string path = bl::station::archiveDatabasePath(stationDir.toStdString(),
                                                              bl::station::archiveCatalog(dsn.toStdString()));
    // The archive's own tables, as the station tool makes them; then the rows as they are.
    bl::station::ArchiveWriter::open(path);
    bl::station::SqliteDatabase db;
    // Opened without SQLITE_OPEN_CREATE, so a missing archive is an error and not a new empty
    // file.
    if (db.open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK)
        db.fail("cannot open " + path);
    const bl::station::SqliteStatement insert = db.prepare(
        kind == Query::Tag ? "INSERT INTO tag_values(tag, ts, value) VALUES('T', ?1, ?2)" : alarmInsert(),
        "cannot prepare the rows of " + path);
    // One transaction for all rows spares a commit for each insert.
    db.exec("BEGIN", "cannot write " + path);
    for (const Row& row : rows) {
        if (kind == Query::Tag) {
            // Tag stamps are stored in milliseconds, alarm stamps below in seconds. carried() has
            // made sure that stampOf() is not null here.
            sqlite3_bind_int64(insert.get(), 1, stampOf(row, kind)->toMSecsSinceEpoch());
            bind(insert.get(), 2, row[2]);
        } else {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i == 2)
                    sqlite3_bind_int64(insert.get(), 3, stampOf(row, kind)->toSecsSinceEpoch());
                else
                    bind(insert.get(), int(i) + 1, row[i]);
            }
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            db.fail("cannot write a row into " + path);
        // A stepped statement must be reset before its parameters can be bound again. Old bindings
        // stay, but each row binds every parameter anew.
        sqlite3_reset(insert.get());
    }
    db.exec("COMMIT", "cannot write " + path);
    return true;
}

std::optional<QString> archiveQueryFor(const std::vector<Row>& rows, Query kind) {
    // Used only when there are no rows: the query is then still well formed and finds nothing.
    qint64 first = QDateTime(QDate(2011, 7, 15), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    qint64 last = first;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QDateTime* stamp = stampOf(rows[i], kind);
        if (stamp == nullptr || !stamp->isValid())
            return std::nullopt;
        const qint64 ms = stamp->toMSecsSinceEpoch();
        first = i == 0 ? ms : std::min(first, ms);
        last = i == 0 ? ms : std::max(last, ms);
    }
    // Whole seconds around the rows: the tag query's bounds hold, the alarm query's do not.
    const qint64 from = first - (first % 1000 + 1000) % 1000 - (kind == Query::Alarm ? 1000 : 0);
    // Rounds down to the second and adds one: 5250 ms gives 6000, and so does 5000. The inner +
    // 1000 keeps the remainder positive before 1970: -250 gives 750, so the second begins at
    // -1000.
    const qint64 to = last - (last % 1000 + 1000) % 1000 + 1000;
    return kind == Query::Tag
               ? bl::report::TagArchiveQuery(QStringLiteral("T"), utcText(from), utcText(to))
               : bl::report::AlarmArchiveQuery(QStringLiteral("Rus"), utcText(from), utcText(to));
}

bool ArchiveRoad::read(const FakeResult& rows, Query kind,
                       const std::function<void(bl::report::RecordSet&)>& maker) {
    // The archive holds rows only and cannot report a count that differs from them.
    if (rows.reportedCount)
        return false;
    const std::optional<QString> query = archiveQueryFor(rows.rows, kind);
    QTemporaryDir station;
    if (!query || !station.isValid() || !writeArchive(station.path(), kRoadDsn, kind, rows.rows))
        return false;
    setStationDir(station.path());
    bl::report::ProviderRegistry registry;
    providers_(registry);
    bl::report::ArchiveChannel channel(registry);
    channel.reopen(bl::report::ArchiveConnectionString(kRoadDsn));
    // The callback runs while channel and directory still exist. On return the channel goes first
    // and `station`, declared before it, removes the directory afterwards.
    maker(channel.execute(*query));
    return true;
}

}  // namespace report_test
