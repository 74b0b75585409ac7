#include "report/ArchiveTime.h"

namespace report {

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
    return wallClock(t.date(), t.time());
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
    const int year = x.date().year();
    const QDateTime summerStart = lastSundayAtTwo(year, 3);
    const QDateTime summerEnd = lastSundayAtTwo(year, 10);
    return (summerStart < x && x < summerEnd) ? kSummerShiftMinutes : 0;
}

QDateTime LocalToUtc(const QDateTime& local, int bias) {
    const QDateTime t = asWallClock(local);
    return addMinutes(t, SummerTimeOffset(t) + bias);
}

QDateTime UtcToLocal(const QDateTime& utc, int bias) {
    const QDateTime standard = addMinutes(asWallClock(utc), -bias);
    return addMinutes(standard, -SummerTimeOffset(standard));
}

}  // namespace report
