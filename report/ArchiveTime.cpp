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

namespace {

constexpr qint64 kMinuteMs = qint64(60) * 1000;
constexpr qint64 kFirstMs = -62135596800000;  // 0001-01-01 00:00:00
constexpr qint64 kEndMs = 253402300800000;    // 10000-01-01 00:00:00

bool covered(qint64 ms) {
    return ms >= kFirstMs && ms < kEndMs;
}

}  // namespace

UtcToLocalMs::UtcToLocalMs(int bias) : biasMs_(qint64(bias) * kMinuteMs) {}

std::optional<qint64> UtcToLocalMs::operator()(qint64 utcMs) {
    if (!covered(utcMs))
        return std::nullopt;
    const qint64 standard = utcMs - biasMs_;
    if (standard < from_ || standard >= to_) {
        if (!covered(standard))
            return std::nullopt;
        // The stretch of the year around `standard` over which SummerTimeOffset stays the same:
        // up to the start of summer time (itself included), the summer, and the rest of the year.
        const SummerInterval& summer = summerIntervalOf(QDateTime::fromMSecsSinceEpoch(standard, Qt::UTC));
        if (standard <= summer.start) {
            from_ = summer.yearStart, to_ = summer.start + 1, summerMs_ = 0;
        } else if (standard < summer.end) {
            from_ = summer.start + 1, to_ = summer.end, summerMs_ = -kSummerShiftMinutes * kMinuteMs;
        } else {
            from_ = summer.end, to_ = summer.yearEnd, summerMs_ = 0;
        }
    }
    const qint64 local = standard + summerMs_;
    return covered(local) ? std::optional<qint64>(local) : std::nullopt;
}

}  // namespace bl::report
