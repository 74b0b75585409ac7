#pragma once
// Helpers for the archive tests: reading a catalog through the registered archive provider, as the
// program does, and writing fields as short texts that tables can compare.
#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "report/ArchiveChannel.h"
#include "station/ArchiveStandIn.h"

namespace bl::station::test {

// "null", "i:5", "r:1.5", "t:text", "d:2011-07-15 04:00:00.005Z" (Z only for a UTC date-time).
inline std::string fieldText(const bl::report::FieldValue& value) {
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(qint64 v) const { return QStringLiteral("i:") + QString::number(v); }
        QString operator()(double v) const { return QStringLiteral("r:") + QString::number(v, 'g', 17); }
        QString operator()(const QString& v) const { return QStringLiteral("t:") + v; }
        QString operator()(const QDateTime& v) const {
            return QStringLiteral("d:") + v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                   (v.timeSpec() == Qt::UTC ? QStringLiteral("Z") : QStringLiteral("?"));
        }
    };
    return std::visit(Visitor{}, value).toStdString();
}

// A connection to <dir>/<catalog>.db through a registry holding the stand-in, as the program opens
// it from its connection string.
inline std::unique_ptr<bl::report::ArchiveConnection> connectArchive(const std::string& dir,
                                                                     const std::string& dsn) {
    bl::report::ProviderRegistry registry;
    const QString stationDir = QString::fromStdString(dir);
    registerArchiveStandIn(registry, [stationDir] { return stationDir; });
    return registry.open(bl::report::ConnectionString::parse(
        bl::report::ArchiveConnectionString(QString::fromStdString(dsn))));
}

using Rows = std::vector<std::vector<std::string>>;

// The fields at `positions` of every row, from the current row to the end.
inline Rows readRows(bl::report::RecordSet& set, const std::vector<int>& positions) {
    Rows rows;
    for (; !set.eof(); set.moveNext()) {
        std::vector<std::string> row;
        for (const int p : positions) row.push_back(fieldText(set.field(p)));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline Rows query(const std::string& dir, const std::string& dsn, const std::string& text,
                  const std::vector<int>& positions) {
    auto connection = connectArchive(dir, dsn);
    auto set = connection->execute(QString::fromStdString(text));
    return readRows(*set, positions);
}

}  // namespace bl::station::test
