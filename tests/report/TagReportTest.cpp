/*
 * Compares the tag report, byte by byte, with expected texts for rows made in memory. One `write`
 * runs the report maker directly on a fake record set, the other sends the rows along a road of
 * the platform, and the tests of the report's bytes repeat their cases on every road. `moscow`
 * supplies the settings they share, apart from the locale. The remaining tests cover the query
 * text, the tag names accepted, time stamps that are not dates and how often the window's events
 * are processed during writing.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <sstream>

#include "report/TagReport.h"
#include "tests/report/ReportRoad.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using report_test::FakeRecordSet;
using report_test::FakeResult;
using report_test::reportBytes;
using report_test::Row;
using report_test::utc;

// The caption from `moscow` stands between the brackets with its own outer blanks, so header and
// context must change together.
const QString kHeader =
    QStringLiteral("\"Номер\"  \"UTC время\"  \"Локальное время( GMT(+03:00) )\"  \"Значение\"");

// The bias is in minutes and is added to local time to get UTC, so -180 puts local time three
// hours ahead. That is the winter offset: 09:00 UTC in January gives 12:00, while July rows expect
// one hour more, 14:07 giving 18:07. The caption stays at +03:00 in both.
bl::report::ReportContext moscow(const QLocale& locale) {
    bl::report::ReportContext context;
    context.bias = -180;
    context.timeZoneCaption = QStringLiteral(" GMT(+03:00) ");
    context.texts = bl::report::TextForms(locale);
    return context;
}

// Exceptions of the report maker pass through to the caller, which the test of bad time stamps
// relies on.
std::string write(const FakeResult& result, const bl::report::ReportContext& context) {
    FakeRecordSet records(result);
    std::ostringstream out;
    bl::report::WriteTagReport(records, out, context);
    return out.str();
}

// The report of `result` as the rows reach the report maker by `road`; nothing when the road cannot
// carry them.
std::optional<std::string> write(report_test::ReportRoad& road, const FakeResult& result,
                                 const bl::report::ReportContext& context) {
    // Filled by the callback while `read` runs, so it is complete once `read` has returned true.
    std::ostringstream out;
    if (!road.read(result, report_test::Query::Tag, [&](bl::report::RecordSet& records) {
            bl::report::WriteTagReport(records, out, context);
        }))
        return std::nullopt;
    return out.str();
}

// The fields go by position: 0 is the same number in every row, 1 the time stamp, 2 the value.
// Since field 0 is always 1, the 1, 2, 3 expected at the start of the report's lines must come
// from counting the rows.
Row tagValue(const QDateTime& stamp, bl::report::FieldValue value) {
    return {qint64(1), stamp, value};
}

// The times go into the query as given, with ".000" added, so they must arrive without
// milliseconds.
TEST(TagReport, QueryText) {
    EXPECT_EQ(bl::report::TagArchiveQuery("T", "2011-07-15 04:00:00", "2011-07-15 05:00:00"),
              QStringLiteral("TAG:R,'T',2011-07-15 04:00:00.000,2011-07-15 05:00:00.000"));
}

// The query text puts the name between apostrophes, so a name containing one would end too early
// there. An empty name passes this check.
TEST(TagReport, TagNameCheck) {
    EXPECT_TRUE(bl::report::tagNameAccepted(QStringLiteral("Насос 1/Давление")));
    EXPECT_TRUE(bl::report::tagNameAccepted(QString()));
    EXPECT_FALSE(bl::report::tagNameAccepted(QStringLiteral("O'Brien")));
    EXPECT_FALSE(bl::report::tagNameAccepted(QStringLiteral("'")));
}

TEST(TagReport, NoDataIsOneLineInCodePage1251) {
    // Fixed bytes, independent of any encoder: "Нет данных за указанное время." CR LF.
    const std::string expected =
        "\xCD\xE5\xF2 \xE4\xE0\xED\xED\xFB\xF5 \xE7\xE0 \xF3\xEA\xE0\xE7\xE0\xED\xED\xEE\xE5 "
        "\xE2\xF0\xE5\xEC\xFF.\r\n";
    // An empty result gives no header either. A road that refused it would return nothing, which
    // does not equal the expected text, so that fails too.
    for (const auto& road : report_test::reportRoads())
        EXPECT_EQ(write(*road, {}, moscow(QLocale::c())), expected) << road->name();
}

// Milliseconds are written as a plain number, so ".5" means 5 ms and ".50" means 50 ms. A null
// value leaves the line ending in the blank before it. The locale changes the decimal sign of the
// value, 12.5 becoming "12,5", but not the form of the dates.
TEST(TagReport, ReportsByteForByte) {
    const QLocale c = QLocale::c();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const struct {
        const char* name;
        QLocale locale;
        std::vector<Row> rows;
        QStringList expected;
    } cases[] = {
        {"three values, milliseconds without leading zeros",
         c,
         {tagValue(utc(2011, 7, 15, 14, 7, 9, 5), 1.5),
          tagValue(utc(2011, 7, 15, 14, 7, 10, 50), std::monostate{}),
          tagValue(utc(2011, 7, 15, 14, 7, 11, 0), qint64(42))},
         {kHeader, "1 15.07.2011 14:07:09.5 15.07.2011 18:07:09.5 1.5",
          "2 15.07.2011 14:07:10.50 15.07.2011 18:07:10.50 ",
          "3 15.07.2011 14:07:11.0 15.07.2011 18:07:11.0 42"}},
        {"12.5 under a comma locale",
         russian,
         {tagValue(utc(2011, 7, 15, 14, 7, 9, 500), 12.5)},
         {kHeader, "1 15.07.2011 14:07:09.500 15.07.2011 18:07:09.500 12,5"}},
        {"winter time and a large value",
         c,
         {tagValue(utc(2011, 1, 15, 9, 0, 0, 999), 1e20)},
         {kHeader, "1 15.01.2011 09:00:00.999 15.01.2011 12:00:00.999 1E20"}},
        {"local time across midnight",
         c,
         {tagValue(utc(2011, 12, 31, 22, 30, 0), QStringLiteral("текст"))},
         {kHeader, "1 31.12.2011 22:30:00.0 01.01.2012 01:30:00.0 текст"}},
        {"a text value beginning with a byte-order mark: taken unchanged, the mark one '?'",
         c,
         {tagValue(utc(2011, 7, 15, 14, 7, 9), QStringLiteral("\uFEFFтекст")),
          tagValue(utc(2011, 7, 15, 14, 7, 10), QStringLiteral("\uFEFF"))},
         {kHeader, "1 15.07.2011 14:07:09.0 15.07.2011 18:07:09.0 ?текст",
          "2 15.07.2011 14:07:10.0 15.07.2011 18:07:10.0 ?"}},
    };
    // The same bytes whichever road the rows take to the report maker; every road carries them all.
    for (const auto& road : report_test::reportRoads()) {
        for (const auto& c : cases) {
            // The count stays unset, so the record set reports the real number of rows; a road may
            // refuse rows that come with a count of their own.
            const std::optional<std::string> got = write(*road, {c.rows, std::nullopt}, moscow(c.locale));
            // Stops before an empty optional is dereferenced, and makes a road that cannot carry a
            // case a failure instead of a silent skip.
            ASSERT_TRUE(got) << c.name << " (" << road->name() << ")";
            EXPECT_EQ(*got, reportBytes(c.expected)) << c.name << " (" << road->name() << ")\n"
                                                     << report_test::decoded(*got).toStdString();
        }
    }
}

// U+1F600 takes two UTF-16 units in the string but must give a single "?". The control character
// U+001A exists in the code page and stays as it is, so it must not be mistaken for a sign of a
// failed conversion.
TEST(TagReport, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    const FakeResult result{
        {tagValue(utc(2011, 7, 15, 14, 0, 0), QStringLiteral("a\u6F22z\U0001F600\u001Aq")),
         tagValue(utc(2011, 7, 15, 14, 0, 1), QStringLiteral("б"))},
        {}};
    // Only the end of the report is compared, leaving the header to the byte-for-byte test.
    const std::string rows =
        "1 15.07.2011 14:00:00.0 15.07.2011 18:00:00.0 a?z?\x1Aq\r\n"
        "2 15.07.2011 14:00:01.0 15.07.2011 18:00:01.0 \xE1\r\n";
    for (const auto& road : report_test::reportRoads()) {
        const std::optional<std::string> got = write(*road, result, moscow(QLocale::c()));
        ASSERT_TRUE(got) << road->name();
        // Without this check a shorter report would make the unsigned subtraction below wrap
        // around, and `substr` would throw.
        ASSERT_GE(got->size(), rows.size()) << road->name();
        EXPECT_EQ(got->substr(got->size() - rows.size()), rows) << road->name();
    }
}

// A text that looks like a date is refused like any other text; only a real date and time value
// counts as a stamp.
TEST(TagReport, TimeStampThatIsNoDateFails) {
    const struct {
        const char* name;
        bl::report::FieldValue stamp;
    } cases[] = {{"null", std::monostate{}}, {"text", QStringLiteral("15.07.2011")}, {"number", 1.0}};
    for (const auto& c : cases) {
        FakeResult result{
            {tagValue(utc(2011, 7, 15, 14, 0, 0), 1.0), tagValue(utc(2011, 7, 15, 14, 0, 1), 2.0)}, {}};
        // The bad stamp goes into the second row, so the failure has to be noticed after a good
        // row too.
        result.rows[1][1] = c.stamp;
        EXPECT_THROW(write(result, moscow(QLocale::c())), bl::report::ReportError) << c.name;
    }
}

TEST(TagReport, EventsProcessedWhileRowsAreWritten) {
    bl::report::ReportContext context = moscow(QLocale::c());
    int calls = 0;
    context.processEvents = [&] { ++calls; };
    // With an interval of 0 the events are processed after each row. Two rows are fewer than the
    // 16 between clock reads, so waiting for a clock read would give no call here.
    context.processEventsIntervalMs = 0;
    write({{tagValue(utc(2011, 7, 15, 14, 0, 0), 1.0), tagValue(utc(2011, 7, 15, 14, 0, 1), 2.0)}, {}},
          context);
    EXPECT_EQ(calls, 2);
}

// With the 10 ms interval, rows that take their time still let the window in while they are
// written, though not after every row. Each row here lasts at least a millisecond of the real
// clock, so the bounds hold however loaded the machine is.
TEST(TagReport, EventsProcessedByTimeNotAfterEveryRow) {
    bl::report::ReportContext context = moscow(QLocale::c());
    // The bounds below are worked out for 10 ms, so a different default has to stop the test here.
    ASSERT_EQ(context.processEventsIntervalMs, 10);
    int calls = 0;
    context.processEvents = [&] { ++calls; };
    bl::report::EventPacer pacer(context);
    constexpr int kRows = 200;
    for (int row = 0; row < kRows; ++row) {
        QElapsedTimer rowTime;
        rowTime.start();
        // Waits on the clock itself, so a row can last longer than a millisecond but not less.
        while (rowTime.elapsed() < 1) {
        }
        pacer.rowWritten();
    }
    // 200 ms of rows: the first chance to process is at most a clock read (16 rows) after 10 ms.
    EXPECT_GE(calls, kRows / bl::report::EventPacer::kRowsPerClockRead - 2);
    // 200 / 16 is 12 in whole numbers, so 10 to 12 calls are accepted. Sixteen rows last at least
    // 16 ms, more than the interval, so each clock read can lead to a call, but no more than one.
    EXPECT_LE(calls, kRows / bl::report::EventPacer::kRowsPerClockRead);
}

}  // namespace
