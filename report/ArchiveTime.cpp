#include "report/ArchiveTime.h"

namespace bl::report {

namespace {

constexpr int kSunday = 7;
constexpr int kSummerShiftMinutes = -60;

// 02:00:00.000 on the last Sunday of `month` of `year`, as a wall-clock value.
QDateTime lastSundayAtTwo(int year, int month) {
    // From the month's last day, step back to a Sunday (weekday 7).
    const QDate last(year, month, QDate(year, month, 1).daysInMonth());
    return wallClock(last.addDays(-(last.dayOfWeek() % kSunday)), QTime(2, 0));
}

QDateTime asWallClock(const QDateTime& t) {
    // Values carried in UTC are wall-clock values already; only others need re-labelling.
    return t.timeSpec() == Qt::UTC ? t : wallClock(t.date(), t.time());
}

// The summer interval of one year as milliseconds of the wall-clock value, and the span of that
// year. Reports convert millions of time stamps, nearly all of the same year: the interval is
// worked out once per year rather than for every stamp.
struct SummerInterval {
    int year = 0;
    qint64 yearStart = 1;  // empty until first filled
    qint64 yearEnd = 0;
    qint64 start = 0;
    qint64 end = 0;
};

const SummerInterval& summerIntervalOf(const QDateTime& x) {
    thread_local SummerInterval cached;
    const qint64 ms = x.toMSecsSinceEpoch();
    if (ms >= cached.yearStart && ms < cached.yearEnd) {
        return cached;
    }
    const int year = x.date().year();
    cached.year = year;
    cached.yearStart = wallClock(QDate(year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    cached.yearEnd = wallClock(QDate(year + 1, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    cached.start = lastSundayAtTwo(year, 3).toMSecsSinceEpoch();
    cached.end = lastSundayAtTwo(year, 10).toMSecsSinceEpoch();
    return cached;
}

QDateTime addMinutes(const QDateTime& t, int minutes) {
    return t.addSecs(qint64(minutes) * 60);
}

}  // namespace

QDateTime wallClock(const QDate& date, const QTime& time) {
    return QDateTime(date, time, Qt::UTC);
}

int SummerTimeOffset(const QDateTime& local) {
    const QDateTime x = asWallClock(local);
    const SummerInterval& summer = summerIntervalOf(x);
    const qint64 ms = x.toMSecsSinceEpoch();
    return (summer.start < ms && ms < summer.end) ? kSummerShiftMinutes : 0;
}

QDateTime LocalToUtc(const QDateTime& local, int bias) {
    const QDateTime t = asWallClock(local);
    return addMinutes(t, SummerTimeOffset(t) + bias);
}

QDateTime UtcToLocal(const QDateTime& utc, int bias) {
    const QDateTime standard = addMinutes(asWallClock(utc), -bias);
    return addMinutes(standard, -SummerTimeOffset(standard));
}

}  // namespace bl::report
