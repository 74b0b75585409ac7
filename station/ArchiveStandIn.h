#pragma once
// Our stand-in for the station's archive provider of the ProgID "WinCCOLEDBProvider.1". The program
// loads it as the library WinCCOLEDBProvider.1.so (ArchiveProvider.cpp); tests register it in their
// own process. It reads the archive databases that the `station` tool writes
// (station/ArchiveStore.h): the catalog of a connection string names the file
// <station dir>/<catalog>.db; the data source is not used.
//
// Opening a connection checks that the catalog's database exists and can be read; each query then
// reads it through a connection of its own, in one read transaction that lasts as long as its
// record set: the row count and every pass over the rows see the same data, while the tool may go
// on writing. Waiting for a lock ends after about 2 seconds with an error.
//
// Query texts: station/ArchiveQuery.h. Values from a query text reach SQLite only as bound
// parameters.
//   TAG:R,...       3 fields: 0 the value's id (integer), 1 its time stamp (UTC, milliseconds
//                   kept), 2 the value (real, or null). Start <= time stamp <= end; oldest first,
//                   values of the same time stamp in archiving order.
//   ALARMVIEW:...   65 fields (kAlarmColumns): 0 MsgNr, 1 state, 2 DateTime (UTC, whole seconds),
//                   3 milliseconds (integers), the others null, integer, real or text as stored.
//                   start < DateTime < end; oldest first, messages of the same second in the order
//                   they were added. A view the catalog does not have is an error.
// Record sets stream: rows are read from SQLite as the set moves; recordCount() counts with a
// query of its own (once per record set); moveFirst() runs the query again. fieldView() hands
// SQLite's values through as they are. A connection and each record set are used by one thread at
// a time.
//
// Every failure is a bl::report::ArchiveError with a text that says what failed.
#include <QString>
#include <functional>
#include <memory>

#include "report/ArchiveChannel.h"

namespace bl::station {

// Registers the stand-in under kArchiveProviderProgId. stationDir is asked on every open.
void registerArchiveStandIn(bl::report::ProviderRegistry& registry, std::function<QString()> stationDir);

// What the registered factory does: a connection to <stationDir>/<catalog>.db. Throws
// bl::report::ArchiveError.
std::unique_ptr<bl::report::ArchiveConnection> openArchiveCatalog(const QString& stationDir,
                                                                  const QString& catalog);

// The station directory of a program in programDir: $STATION_DIR when set and not empty, otherwise
// programDir/station-data (the rule of the tag library).
QString defaultStationDir(const QString& programDir);

}  // namespace bl::station
