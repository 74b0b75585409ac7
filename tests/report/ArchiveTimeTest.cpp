/*
 * Pins the archive's time conversion with tables of hand-worked local and UTC times.
 * SummerTimeOffset gives -60 minutes strictly between 02:00 on the last Sunday of March and 02:00
 * on the last Sunday of October, and 0 otherwise. LocalToUtc adds the zone's bias and that offset
 * to the clock fields, and UtcToLocal takes them off again, judging summer by the standard time it
 * gets from the bias alone. These two are checked against fixed values first, since the last test
 * then uses UtcToLocal as the measure for the cached converter UtcToLocalMs.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "report/ArchiveTime.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using bl::report::LocalToUtc;
using bl::report::SummerTimeOffset;
using bl::report::UtcToLocal;

// Expected values are built the same way as the inputs, so both sides of a comparison carry the
// same time marking.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return bl::report::wallClock(QDate(y, mo, d), QTime(h, mi, s, ms));
}

struct OffsetCase {
    const char* name;
    QDateTime local;
    int expected;
};

// Both ends are exclusive: at 02:00:00.000 the offset is still 0 in March and already 0 in
// October, so only 1 ms after the start and 1 ms before the end give -60. In 2013 the 31st of
// March is itself a Sunday, and a rule that stepped back from it would start summer a week early,
// on the 24th.
TEST(SummerTimeOffset, FixedLastSundayRule) {
    const OffsetCase cases[] = {
        {"2011 start itself", at(2011, 3, 27, 2, 0, 0, 0), 0},
        {"2011 start + 1 ms", at(2011, 3, 27, 2, 0, 0, 1), -60},
        {"2011 day before start", at(2011, 3, 26, 12, 0), 0},
        {"2011 end - 1 ms", at(2011, 10, 30, 1, 59, 59, 999), -60},
        {"2011 end itself", at(2011, 10, 30, 2, 0, 0, 0), 0},
        {"2011 July", at(2011, 7, 15, 12, 0), -60},
        {"2011 January", at(2011, 1, 15, 12, 0), 0},
        {"2011 December", at(2011, 12, 15, 12, 0), 0},
        {"2013 start on 31 March itself", at(2013, 3, 31, 2, 0, 0, 0), 0},
        {"2013 start + 1 ms (no step back)", at(2013, 3, 31, 2, 0, 0, 1), -60},
        {"2013 the Sunday before", at(2013, 3, 24, 12, 0), 0},
        {"2013 end - 1 ms", at(2013, 10, 27, 1, 59, 59, 999), -60},
        {"2013 end itself", at(2013, 10, 27, 2, 0), 0},
    };
    for (const OffsetCase& c : cases) EXPECT_EQ(SummerTimeOffset(c.local), c.expected) << c.name;
}

struct ConversionCase {
    const char* name;
    // The function is part of the row, so one table and one loop check both directions.
    QDateTime (*convert)(const QDateTime&, int);
    QDateTime from;
    int bias;
    QDateTime expected;
};

// For bias -180 in July, 12:00 local becomes 12:00 - 180 min - 60 min = 08:00 UTC. The way back is
// not one to one in autumn: 22:30 UTC gives standard time 01:30, still summer, so 02:30 local,
// while 23:30 UTC gives 02:30, no longer summer, so 02:30 local as well. LocalToUtc resolves that
// repeated 02:30 to the later moment, 23:30 UTC.
TEST(ArchiveTime, ConversionTable) {
    const ConversionCase cases[] = {
        {"to UTC, summer", LocalToUtc, at(2011, 7, 15, 12, 0), -180, at(2011, 7, 15, 8, 0)},
        {"to UTC, winter", LocalToUtc, at(2011, 1, 15, 12, 0), -180, at(2011, 1, 15, 9, 0)},
        {"to UTC, skipped spring hour", LocalToUtc, at(2011, 3, 27, 2, 30), -180, at(2011, 3, 26, 22, 30)},
        {"to UTC, repeated autumn hour", LocalToUtc, at(2011, 10, 30, 2, 30), -180, at(2011, 10, 29, 23, 30)},
        {"to UTC, milliseconds kept", LocalToUtc, at(2011, 7, 15, 8, 0, 0, 5), -180,
         at(2011, 7, 15, 4, 0, 0, 5)},
        {"to UTC, 2013 start + 1 ms", LocalToUtc, at(2013, 3, 31, 2, 0, 0, 1), -180,
         at(2013, 3, 30, 22, 0, 0, 1)},
        {"to UTC, west of Greenwich", LocalToUtc, at(2011, 7, 15, 12, 0), 300, at(2011, 7, 15, 16, 0)},
        {"to UTC, half-hour zone", LocalToUtc, at(2011, 1, 15, 12, 0), -330, at(2011, 1, 15, 6, 30)},
        {"to local, summer", UtcToLocal, at(2011, 7, 15, 8, 0), -180, at(2011, 7, 15, 12, 0)},
        {"to local, winter", UtcToLocal, at(2011, 1, 15, 9, 0), -180, at(2011, 1, 15, 12, 0)},
        {"to local, s = 01:30 inside", UtcToLocal, at(2011, 10, 29, 22, 30), -180, at(2011, 10, 30, 2, 30)},
        {"to local, s = 02:30 outside", UtcToLocal, at(2011, 10, 29, 23, 30), -180, at(2011, 10, 30, 2, 30)},
        {"to local, s = spring start", UtcToLocal, at(2011, 3, 26, 23, 0), -180, at(2011, 3, 27, 2, 0)},
        {"to local, s = spring start + 1 ms", UtcToLocal, at(2011, 3, 26, 23, 0, 0, 1), -180,
         at(2011, 3, 27, 3, 0, 0, 1)},
        {"to local, 2013 end - 1 ms", UtcToLocal, at(2013, 10, 26, 22, 59, 59, 999), -180,
         at(2013, 10, 27, 2, 59, 59, 999)},
        {"to local, 5 ms kept", UtcToLocal, at(2011, 7, 15, 14, 7, 9, 5), -180, at(2011, 7, 15, 18, 7, 9, 5)},
    };
    for (const ConversionCase& c : cases) {
        // The text form shows the marking too: results are wall clock values carried in Qt::UTC.
        EXPECT_EQ(c.convert(c.from, c.bias).toString(Qt::ISODateWithMs),
                  c.expected.toString(Qt::ISODateWithMs))
            << c.name;
    }
}

TEST(ArchiveTime, LocalMarkedInputIsReadByItsFields) {
    // The test runs in a zone with its own summer time; only the fields may count.
    const QDateTime marked(QDate(2011, 7, 15), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(LocalToUtc(marked, -180).toString(Qt::ISODateWithMs),
              QStringLiteral("2011-07-15T08:00:00.000Z"));
}

// The reports' conversion of milliseconds gives UtcToLocal's result: at and around both summer
// changes of several years, for zones east and west, in order and back and forth (the cached
// stretch is left and found again), and nothing outside the years 1 to 9999.
TEST(ArchiveTime, MillisecondsConvertAsUtcToLocal) {
    const qint64 minute = 60000;
    const qint64 hour = 60 * minute;
    // Minutes to add to local time to get UTC: negative lies east, down to 14 hours, positive
    // west, up to 12 hours, and -330 is a zone off the full hour.
    for (const int bias : {-180, 0, 300, -330, -840, 720}) {
        std::vector<qint64> stamps;
        for (const int year : {1970, 2011, 2013, 2024, 1, 9999}) {
            for (const int month : {3, 10}) {
                // The Sunday of the change at 02:00, local standard time, as UTC.
                const QDate last(year, month, QDate(year, month, 1).daysInMonth());
                // dayOfWeek() is 7 for a Sunday, so the remainder is 0 and a month ending on a
                // Sunday keeps its last day. The bias turns 02:00 standard time into UTC: for -180
                // in March 2011 that is 23:00 on the 26th.
                const qint64 change =
                    at(year, month, last.day() - last.dayOfWeek() % 7, 2, 0).toMSecsSinceEpoch() +
                    bias * minute;
                // The hour on either side would show a change placed at summer time instead of
                // standard time; the jump of 40 days lands well inside the next stretch.
                for (const qint64 delta :
                     {-hour - 1, -hour, -1LL, 0LL, 1LL, hour - 1, hour, hour + 1, 40 * 24 * hour})
                    stamps.push_back(change + delta);
            }
            // Coming after the October stamps, this one goes back in time. In years 1 and 9999
            // these two stamps also cross the limits of the range for some zones.
            stamps.push_back(at(year, 1, 1, 0, 0).toMSecsSinceEpoch());
            stamps.push_back(at(year, 12, 31, 23, 59, 59, 999).toMSecsSinceEpoch());
        }
        // One converter serves the whole list of a zone, so its cached stretch carries over from
        // stamp to stamp; a new one per stamp would leave the cache untested.
        bl::report::UtcToLocalMs toLocal(bias);
        for (const qint64 utcMs : stamps) {
            const QDateTime expected = UtcToLocal(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC), bias);
            const std::optional<qint64> got = toLocal(utcMs);
            // With bias 300, midnight UTC on 1 January of year 1 is 19:00 of the day before,
            // outside the range; with -180 the last millisecond of 9999 falls in year 10000.
            if (expected.date().year() < 1 || expected.date().year() > 9999) {
                EXPECT_FALSE(got) << "bias " << bias << ", " << utcMs;
                continue;
            }
            ASSERT_TRUE(got) << "bias " << bias << ", " << utcMs;
            EXPECT_EQ(*got, expected.toMSecsSinceEpoch()) << "bias " << bias << ", " << utcMs;
        }
    }
    bl::report::UtcToLocalMs toLocal(0);
    EXPECT_FALSE(toLocal(at(1, 1, 1, 0, 0).toMSecsSinceEpoch() - 1));
    // The extreme values must give nothing rather than a wrapped-around time.
    EXPECT_FALSE(toLocal(std::numeric_limits<qint64>::max()));
    EXPECT_FALSE(toLocal(std::numeric_limits<qint64>::min()));
}

}  // namespace
