#pragma once
// A road of the report tests (ReportRoad.h) through the station's archive: the rows are written
// into an archive database of the stand-in station in a folder of their own, and the report maker
// reads them through the provider that a registry holds for the station's ProgID, with the
// program's connection string and the query text of their kind, as the program reads them.
//
// The archive keeps tag rows as {id, time stamp, value} and alarm records as 65 fields, each value
// with the type it was given (ArchiveStore.h), save that the archive's column types round a whole
// number given for a real (a tag's value) into a real, and a real or text that is a whole number
// given for a whole number (MsgNr, State, Ms) into that number: the report shows either the same.
// Rows it cannot hold as they are do not travel this road: a reported count of their own, a
// record of other than 65 fields, a time stamp that is no date and time or (alarms) has
// milliseconds, a date and time at any other position, rows out of time order.
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "report/ArchiveChannel.h"
#include "tests/report/ReportRoad.h"

namespace report_test {

class ArchiveRoad final : public ReportRoad {
  public:
    // `providers` registers the provider of the station's ProgID; it finds the archive through
    // $STATION_DIR, which read() sets.
    ArchiveRoad(std::string name, std::function<void(bl::report::ProviderRegistry&)> providers)
        : name_(std::move(name)), providers_(std::move(providers)) {}
    std::string name() const override { return name_; }
    bool read(const FakeResult& rows, Query kind,
              const std::function<void(bl::report::RecordSet&)>& maker) override;

  private:
    std::string name_;
    std::function<void(bl::report::ProviderRegistry&)> providers_;
};

// Sets $STATION_DIR, where the stand-in provider looks for its archives, to `stationDir` (native
// separators; on Windows as UTF-16, since qputenv would take the bytes for the ANSI code page's).
void setStationDir(const QString& stationDir);

// The data source name of the archives the road writes.
inline const QString kRoadDsn = QStringLiteral("CC_Road");

// Writes `rows` as the archive of `dsn` in `stationDir`, a folder that has none yet; false, with
// nothing written, when the archive cannot hold them as they are (above).
bool writeArchive(const QString& stationDir, const QString& dsn, Query kind, const std::vector<Row>& rows);

// The query text of `kind` whose period holds every row of `rows` (any period when there is
// none); nothing when a row has no date and time where its kind has one.
std::optional<QString> archiveQueryFor(const std::vector<Row>& rows, Query kind);

}  // namespace report_test
