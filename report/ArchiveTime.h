#pragma once
// Conversion between the station's local wall-clock time and the UTC time of the archives.
//
// The archives stamp everything in UTC; requests name their periods, and reports show their rows,
// in the station's local time. The conversion uses the zone's standard offset (`bias`, minutes,
// UTC = local standard time + bias; Moscow −180) and a summer-time rule of its own: one hour,
// from 02:00 on the last Sunday of March to 02:00 on the last Sunday of October of every year,
// both compared with local time. The machine's own daylight-saving rules are never consulted.
//
// Convention: every date-time here is a plain calendar value (date and time of day to the
// millisecond) without a zone, a "wall clock value carried in Qt::UTC": a QDateTime marked Qt::UTC
// whose fields are read as they stand. Arithmetic on such values never passes through the
// machine's zone, so a local time that the machine would skip or repeat (at its spring and autumn
// changes) is an ordinary value here. Whether a value means local or UTC time is known only from
// where it comes from. Record sets deliver their UTC instants as Qt::UTC QDateTimes, which are
// therefore already in this form.
//
// An argument marked otherwise (local time, an offset, a zone) is taken by its date and time
// fields as they stand, never converted.
#include <QDateTime>
#include <optional>

namespace bl::report {

// −60 when `local` lies strictly inside the summer interval of its own year, otherwise 0
// (minutes). Exactly 02:00:00.000 on either Sunday gives 0.
int SummerTimeOffset(const QDateTime& local);

// The UTC time of a local wall-clock time: local + SummerTimeOffset(local) + bias minutes. A
// skipped local time converts like any other (no error).
QDateTime LocalToUtc(const QDateTime& local, int bias);

// The local wall-clock time of a UTC time: s = utc − bias minutes (local standard time), then
// s − SummerTimeOffset(s). The summer test is made on s, so during the repeated autumn hour two
// UTC times give the same local time.
QDateTime UtcToLocal(const QDateTime& utc, int bias);

// The wall clock value of a date and a time of day, in the convention above.
QDateTime wallClock(const QDate& date, const QTime& time);

// UtcToLocal on a wall clock value's milliseconds since 1970-01-01 00:00:00 (toMSecsSinceEpoch of
// the value carried in Qt::UTC), for the millions of time stamps of a report: the same result
// without a QDateTime each. The summer offset changes twice a year; it is worked out once for each
// stretch of time over which it stays the same. Covers the years 1 to 9999; nullopt when the time
// or its local time lies outside them (UtcToLocal then tells).
class UtcToLocalMs {
  public:
    explicit UtcToLocalMs(int bias);
    std::optional<qint64> operator()(qint64 utcMs);

  private:
    qint64 biasMs_;
    // Local standard times from_ <= s < to_ share the summer shift summerMs_.
    qint64 from_ = 1;
    qint64 to_ = 0;
    qint64 summerMs_ = 0;
};

}  // namespace bl::report
