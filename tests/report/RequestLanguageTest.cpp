/*
 * Checks the reading of a report request one step at a time: bytes into text, text into lines,
 * then a line into the kind of report or into a date and time. All tests but one are tables run by
 * a loop that names the failing row, so a new case is one more row. A date and time comes back as
 * an optional, empty when the line is refused, and the locale that decides the regional form is
 * passed in with each line. The last test bounds the work by characters read and not by the clock.
 */
#include <gtest/gtest.h>

#include "report/ArchiveTime.h"
#include "report/RequestLanguage.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using bl::report::RequestKind;

// The whole line has to be the word. ASCII letters match in either case, but nothing is trimmed,
// so one blank before or after "tlg" already gives None. "alarm" shows that the beginning of
// "alarmtag" is not enough.
TEST(RequestLanguage, KindWord) {
    const struct {
        QString line;
        RequestKind expected;
    } cases[] = {
        {"tlg", RequestKind::TagArchive},
        {"TLG", RequestKind::TagArchive},
        {"Tlg", RequestKind::TagArchive},
        {"alg", RequestKind::AlarmArchive},
        {"ALG", RequestKind::AlarmArchive},
        {"alarmtag", RequestKind::AlarmArchiveForMessage},
        {"AlarmTag", RequestKind::AlarmArchiveForMessage},
        {"ALARMTAG", RequestKind::AlarmArchiveForMessage},
        {" tlg", RequestKind::None},
        {"tlg ", RequestKind::None},
        {"tlg.", RequestKind::None},
        {"tlg\t", RequestKind::None},
        {"t lg", RequestKind::None},
        {"", RequestKind::None},
        {"alarm", RequestKind::None},
        {QStringLiteral("ＴＬＧ"), RequestKind::None},  // full-width letters are not ASCII
        {QStringLiteral("tlг"), RequestKind::None},     // a Cyrillic letter
    };
    for (const auto& c : cases)
        EXPECT_EQ(bl::report::requestKindOf(c.line), c.expected) << c.line.toStdString();
}

// A break ends a line and does not open another: "a\r\n" is one line, and a second CR LF adds one
// empty line. CR LF counts once, while in "a\n\rb" the LF ends "a" and the CR ends an empty line
// before "b". Empty text gives no lines at all.
TEST(RequestLanguage, LinesSplitAtEveryKindOfBreak) {
    const struct {
        const char* name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"empty", "", {}},
        {"one line", "tlg", {"tlg"}},
        {"CR LF", "a\r\nb", {"a", "b"}},
        {"LF and CR", "a\nb\rc", {"a", "b", "c"}},
        {"final break", "a\r\n", {"a"}},
        {"final empty line", "a\r\n\r\n", {"a", ""}},
        {"only a break", "\r\n", {""}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR CR", "a\r\rb", {"a", "", "b"}},
        {"blanks kept", " a \r\n b ", {" a ", " b "}},
    };
    // Whole lists are compared, so a line too many or too few fails just as a wrong text does.
    for (const auto& c : cases) EXPECT_EQ(bl::report::splitRequestLines(c.text), c.expected) << c.name;
}

// Lines are counted from 0: the text has three, so 2 is the last, 3 the first past the end and 4
// one further. Neither may fail, because a request may stop early.
TEST(RequestLanguage, MissingLinesReadAsEmpty) {
    const QStringList lines = bl::report::splitRequestLines("tlg\r\nT\r\n15.07.2011 08:00");
    EXPECT_EQ(bl::report::requestLine(lines, 2), QStringLiteral("15.07.2011 08:00"));
    EXPECT_EQ(bl::report::requestLine(lines, 3), QString());
    EXPECT_EQ(bl::report::requestLine(lines, 4), QString());
}

TEST(RequestLanguage, TextIsUtf8WhenValidElseCodePage1251) {
    // A Cyrillic word tells the encodings apart. In code page 1251 it begins with 0xC4 0xE0; 0xC4
    // opens a two-byte UTF-8 character that 0xE0 cannot continue, so the bytes are not valid UTF-8
    // and the code page applies.
    const QString tag = QStringLiteral("Давление");
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"ASCII", "tlg\r\nT", "tlg\r\nT"},
        {"UTF-8", "tlg\r\n" + tag.toUtf8(), "tlg\r\n" + tag},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBFtlg\r\n" + tag.toUtf8(), "tlg\r\n" + tag},
        {"code page 1251", "tlg\r\n" + test_support::systemCp1251(tag), "tlg\r\n" + tag},
        // 0xD0 is "Р" in code page 1251 and a lead byte in UTF-8: cut off at the end, it is no UTF-8.
        {"1251 ending in a UTF-8 lead byte", "tlg\r\n\xD0", QStringLiteral("tlg\r\nР")},
    };
    for (const auto& c : cases) EXPECT_EQ(bl::report::decodeRequestText(c.bytes), c.expected) << c.name;
}

// The day.month.year form is accepted under each locale tried, so "15.07.2011 08:00" is 15 July
// even with US settings. Other spellings count only in the short format of the locale given:
// "7/15/11 8:00 AM" is read for the US and refused for Russia.
TEST(RequestLanguage, DatesInOwnFormAndRegionalForm) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QLocale c = QLocale::c();
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Wrapped in an optional so that the expected column can hold a time or `none`. The time is a
    // plain wall-clock reading, which is why 02:30 on 27.03.2011, an hour Moscow clocks skipped,
    // can be expected unchanged.
    const auto at = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return std::optional<QDateTime>(bl::report::wallClock(QDate(y, mo, d), QTime(h, mi, s)));
    };
    const std::optional<QDateTime> none;
    const struct {
        const char* name;
        QString text;
        QLocale locale;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"own form, Russian", "15.07.2011 08:00", russian, at(2011, 7, 15, 8, 0)},
        {"own form, C", "15.07.2011 08:00", c, at(2011, 7, 15, 8, 0)},
        {"own form, US", "15.07.2011 08:00", us, at(2011, 7, 15, 8, 0)},
        {"own form with seconds", "15.07.2011 08:00:30", us, at(2011, 7, 15, 8, 0, 30)},
        {"own form, one-digit fields", "5.7.2011 8:05", c, at(2011, 7, 5, 8, 5)},
        {"own form, date only", "15.07.2011", c, at(2011, 7, 15, 0, 0)},
        {"own form, outer blanks", "  15.07.2011 08:00 ", c, at(2011, 7, 15, 8, 0)},
        {"skipped spring hour is a time", "27.03.2011 02:30", c, at(2011, 3, 27, 2, 30)},
        {"Russian short format, date only", "15.07.2011", russian, at(2011, 7, 15, 0, 0)},
        {"US short format", "7/15/11 8:00 AM", us, at(2011, 7, 15, 8, 0)},
        {"US short format, afternoon", "7/15/11 2:30 PM", us, at(2011, 7, 15, 14, 30)},
        {"US short date only", "7/15/11", us, at(2011, 7, 15, 0, 0)},
        {"German short format", "15.07.11 08:00", german, at(2011, 7, 15, 8, 0)},
        {"empty", "", c, none},
        {"blanks", "   ", c, none},
        {"words", "yesterday", russian, none},
        {"no such day", "31.02.2011 08:00", russian, none},
        {"no such hour", "15.07.2011 24:00", russian, none},
        {"no such minute", "15.07.2011 08:60", russian, none},
        {"trailing text", "15.07.2011 08:00 x", russian, none},
        {"ISO form", "2011-07-15 08:00", russian, none},
        {"T between date and time", "15.07.2011T08:00", russian, none},
        {"US order under Russian settings", "7/15/11 8:00 AM", russian, none},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> got = bl::report::parseRequestDateTime(c.text, c.locale);
        // Has to stop the test on a mismatch: if a time were read where none is expected, the
        // comparison below would dereference an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            // Compared as text with milliseconds, which also shows a difference in the time zone
            // mark.
            EXPECT_EQ(got->toString(Qt::ISODateWithMs), c.expected->toString(Qt::ISODateWithMs)) << c.name;
        }
    }
}

// A start or end line of 1 MB full of blanks was read in time growing with the square of its
// length (about 40 s for 1 MB): every blank was tried as the end of a regional date, each try
// reading the line again. It is refused after a few readings of the line now, and a date in the
// regional form with a time after many blanks is still read.
TEST(RequestLanguage, LongDateLinesAreRefusedQuickly) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Ten characters grow by two up to 1048576, which makes 524283 blanks. Each has a digit after
    // it, so each looks like the place where a date ends and a time begins.
    QString manyBlanks = QStringLiteral("17.12.2026");
    while (manyBlanks.size() < (1 << 20)) manyBlanks += QStringLiteral(" 1");
    // The closing "x" keeps the blanks inside the line; without it they would be outer blanks,
    // which the parser ignores around a date.
    const QString dateThenBlanks = QStringLiteral("7/15/11") + QString(1 << 20, u' ') + QStringLiteral("x");
    // Rows refer to the strings and locales above instead of copying them, so those must outlive
    // the table.
    const struct {
        const char* name;
        const QString& line;
        const QLocale& locale;
    } rows[] = {{"date, then blank and digit", manyBlanks, russian},
                {"date, then blank and digit, US", manyBlanks, us},
                {"US date, then 1 MB of blanks", dateThenBlanks, us}};
    // Each row takes three to six readings of its line; trying every blank took about a hundred thousand.
    for (const auto& row : rows) {
        // A new counter for each row keeps the work of one line out of the next one's limit.
        bl::report::DateReadingWork work;
        EXPECT_FALSE(bl::report::parseRequestDateTime(row.line, row.locale, &work).has_value()) << row.name;
        // The limit grows with the line: for 1048576 characters it is 8388608, whereas a reading
        // for each blank would run to hundreds of billions. Being a count, it gives the same
        // verdict on a slow machine.
        EXPECT_LE(work.charactersRead, 8 * row.line.size()) << row.name;
    }

    // The other side of the limit: a hundred blanks between date and time are still accepted, so
    // refusing every long run of blanks would fail here.
    const auto spaced = bl::report::parseRequestDateTime(
        QStringLiteral("7/15/11") + QString(100, u' ') + QStringLiteral("8:00 AM"), us);
    ASSERT_TRUE(spaced.has_value());
    // The "Z" shows that the result is marked UTC although it holds the wall-clock digits of the
    // request; no zone shift has been applied.
    EXPECT_EQ(spaced->toString(Qt::ISODate), QStringLiteral("2011-07-15T08:00:00Z"));
}

}  // namespace
