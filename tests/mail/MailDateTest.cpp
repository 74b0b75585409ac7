// The Date header of a request mail and the spool folder it names. Local time is Europe/Berlin
// (the test's TZ): +01:00 in winter, +02:00 in summer (from 27 March 2011 01:00 UTC, until
// 30 October 2011 01:00 UTC).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "mail/MailDate.h"
#include "spool/RequestName.h"
#include "tests/mail/TestSupport.h"

using namespace bl::mail;

namespace {

// Feeds Date header texts to parseMailDate and compares the folder name MailRequestName builds
// from the result, so a row fails when the reading, the conversion to local time or the naming
// goes wrong. Three tests fill arrays of DateRow and hand them to expectFolders; the refusals are
// a plain list of texts whose result has to be empty. The expected names hold local wall-clock
// time, so they match only while the process runs in the time zone the tables were worked out for.
// The tests share no state.
struct DateRow {
    // Printed with a failure to find the row; it takes no part in the comparison.
    const char* name;
    // Bytes rather than a QString, so a row can hold 8-bit text such as CC D1 CA without a
    // decoding step in between.
    QByteArray raw;
    const char* folder;  // the Pending folder the mail is filed in
};

// Checks the half-open range from begin to end, so tables of different lengths share one loop. An
// empty range checks nothing and passes.
void expectFolders(const DateRow* begin, const DateRow* end) {
    for (const DateRow* row = begin; row != end; ++row) {
        const auto parsed = parseMailDate(row->raw);
        if (!parsed) {
            // A non-fatal failure, so one unreadable row does not hide the results of the rows
            // after it.
            ADD_FAILURE() << row->name << ": no date from \"" << row->raw.toStdString() << '"';
            // Needed before the lines below: they dereference parsed, which is undefined for an
            // empty optional.
            continue;
        }
        // The same instant could also be held as UTC or with the mail's own offset. This pins
        // local time as the form parseMailDate hands out, apart from the digits compared next.
        EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime) << row->name;
        // Pending gives the leading "0__"; date and time follow. Example: 14:05:09 +0300 on 27
        // March 2011 is 11:05:09 UTC, two hours behind local summer time, so the name is
        // 0__2011_03_27__13_05_09.
        EXPECT_EQ(bl::spool::MailRequestName(bl::spool::RequestState::Pending, *parsed),
                  QString::fromLatin1(row->folder))
            << row->name << ": \"" << row->raw.toStdString() << '"';
    }
}

// The date-time of RFC 5322 with its obsolete forms, each piece on its own.
TEST(MailDate, FormsOfTheStandard) {
    // Most rows vary one piece of the date. Years: two digits below 50 add 2000, 50 to 99 add
    // 1900, and three digits add 1900, so 111 is 2011. Offsets are subtracted to reach UTC: 08:30
    // -0330 is 12:00 UTC and 13:00 in local winter time. An offset of +2500 is 25 hours, so 12:00
    // on the 17th becomes 11:00 UTC on the 16th, filed as 12:00. Second 60 is read as 59, so
    // 23:59:60 UTC on 31 December gives 00:59:59 on 1 January and not 01:00:00.
    const DateRow rows[] = {
        {"full form", "Sun, 27 Mar 2011 14:05:09 +0300", "0__2011_03_27__13_05_09"},
        {"no day name", "27 Mar 2011 14:05:09 +0300", "0__2011_03_27__13_05_09"},
        {"wrong day name is ignored", "Mon, 27 Mar 2011 14:05:09 +0300", "0__2011_03_27__13_05_09"},
        {"winter date", "Thu, 3 Mar 2011 14:05:09 +0000", "0__2011_03_03__15_05_09"},
        {"minus zero zone", "Thu, 3 Mar 2011 14:05:09 -0000", "0__2011_03_03__15_05_09"},
        {"negative zone with minutes", "Thu, 17 Dec 2026 08:30:00 -0330", "0__2026_12_17__13_00_00"},
        {"positive zone with minutes", "Thu, 17 Dec 2026 17:45:00 +0545", "0__2026_12_17__13_00_00"},
        {"zone moves the day back", "Fri, 18 Dec 2026 01:00:00 +1300", "0__2026_12_17__13_00_00"},
        {"zone moves the year on", "Thu, 31 Dec 2026 23:30:00 -0100", "0__2027_01_01__01_30_00"},
        {"zone hours beyond a day are taken as written", "Thu, 17 Dec 2026 12:00:00 +2500",
         "0__2026_12_16__12_00_00"},
        {"two-digit day with leading zero", "Thu, 03 Mar 2011 14:05:09 +0100", "0__2011_03_03__14_05_09"},
        {"one-digit hour", "Thu, 3 Mar 2011 4:05:09 +0000", "0__2011_03_03__05_05_09"},
        {"no seconds", "Thu, 3 Mar 2011 14:05 +0100", "0__2011_03_03__14_05_00"},
        {"second 60 is the last second of the minute", "Sat, 31 Dec 2016 23:59:60 +0000",
         "0__2017_01_01__00_59_59"},
        {"leap day", "Mon, 29 Feb 2016 12:00:00 +0100", "0__2016_02_29__12_00_00"},
        {"two-digit year below 50", "Thu, 3 Mar 11 14:05:09 +0000", "0__2011_03_03__15_05_09"},
        {"two-digit year 49", "Fri, 3 Mar 49 14:05:09 +0000", "0__2049_03_03__15_05_09"},
        {"two-digit year 50", "Fri, 3 Mar 50 14:05:09 +0000", "0__1950_03_03__15_05_09"},
        {"two-digit year 99", "Wed, 3 Mar 99 14:05:09 +0000", "0__1999_03_03__15_05_09"},
        {"two-digit year 00", "Fri, 3 Mar 00 14:05:09 +0000", "0__2000_03_03__15_05_09"},
        {"three-digit year", "Thu, 3 Mar 111 14:05:09 +0000", "0__2011_03_03__15_05_09"},
        {"year 1900", "Mon, 1 Jan 1900 12:00:00 +0100", "0__1900_01_01__12_00_00"},
        {"zone UT", "Thu, 3 Mar 2011 14:05:09 UT", "0__2011_03_03__15_05_09"},
        {"zone GMT", "Thu, 3 Mar 2011 14:05:09 GMT", "0__2011_03_03__15_05_09"},
        {"zone EST", "Thu, 3 Mar 2011 09:05:09 EST", "0__2011_03_03__15_05_09"},
        {"zone EDT", "Wed, 15 Jun 2011 06:00:00 EDT", "0__2011_06_15__12_00_00"},
        {"zone CST", "Thu, 3 Mar 2011 08:05:09 CST", "0__2011_03_03__15_05_09"},
        {"zone CDT", "Wed, 15 Jun 2011 05:00:00 CDT", "0__2011_06_15__12_00_00"},
        {"zone MST", "Thu, 3 Mar 2011 07:05:09 MST", "0__2011_03_03__15_05_09"},
        {"zone MDT", "Wed, 15 Jun 2011 04:00:00 MDT", "0__2011_06_15__12_00_00"},
        {"zone PST", "Thu, 3 Mar 2011 06:05:09 PST", "0__2011_03_03__15_05_09"},
        {"zone PDT", "Wed, 15 Jun 2011 03:00:00 PDT", "0__2011_06_15__12_00_00"},
        {"zone name in small letters", "Thu, 3 Mar 2011 09:05:09 est", "0__2011_03_03__15_05_09"},
        {"military zone Z", "Thu, 3 Mar 2011 14:05:09 Z", "0__2011_03_03__15_05_09"},
        // RFC 5322 4.3: the military letters were defined with the wrong sign, so they say nothing.
        {"military zone A reads as -0000", "Thu, 3 Mar 2011 14:05:09 A", "0__2011_03_03__15_05_09"},
        {"military zone y reads as -0000", "Thu, 3 Mar 2011 14:05:09 y", "0__2011_03_03__15_05_09"},
        {"unknown zone name reads as -0000", "Thu, 3 Mar 2011 14:05:09 CET", "0__2011_03_03__15_05_09"},
        {"comment after the zone", "Sun, 27 Mar 2011 14:05:09 +0300 (MSK)", "0__2011_03_27__13_05_09"},
        {"comments wherever blanks may be",
         "(sent) Thu (day) , (x) 3 (day) Mar (month) 2011 (year) 14 (h) : (m) 05 : 09 (s) +0100 (zone)",
         "0__2011_03_03__14_05_09"},
        {"comments without blanks", "Thu,(a)3(b)Mar(c)2011(d)14:05:09(e)+0100(f)", "0__2011_03_03__14_05_09"},
        {"nested comment", "Thu, 3 Mar 2011 14:05:09 +0100 (local (Berlin) time)", "0__2011_03_03__14_05_09"},
        {"quoted pairs in a comment", "Thu, 3 Mar 2011 14:05:09 +0100 (a \\) b \\( c \\\\)",
         "0__2011_03_03__14_05_09"},
        {"8-bit text in a comment", "Thu, 3 Mar 2011 14:05:09 +0300 (\xcc\xd1\xca)",
         "0__2011_03_03__12_05_09"},
        {"blanks around the colons", "Thu, 3 Mar 2011 14 : 05 : 09 +0100", "0__2011_03_03__14_05_09"},
        {"folded before the time", "Thu, 3 Mar 2011\r\n 14:05:09 +0100", "0__2011_03_03__14_05_09"},
        {"folded twice with tabs", "Thu,\r\n\t3 Mar 2011 14:05:09\r\n\t+0100", "0__2011_03_03__14_05_09"},
        {"tabs between the pieces", "Thu,\t3\tMar\t2011\t14:05:09\t+0100", "0__2011_03_03__14_05_09"},
        {"blanks around the whole", "  Thu, 3 Mar 2011 14:05:09 +0100  \r\n", "0__2011_03_03__14_05_09"},
        {"no blank after the comma", "Thu,3 Mar 2011 14:05:09 +0100", "0__2011_03_03__14_05_09"},
        {"two blanks before a one-digit day", "Thu,  3 Mar 2011 14:05:09 +0100", "0__2011_03_03__14_05_09"},
    };
    expectFolders(std::begin(rows), std::end(rows));
}

// Date headers as mail clients and servers write them, and the deviations they are known for.
TEST(MailDate, FormsRealClientsWrite) {
    // A missing zone counts as UTC, so 12:00 is filed as 13:00 in winter. An offset glued to GMT
    // or UTC is applied: 12:00 GMT+0300 is 09:00 UTC, filed as 10:00. One zone name after a
    // numeric offset changes nothing, as in "+0300 MSK". The two autumn rows are an hour apart,
    // yet share a name: 00:30 UTC is 02:30 at +02:00, and 01:30 UTC is 02:30 at +01:00. A folder
    // name therefore does not tell these two instants apart.
    const DateRow rows[] = {
        {"Thunderbird", "Thu, 17 Dec 2026 12:00:00 +0300", "0__2026_12_17__10_00_00"},
        {"Outlook", "Thu, 17 Dec 2026 09:41:02 +0000", "0__2026_12_17__10_41_02"},
        {"Apple Mail, one-digit day", "Thu, 3 Dec 2026 12:00:00 +0100", "0__2026_12_03__12_00_00"},
        {"Gmail, zone name in a comment", "Wed, 15 Jun 2011 03:12:45 -0700 (PDT)", "0__2011_06_15__12_12_45"},
        {"Gmail web, UTC comment", "Thu, 17 Dec 2026 12:00:00 +0000 (UTC)", "0__2026_12_17__13_00_00"},
        {"mutt", "Wed, 15 Jun 2011 12:00:00 +0200", "0__2011_06_15__12_00_00"},
        {"old Unix mailer, two-digit year and GMT", "Wed, 15 Jun 11 10:00:00 GMT", "0__2011_06_15__12_00_00"},
        {"old Unix mailer, EDT without day name", "15 Jun 1999 10:00:00 EDT", "0__1999_06_15__16_00_00"},
        {"old Unix mailer, two-digit year 99", "Fri, 31 Dec 99 23:59:59 +0100", "0__1999_12_31__23_59_59"},
        {"Russian mailer, (MSK)", "Thu, 17 Dec 2026 12:00:00 +0300 (MSK)", "0__2026_12_17__10_00_00"},
        {"Russian mailer, (MSD) in summer", "Wed, 15 Jun 2011 14:00:00 +0400 (MSD)",
         "0__2011_06_15__12_00_00"},
        {"Russian mailer, MSK without brackets", "Thu, 17 Dec 2026 12:00:00 +0300 MSK",
         "0__2026_12_17__10_00_00"},
        {"Russian mailer, MSK alone reads as -0000", "Thu, 17 Dec 2026 12:00:00 MSK",
         "0__2026_12_17__13_00_00"},
        {"month in small letters", "Thu, 17 dec 2026 12:00:00 +0300", "0__2026_12_17__10_00_00"},
        {"day and month in small letters", "thu, 17 dec 2026 12:00:00 +0300", "0__2026_12_17__10_00_00"},
        {"month in capitals", "Sun, 27 MAR 2011 14:05:09 +0300", "0__2011_03_27__13_05_09"},
        {"day and month in capitals", "SUN, 27 MAR 2011 14:05:09 +0300", "0__2011_03_27__13_05_09"},
        {"mixed case", "tHU, 17 dEC 2026 12:00:00 gmt", "0__2026_12_17__13_00_00"},
        {"two-digit year 26", "Thu, 17 Dec 26 12:00:00 +0100", "0__2026_12_17__12_00_00"},
        {"no comma after the day name", "Thu 17 Dec 2026 12:00:00 +0100", "0__2026_12_17__12_00_00"},
        {"no zone", "Thu, 17 Dec 2026 12:00:00", "0__2026_12_17__13_00_00"},
        {"no zone, no seconds", "Thu, 17 Dec 2026 12:00", "0__2026_12_17__13_00_00"},
        {"zone after GMT", "Thu, 17 Dec 2026 12:00:00 GMT+0300", "0__2026_12_17__10_00_00"},
        {"negative zone after UTC", "Thu, 17 Dec 2026 12:00:00 UTC-0500", "0__2026_12_17__18_00_00"},
        {"zone with a colon", "Thu, 17 Dec 2026 12:00:00 +03:00", "0__2026_12_17__10_00_00"},
        {"full month name", "Thu, 17 December 2026 12:00:00 +0100", "0__2026_12_17__12_00_00"},
        {"full day name", "Thursday, 17 Dec 2026 12:00:00 +0100", "0__2026_12_17__12_00_00"},
        {"full names in capitals", "THURSDAY, 17 DECEMBER 2026 12:00:00 +0100", "0__2026_12_17__12_00_00"},
        {"second 60 from a leap-second clock", "Sat, 31 Dec 2016 23:59:60 +0000", "0__2017_01_01__00_59_59"},
        {"folded by a list server", "Thu, 17 Dec 2026\r\n\t12:00:00 +0100 (CET)", "0__2026_12_17__12_00_00"},
        {"autumn: the hour that repeats, first time", "Sun, 30 Oct 2011 00:30:00 +0000",
         "0__2011_10_30__02_30_00"},
        {"autumn: the hour that repeats, second time", "Sun, 30 Oct 2011 01:30:00 +0000",
         "0__2011_10_30__02_30_00"},
    };
    expectFolders(std::begin(rows), std::end(rows));
}

// Texts that name no date: the mail is passed over with a line in the log.
TEST(MailDate, RefusedInputs) {
    // Many rows sit just beside an accepted form and mark its limit: second 61 against 60, year
    // 1899 against 1900, "GMT+3" against "GMT+0300", "+3:00" against "+03:00", "Sept" against
    // "Mar", and the unknown day name "Xyz" against a known but wrong one. Offset minutes of 60
    // are refused although 25 offset hours are taken. The explicit length 31 covers 30 characters
    // and the NUL; without it QByteArray would end at the NUL and hold a good date. The fills of 1
    // << 20 bytes catch a parser that recurses per bracket or rescans its input.
    const QByteArray refused[] = {
        "",
        "   ",
        "\r\n ",
        "(just a comment)",
        "not a date",
        "yesterday-ish",
        "Thu, 3 Mar 2011 14:05:09 +0100 and more",
        "Thu, 3 Mar 2011 14:05:09 Pacific Standard Time",
        // dates and times that do not exist
        "Thu, 31 Feb 2011 14:05:09 +0000",
        "Thu, 29 Feb 2011 14:05:09 +0000",
        "Thu, 31 Apr 2011 14:05:09 +0000",
        "Thu, 32 Mar 2011 14:05:09 +0000",
        "Thu, 0 Mar 2011 14:05:09 +0000",
        "Thu, 3 Mar 2011 24:00:00 +0000",
        "Thu, 3 Mar 2011 25:05:09 +0000",
        "Thu, 3 Mar 2011 14:60:09 +0000",
        "Thu, 3 Mar 2011 14:05:61 +0000",
        "Thu, 3 Mar 1899 14:05:09 +0000",
        "Thu, 3 Mar 0011 14:05:09 +0000",
        "Thu, 3 Mar 12011 14:05:09 +0000",
        // pieces missing, too long or of the wrong kind
        "Thu, 3 Mar 2011",
        "Thu, 3 Mar 2011 14 +0000",
        "Thu, 3 Mar 14:05:09 +0000",
        "Thu, Mar 2011 14:05:09 +0000",
        "Thu, 3 2011 14:05:09 +0000",
        "Thu, 3 Foo 2011 14:05:09 +0000",
        "Thu, 3 Mär 2011 14:05:09 +0000",
        "Thu, 3 Sept 2011 14:05:09 +0000",
        "Thu, 003 Mar 2011 14:05:09 +0000",
        "Thu, 3 Mar 2 14:05:09 +0000",
        "Thu, 3 Mar 2011 014:05:09 +0000",
        "Thu, 3 Mar 2011 14:5:09 +0000",
        "Thu, 3 Mar 2011 14:05:9 +0000",
        "Thu, 3 Mar 2011 14:05:09.5 +0000",
        "Thu, 3 Mar 2011 14:05:09:01 +0000",
        "Thu, 3 Mar 2011 14:05: +0000",
        "Xyz, 3 Mar 2011 14:05:09 +0000",
        ", 3 Mar 2011 14:05:09 +0000",
        "Thu,, 3 Mar 2011 14:05:09 +0000",
        "Thu, Fri, 3 Mar 2011 14:05:09 +0000",
        // other orders and notations
        "Mar 3 2011 14:05:09 +0000",
        "Thu Mar  3 14:05:09 2011",
        "2011-03-03T14:05:09Z",
        "3-Mar-2011 14:05:09 +0000",
        "Thursday, 03-Mar-11 14:05:09 GMT",
        "3.3.2011 14:05:09",
        // zones that are not offsets
        "Thu, 3 Mar 2011 14:05:09 +0160",
        "Thu, 3 Mar 2011 14:05:09 +010",
        "Thu, 3 Mar 2011 14:05:09 +01000",
        "Thu, 3 Mar 2011 14:05:09 + 0100",
        "Thu, 3 Mar 2011 14:05:09 0100",
        "Thu, 3 Mar 2011 14:05:09 +0100 +0200",
        "Thu, 3 Mar 2011 14:05:09 EST EDT",
        "Thu, 3 Mar 2011 14:05:09 GMT+3",
        "Thu, 3 Mar 2011 14:05:09 GMT +0300",
        "Thu, 3 Mar 2011 14:05:09 CET+0100",
        "Thu, 3 Mar 2011 14:05:09 +3:00",
        // broken comments and stray characters
        "Thu, 3 Mar 2011 14:05:09 +0100 (unclosed",
        "Thu, 3 Mar 2011 14:05:09 +0100 (a (b)",
        "Thu, 3 Mar 2011 14:05:09 +0100 (ends in a quoted pair \\)",
        "Thu, 3 Mar 2011 14:05:09 +0100 )",
        "Thu, 3 Mar 2011 14:05:09 +0100 \\",
        "Thu, 3 Mar 2011 14:05:09 +0100 \xc3\xa9",
        QByteArray("Thu, 3 Mar 2011 14:05:09 +0100\0", 31),
        "Thu, 3 Mar 2011 14:05:09 +0100 \x01",
        "\"Thu, 3 Mar 2011 14:05:09 +0100\"",
        // long hostile texts
        QByteArray(1 << 20, '('),
        QByteArray(1 << 20, '1'),
        QByteArray(1 << 20, 'a'),
        QByteArray(1 << 20, ' '),
        QByteArray(1 << 20, '(') + "Thu, 3 Mar 2011 14:05:09 +0100",
        QByteArray("(") + QByteArray(1 << 20, '\\'),
        QByteArray("Thu, 3 Mar 2011 14:05:09 +0100 ") + QByteArray(1 << 20, ':'),
    };
    for (const QByteArray& raw : refused) {
        const auto parsed = parseMailDate(raw);
        // Only the first 60 bytes are printed, since some inputs are over a million bytes long.
        // The date that came out is shown too, which tells how the text was misread.
        EXPECT_FALSE(parsed.has_value()) << '"' << raw.left(60).toStdString() << "\" gave "
                                         << (parsed ? parsed->toString(Qt::ISODate).toStdString() : "");
    }
}

// Blanks and comments of any length around a date do not hide it.
TEST(MailDate, LongCommentsAndBlanksAroundADate) {
    // 65536 levels of nesting, closed exactly. One bracket fewer at the end would leave the
    // comment open, and the date would be refused.
    QByteArray nested = QByteArray(1 << 16, '(') + "MSK" + QByteArray(1 << 16, ')');
    // The quoted-pair row depends on an even count: 1 << 20 backslashes make 524288 pairs, so the
    // bracket after them closes the comment. With one backslash more that bracket would itself be
    // quoted and the comment left open, which RefusedInputs expects to fail. The nested row is at
    // +0300, so 14:05:09 is 11:05:09 UTC and is filed as 12:05:09.
    const DateRow rows[] = {
        {"long blanks",
         QByteArray(1 << 20, ' ') + "Thu, 3 Mar 2011 14:05:09 +0100" + QByteArray(1 << 20, '\t'),
         "0__2011_03_03__14_05_09"},
        {"deeply nested comment", "Thu, 3 Mar 2011 14:05:09 +0300 " + nested, "0__2011_03_03__12_05_09"},
        {"long comment of quoted pairs", "Thu, 3 Mar 2011 14:05:09 +0100 (" + QByteArray(1 << 20, '\\') + ")",
         "0__2011_03_03__14_05_09"},
    };
    expectFolders(std::begin(rows), std::end(rows));
}

}  // namespace
