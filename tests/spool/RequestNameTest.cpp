/*
 * Checks the text form of a spool request's name in both directions, built from its parts and
 * parsed back. A name is a state digit, "__", for a tag request the tag and another "__", and then
 * a local time stamp of fixed width such as 2011_03_27__14_05_09. Most tests run a table of rows
 * and name the failing row by its label or text. Parsing has to be strict: whatever the producer's
 * functions could not have written, an impossible date or a skipped hour included, must give an
 * empty result and not a near guess. The last test settles which tags count as safe.
 */
#include <gtest/gtest.h>

#include "spool/RequestName.h"
#include "tests/spool/TestSupport.h"

using bl::spool::RequestState;

namespace {

// One row serves both directions: state, tag and when go into building the name, and are then
// compared with what parsing the name gives back.
struct NameRow {
    const char* label;
    RequestState state;
    QString tag;  // empty: a mail request
    QDateTime when;
    QString name;
};

// Every row is made by the producer's function (a tag request is created Pending and then
// advanced with withState), must come out exactly as `name`, and must parse back to its parts.
TEST(RequestName, MakeAndParseRoundTrip) {
    // A tag may hold "__" or look like a stamp, so a name can only be split from its end: the last
    // 20 characters are the stamp, the two before them the separator. In
    // 0__2011_03_27__14_05_09__2012_01_02__03_04_05 the stamp is thus the one of 2012 and the tag
    // is 2011_03_27__14_05_09. In 0___x___2011_03_27__14_05_09 two of the three underscores on
    // each side are separator and one belongs to the tag _x_.
    const NameRow rows[] = {
        {"mail, pending",
         RequestState::Pending,
         {},
         local(2011, 3, 27, 14, 5, 9),
         QStringLiteral("0__2011_03_27__14_05_09")},
        {"mail, reported",
         RequestState::Reported,
         {},
         local(2011, 3, 27, 14, 5, 9),
         QStringLiteral("1__2011_03_27__14_05_09")},
        {"mail, sent, last second of a year",
         RequestState::Sent,
         {},
         local(1999, 12, 31, 23, 59, 59),
         QStringLiteral("2__1999_12_31__23_59_59")},
        {"mail, leap day at midnight",
         RequestState::Pending,
         {},
         local(2024, 2, 29, 0, 0, 0),
         QStringLiteral("0__2024_02_29__00_00_00")},
        {"mail, fraction of a second dropped not rounded",
         RequestState::Pending,
         {},
         local(2011, 3, 27, 14, 5, 9, 999),
         QStringLiteral("0__2011_03_27__14_05_09")},
        {"tag, the example", RequestState::Pending, QStringLiteral("Pump1_Fault"),
         local(2011, 3, 27, 14, 5, 9), QStringLiteral("0__Pump1_Fault__2011_03_27__14_05_09")},
        {"tag, Cyrillic", RequestState::Pending, QStringLiteral("Насос_Авария"), local(2011, 3, 27, 14, 5, 9),
         QStringLiteral("0__Насос_Авария__2011_03_27__14_05_09")},
        {"tag containing __", RequestState::Pending, QStringLiteral("Line__A"), local(2011, 3, 27, 14, 5, 9),
         QStringLiteral("0__Line__A__2011_03_27__14_05_09")},
        {"tag with underscores at both ends", RequestState::Pending, QStringLiteral("_x_"),
         local(2011, 3, 27, 14, 5, 9), QStringLiteral("0___x___2011_03_27__14_05_09")},
        {"tag that looks like a stamp", RequestState::Pending, QStringLiteral("2011_03_27__14_05_09"),
         local(2012, 1, 2, 3, 4, 5), QStringLiteral("0__2011_03_27__14_05_09__2012_01_02__03_04_05")},
        {"tag, one character", RequestState::Pending, QStringLiteral("T"), local(2011, 3, 27, 14, 5, 9),
         QStringLiteral("0__T__2011_03_27__14_05_09")},
        {"tag request advanced to sent", RequestState::Sent, QStringLiteral("Pump1_Fault"),
         local(2011, 3, 27, 14, 5, 9), QStringLiteral("2__Pump1_Fault__2011_03_27__14_05_09")},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.label);
        // TagRequestName takes no state, so a tag request reaches Sent only through withState,
        // which must change the digit and leave tag and stamp as they were.
        const QString made =
            row.tag.isEmpty() ? bl::spool::MailRequestName(row.state, row.when)
                              : bl::spool::withState(bl::spool::TagRequestName(row.tag, row.when), row.state);
        EXPECT_EQ(made, row.name);

        const auto parsed = bl::spool::parseRequestName(row.name);
        // Must stop the test on failure, since the lines below dereference the result.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->state, row.state);
        EXPECT_EQ(parsed->tagName, row.tag);
        EXPECT_EQ(parsed->isTagRequest(), !row.tag.isEmpty());
        // The name carries no zone, so the stamp has to come back marked as local time.
        EXPECT_EQ(parsed->stamp.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(parsed->stamp.date(), row.when.date());
        // The expected time is rebuilt without milliseconds, because the name cannot hold them:
        // the row with 14:05:09.999 must parse to 14:05:09.000.
        EXPECT_EQ(parsed->stamp.time(),
                  QTime(row.when.time().hour(), row.when.time().minute(), row.when.time().second()));
    }
}

// In a zone three hours ahead of UTC the argument reads 11:05:09, yet the stamp must say 14_05_09:
// the time is converted to local before it is written, not printed as it stands.
TEST(RequestName, TimestampOfAUtcTimeIsItsLocalTime) {
    const QDateTime localTime = local(2011, 3, 27, 14, 5, 9);
    EXPECT_EQ(bl::spool::SpoolTimestamp(localTime.toUTC()), QStringLiteral("2011_03_27__14_05_09"));
}

TEST(RequestName, ParseRejects) {
    // Most rows spoil a valid name in one place, so each pins one rule. Some would pass a looser
    // parser: +011 converts to a number and fills four characters, ٠٩ are digits to Unicode, and
    // 2011_02_29 has the right shape but is no date. In 0__Pump_2011_03_27__14_05_09 the last 20
    // characters are a good stamp, but only one underscore stands before them.
    const struct {
        const char* label;
        QString text;
    } rows[] = {
        {"empty", QString()},
        {"digit only", QStringLiteral("0")},
        {"stamp without prefix", QStringLiteral("2011_03_27__14_05_09")},
        {"unknown state 3", QStringLiteral("3__2011_03_27__14_05_09")},
        {"letter as state", QStringLiteral("a__2011_03_27__14_05_09")},
        {"dot in front (hidden folder)", QStringLiteral(".0__2011_03_27__14_05_09")},
        {"one underscore after state", QStringLiteral("0_2011_03_27__14_05_09")},
        {"one underscore before hour", QStringLiteral("0__2011_03_27_14_05_09")},
        {"dashes in the date", QStringLiteral("0__2011-03-27__14_05_09")},
        {"one-digit second", QStringLiteral("0__2011_03_27__14_05_9")},
        {"trailing blank", QStringLiteral("0__2011_03_27__14_05_09 ")},
        {"leading blank", QStringLiteral(" 0__2011_03_27__14_05_09")},
        {"letter among digits", QStringLiteral("0__2011_03_27__14_05_0x")},
        {"sign instead of digit", QStringLiteral("0__+011_03_27__14_05_09")},
        {"non-ASCII digits in the second", QStringLiteral("0__2011_03_27__14_05_٠٩")},
        {"non-ASCII digits in the year", QStringLiteral("0__٢٠١١_03_27__14_05_09")},
        {"month 13", QStringLiteral("0__2011_13_27__14_05_09")},
        {"month 00", QStringLiteral("0__2011_00_27__14_05_09")},
        {"29 February of a common year", QStringLiteral("0__2011_02_29__14_05_09")},
        {"31 April", QStringLiteral("0__2011_04_31__14_05_09")},
        {"year 0000", QStringLiteral("0__0000_01_01__00_00_00")},
        {"hour 24", QStringLiteral("0__2011_03_27__24_00_00")},
        {"minute 60", QStringLiteral("0__2011_03_27__14_60_09")},
        {"second 60", QStringLiteral("0__2011_03_27__14_05_60")},
        {"empty tag", QStringLiteral("0____2011_03_27__14_05_09")},
        {"tag joined by one underscore", QStringLiteral("0__Pump_2011_03_27__14_05_09")},
        {"tag request with bad stamp", QStringLiteral("0__Pump__2011_02_30__14_05_09")},
        {"suffix after stamp", QStringLiteral("0__Pump__2011_03_27__14_05_09.bak")},
        {"suffix after mail stamp", QStringLiteral("0__2011_03_27__14_05_09__")},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(bl::spool::parseRequestName(row.text).has_value()) << "row: " << row.label;
}

TEST(RequestName, TimestampParse) {
    // The stamp alone, from the first to the last year that four digits can write. A whole request
    // name is refused here: the state prefix is for parseRequestName to take off.
    const struct {
        QString text;
        QDateTime expected;  // invalid: must be refused
    } rows[] = {
        {QStringLiteral("2011_03_27__14_05_09"), local(2011, 3, 27, 14, 5, 9)},
        {QStringLiteral("0001_01_01__00_00_00"), local(1, 1, 1, 0, 0, 0)},
        {QStringLiteral("9999_12_31__23_59_59"), local(9999, 12, 31, 23, 59, 59)},
        {QStringLiteral("2011_03_27__14_05_09_"), {}},
        {QStringLiteral("2011_03_27 14_05_09"), {}},
        {QStringLiteral("0__2011_03_27__14_05_09"), {}},
        {QStringLiteral("2011_03_27T14_05_09"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto parsed = bl::spool::parseSpoolTimestamp(row.text);
        // A default QDateTime is invalid, so the rows with {} expect a refusal and the others a
        // value.
        ASSERT_EQ(parsed.has_value(), row.expected.isValid());
        if (parsed) {
            EXPECT_EQ(parsed->date(), row.expected.date());
            EXPECT_EQ(parsed->time(), row.expected.time());
            // Writing the parsed time again must give the same text, so a moment has one spelling
            // only.
            EXPECT_EQ(bl::spool::SpoolTimestamp(*parsed), row.text);
        }
    }
}

TEST(RequestName, WallClockTimeSkippedByDaylightSavingIsRefused) {
    const QDate day(2011, 3, 27);  // clocks went from 02:00 to 03:00 in central Europe
    // Only a zone that skips 02:30 on this day can show the refusal; elsewhere that time is an
    // ordinary one and must parse.
    if (QDateTime(day, QTime(2, 30), Qt::LocalTime).isValid())
        GTEST_SKIP() << "the local time zone has no gap on 2011-03-27 (TZ=Europe/Berlin has)";
    EXPECT_FALSE(bl::spool::parseSpoolTimestamp(QStringLiteral("2011_03_27__02_30_00")).has_value());
    EXPECT_FALSE(bl::spool::parseRequestName(QStringLiteral("0__2011_03_27__02_30_00")).has_value());
    // The first moment after the gap is accepted, which shows that the refusals above are due to
    // the skipped hour and not to the day.
    EXPECT_TRUE(bl::spool::parseRequestName(QStringLiteral("0__2011_03_27__03_00_00")).has_value());
}

TEST(RequestName, SafeTagNames) {
    // Only "." and ".." as a whole are special to a file system, so other names with dots pass,
    // "..." included. "a__b" passes too, because parsing does not rely on the first "__" after the
    // state.
    const QString accepted[] = {
        QStringLiteral("Pump1_Fault"), QStringLiteral("Насос"), QStringLiteral("a__b"),
        QStringLiteral(".hidden"),     QStringLiteral("x."),    QStringLiteral("..."),
        QStringLiteral("a b"),
    };
    for (const QString& tag : accepted)
        EXPECT_TRUE(bl::spool::isSafeTagName(tag)) << "row: " << tag.toStdString();

    // Both separators are refused on every platform, the backslash also where it is an ordinary
    // character. The NUL is joined in as a QChar, since a QString keeps it and the text after it.
    const struct {
        const char* label;
        QString tag;
    } refused[] = {
        {"empty", QString()},
        {"dot", QStringLiteral(".")},
        {"dot dot", QStringLiteral("..")},
        {"slash", QStringLiteral("a/b")},
        {"lone slash", QStringLiteral("/")},
        {"backslash", QStringLiteral("a\\b")},
        {"NUL", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
    };
    for (const auto& row : refused) EXPECT_FALSE(bl::spool::isSafeTagName(row.tag)) << "row: " << row.label;
}

}  // namespace
